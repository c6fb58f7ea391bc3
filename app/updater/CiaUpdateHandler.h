#pragma once

#include "ClientStartGate.h"
#include "IRvuCiaUPnPControl.h"
#include "MappedImage.h"
#include "UpdateTimes.h"

#include "IStatusUpdateListener.h"

#include "kz/EventAgent.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class StatusManager;

namespace Tolvane { class EventThread; }
namespace pavo_common { class StringManager; }
namespace pavo_rendering {
class IBlitter;
class IDisplayService;
class IFont;
class IGraphicsBuffer;
class IInputDispatcher;
class IRenderingService;
} // namespace pavo_rendering

namespace pavo_boot {

class BootVars;
class FlashManager;
class ImageManager;

// The update client. It follows the server the client application selected
// (the status "Selected Server"), asks that server's image service whether
// a newer firmware image exists, and either updates at once (autonomous
// mode, while the box is in standby) or offers the update through the
// client application and waits for the user's answer. A version whose
// download failed twice is skipped.
//
// The update itself stops the watchdog and the client application (no
// start of the client begins once it has begun, and one under way is let
// finish first, through the gate it shares with the boot supervisor), shows
// its own progress screen with a blinking front-panel LED, downloads the
// image over HTTP into a private folder, maps it into memory, validates
// those bytes and writes them into the other flash slot, then has the
// watchdog reboot the box. Once started, an update ends the process: with
// the reboot request after success or after a failure.
//
// Threads: checks and the update run on the "CiaUpdateHandler" selector;
// status-manager callbacks arrive on "CiaUpdateStatusCallback"; the LED
// blinks on "led_flash_thread" during an update. The control point calls
// handleNewImageIdReceived on its own thread; the boot supervisor calls the
// flag getters, the callback registrations, handleServerDisconnect and
// scheduleConnectAndCheckImage on its threads. The flags are atomic: they
// are written on the handler's selector (an empty server selection also
// clears mAutonomous from the status thread) and read from any thread.
class CiaUpdateHandler : public pavo_rvu_cia_upnp::ICiaUpdateHandler, public IStatusUpdateListener
{
public:
    // The texts of an update, in the order they are shown.
    enum UpdaterString {
        kUpdateStarting = 0,     // before the download
        kDownloadFailed = 1,
        kValidating = 2,         // after the download
        kValidationFailed = 3,
        kFlashing = 4,           // before the flash is written
        kFlashFailed = 5,
        kRebooting = 6,          // at the end
    };

    class UpdateCallback
    {
    public:
        virtual ~UpdateCallback() = default;
        virtual void callback() = 0;
    };

    // How an update ends the process: by default it flushes standard output
    // and error and exits at once, without running the exit handlers under
    // the threads still going. Tests put their own here; an update then
    // returns after it.
    typedef void (*ProcessEnd)(int status);

    // Both may be null: without a control point nothing is checked, without
    // a rendering service an update shows no screen.
    CiaUpdateHandler(pavo_rvu_cia_upnp::IRvuCiaUPnPControl* control, pavo_rendering::IRenderingService* rendering,
                     bool testMode, const UpdateTimes& times = UpdateTimes());
    ~CiaUpdateHandler() override;

    CiaUpdateHandler(const CiaUpdateHandler&) = delete;
    CiaUpdateHandler& operator=(const CiaUpdateHandler&) = delete;

    // pavo_rvu_cia_upnp::ICiaUpdateHandler
    void handleNewImageIdReceived() override;

    // IStatusUpdateListener, on "CiaUpdateStatusCallback".
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    // Runs a connect-and-check now, then the resume callback.
    void scheduleConnectAndCheckImage();
    // Borrowed; null clears. (sync) Returns once no call of the callback it
    // replaces is under way, so that its owner may free it; from inside that
    // call it cannot wait for it and returns at once.
    void registerUpdateCallback(UpdateCallback* callback);
    void registerResumeS2LowPowerCallback(UpdateCallback* callback);
    // For tests: runs on a registering thread that is about to wait for a
    // call under way, before it waits.
    void setCallbackWaitHook(std::function<void()> hook);
    // What the boot supervisor starts the client application through: an
    // update begun here refuses every later start.
    ClientStartGate& clientStarts() { return mClientStarts; }
    bool isAutonomous() const { return mAutonomous; }
    bool isUpdating() const { return mUpdating; }
    // Forgets the server and everything pending for it.
    void handleServerDisconnect();

    // The update from the image location; ends the process.
    void performUpdate(const Tolvane::URI& location);
    // Validates and flashes a local image file, printing the progress:
    // 3 when the image is not valid, else the flash result (0 written).
    int performUpdate(std::string path);

    bool resetBootVariables();
    bool dumpImageHdr(bool booted, char* out, uint32_t size);

    void setProcessEnd(ProcessEnd end) { mProcessEnd = end; }
    // For tests: runs between the check and the flash write of a local image.
    void setBetweenCheckAndFlash(std::function<void()> step) { mBetweenCheckAndFlash = std::move(step); }
    // For tests, set before an update starts: `step` runs on the LED's
    // thread at the start of each LED step, `stopping` on the thread that
    // ends the blinking just before it waits for a step under way.
    void setLedHooks(std::function<void()> step, std::function<void()> stopping)
    {
        mLedStepHook = std::move(step);
        mLedStoppingHook = std::move(stopping);
    }

    // The text of an update's step in the current language, or the fallback
    // "[Could not load string]".
    std::wstring resolveString(int key);

    // The location as the download takes it: one without ":" is a file on
    // the server, "host:file".
    static std::string formatServerUrl(const std::string& location, const std::string& serverHost);

    static constexpr const char* kAutonomousSearch = "AutonomousSearch";
    static constexpr const char* k4KMarker = "4KOsdDisplayed";

private:
    // Checks and the update, on "CiaUpdateHandler".
    void connectAndCheckImage();
    void runConnectAndCheck();
    void refreshServers();
    void doCheckImage(bool retry);
    void offerUpdate(const pavo_rvu_cia_upnp::CheckImageOutputs& offer, const Tolvane::URI& location);
    bool skipFailedVersion(int major, int minor);
    bool downloadImage(const std::string& location, std::string& path);
    // `own`: the file is the update's own download, which nobody else can
    // write; it is mapped. Any other file is copied into memory first.
    bool doImageValidate(const std::string& path, bool own);
    int doFlashImage();
    bool save4KDetectionStatus();
    void killClientApplications();
    void fail(const std::wstring& text);
    void endProcess(int status);
    void pause(uint32_t ms);
    void doHandleServerDisconnect();
    void setCallback(UpdateCallback*& slot, UpdateCallback* callback);
    void callBack(UpdateCallback*& slot);

    // The progress screen and the LED.
    void initGraphics();
    void releaseGraphics();
    void drawString(const std::wstring& text);
    void flashLed();
    void startLed();
    void stopLed();
    void ledStopped();

    pavo_rvu_cia_upnp::IRvuCiaUPnPControl* mControl;          // reference held; may be null
    pavo_rendering::IRenderingService* mRendering;             // reference held; may be null
    // The rendering service's, counted: the service drops its own when it
    // goes, and the LED's thread calls it until the blinking has stopped.
    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> mInputDispatcher;
    pavo_rendering::IBlitter* mBlitter;                        // reference held once set up
    pavo_rendering::IDisplayService* mDisplayService;          // reference held once set up
    pavo_rendering::IGraphicsBuffer* mGraphicsBuffer;          // reference held once set up
    pavo_rendering::IFont* mFont;                              // reference held once set up
    bool mGraphicsReady;

    const UpdateTimes mTimes;
    const bool mTestMode;
    std::vector<pavo_rvu_cia_upnp::RvuServer> mServers;
    pavo_rvu_cia_upnp::RvuServer mSelectedServer;              // a copy: the list is replaced on refreshes
    bool mHasSelectedServer;
    pavo_rvu_cia_upnp::CheckImageInputs mInputs;

    Tolvane::Mutex mHandlerMutex;   // connect-and-check against its scheduling
    Tolvane::Mutex mOfferMutex;     // an offer, from posting to the answer
    Tolvane::Condition mOfferCondition;
    bool mAnswered;                 // guarded by mOfferMutex
    bool mAccepted;                 // guarded by mOfferMutex
    std::atomic<bool> mClosing;     // the handler is being destroyed
    Tolvane::Mutex mPauseLock;      // the update's pauses
    Tolvane::Condition mPauseCondition;

    MappedImage mImage;             // the image being updated to, once mapped
    ClientStartGate mClientStarts;

    std::atomic<bool> mSubscribed;
    std::atomic<bool> mAutonomous;
    std::atomic<bool> mUpdating;
    bool mLedOn;                    // on "led_flash_thread" only
    std::function<void()> mLedStepHook;
    std::function<void()> mLedStoppingHook;
    bool mRetryPending;
    bool mScheduled;
    std::string mSelectedUdn;       // on "CiaUpdateStatusCallback" and, for the check, under mHandlerMutex
    Tolvane::Mutex mUdnLock;

    pavo_common::StringManager* mStrings;
    FlashManager* mFlash;
    std::unique_ptr<ImageManager> mImageManager;
    BootVars* mBootVars;
    StatusManager* mStatus;

    UpdateCallback* mUpdateCallback;   // borrowed; under mCallbackLock
    UpdateCallback* mResumeCallback;   // borrowed; under mCallbackLock
    // The callback being called and the thread calling it, so that a
    // registration replacing it waits for the call's end.
    std::mutex mCallbackLock;
    std::condition_variable mCallbackEnded;
    UpdateCallback* mCalling = nullptr;
    std::thread::id mCallingThread;
    std::function<void()> mCallbackWaitHook;
    ProcessEnd mProcessEnd;
    std::function<void()> mBetweenCheckAndFlash;
    std::string mDownloadFolder;       // made for the download

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<CiaUpdateHandler>> mConnectAndCheckEvent;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<CiaUpdateHandler>> mLedEvent;
    std::unique_ptr<Tolvane::EventThread> mLedThread;
    Tolvane::Selector mStatusThread;    // "CiaUpdateStatusCallback"
    Tolvane::Selector mHandlerThread;   // "CiaUpdateHandler"; declared last: stopped first
};

} // namespace pavo_boot
