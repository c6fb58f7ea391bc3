#pragma once

#include "ComponentProvider.h"
#include "ICaptionControl.h"
#include "ILocalUI.h"
#include "IProviderStackListener.h"
#include "LocalUIProvider.h"
#include "ScreenSaver.h"

#include "IAudioDecoder.h"
#include "IGraphicsBuffer.h"
#include "IInputDispatcherListener.h"
#include "IRenderingService.h"
#include "ISettingsManager.h"
#include "IStatusUpdateListener.h"
#include "IWindow.h"
#include "ScreenStackListener.h"
#include "StatusTypes.h"
#include "mediarenderer/IRvuUPnPControl.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kz_widgets { class ScreenManager; }
namespace pavo_common { class StringManager; }
namespace pavo_rcs { class RCS; }

namespace pavo_localui {

// The one controller of the box's own screens. Registered providers answer
// elements (ids such as "org.rvualliance.CC"); the controller keeps the
// stack of elements shown, the top one on screen and those below it
// (stackable providers) waiting to come back when it ends. While any element
// runs the local UI has the screen: its background window is shown, the
// screen manager's foreground is locked and captions are hidden; when the
// last one stops the remote UI gets the screen back and hears of it through
// its callback.
//
// Threads: the LUI thread (the application's "pavo::rvu", shared with the
// screen manager) runs every provider call, every stack change and the
// listeners. stopProvider, the StopAll family, removeProviderStackListener
// and shutdown are carried there and waited for; startProvider returns once
// the start is queued (waitForElementStarted tells the outcome); the waits
// and accessors run on the caller's thread under the element lock. On the
// LUI thread itself everything runs at once. Before Init (no LUI thread)
// everything runs on the caller's thread. Once the shut-down has begun, the
// calls carried to the LUI thread are refused (false, logged), and callers
// still waiting for one are let go.
class LocalUI final : public ILocalUI,
                      public IStatusUpdateListener,
                      public pavo_rendering::IInputDispatcherListener,
                      public kz_widgets::ScreenStackListener
{
public:
    // The cut-out of screens with a picture-in-graphics hole, in canvas units.
    static constexpr int32_t kPigX = 96, kPigY = 156, kPigWidth = 384, kPigHeight = 216;

    LocalUI();
    ~LocalUI() override;   // shuts down

    // Everything the controller works with; the windows and the settings
    // manager are held, the thread is borrowed and must outlive us. False
    // (logged) without a rendering service, background window or settings
    // manager.
    bool Init(pavo_rendering::IRenderingService* renderingService, Tolvane::EventThread* luiThread,
              pavo_windowmanager::IWindow* background, pavo_windowmanager::IWindow* foreground,
              pavo_windowmanager::IWindow* remoteUi, ISettingsManager* settings,
              pavo_rvu_upnp::IRvuUPnPControl* upnp);
    // (sync) Once; later calls do nothing.
    void shutdown();

    // ILocalUI
    bool listLocalUIElements(Tolvane::vector<std::string>& elements) override;
    bool startProvider(std::string element, pavo_rendering::InputEvent event) override;
    bool waitForElementClosed(const std::string& element, int32_t timeoutMs) override;
    bool waitForElementStarted(const std::string& element, int32_t timeoutMs) override;
    bool stopProvider(const std::string& element, pavo_rendering::InputEvent event) override;
    // Once it returns, no call into the callback it replaced is under way
    // on another thread, so that the remote UI may let that one go.
    void setLocalUICallback(ILocalUICallback* callback) override;
    void handleRuiVideoWindowUpdate() override;

    ISettingsManager* getSettingsManager();
    // The string table's text for the id, as UTF-16 code units.
    std::wstring requestWString(const std::string& id);

    // Keys from the input dispatcher (priority 99): while an element runs,
    // the screen manager's top screen gets them on the LUI thread.
    bool handleEvent(pavo_rendering::InputEvent event) override;
    void notifyEventPosted(std::string name, std::string value) override;
    void notifyStatusChanged(StatusMap values) override;
    void screenPushed(const std::string& screen, bool hasPiG, bool isOverlay) override;

    // The registry: during start-up only, before keys or requests arrive.
    bool registerProvider(ComponentProvider* provider);   // keeps it; always true
    // A provider of its own for one element that shows no screen, for parts
    // of the box whose screens have not come yet.
    void addElement(const std::string& element);
    std::vector<std::string> providerNames();   // in registration order

    bool StopAllProviders();                       // (sync)
    bool StopAllServerProviders();                 // (sync) those whose provider needs the server
    bool stopAllScreensaverDismissableProviders(); // (sync) true when one was kept
    std::string getElement();                      // the current element; "" for none
    bool isElementActive(const std::string& element);   // anywhere on the stack
    std::vector<std::string> getElementStack();    // bottom first
    void addProviderStackListener(IProviderStackListener* listener);      // borrowed
    void removeProviderStackListener(IProviderStackListener* listener);   // (sync)

    void setServerName(const std::string& name);
    void setServerAddress(const std::string& address);
    std::string getServerName();
    std::string getServerAddress();
    std::string getTimeOffset();   // the last "Time Offset" status; "" before one came
    pavo_rendering::Rect getPigRect() const;
    bool Bonk();   // the rejected-key sound; false when it could not be played

    // What providers and screens take from the controller.
    Tolvane::EventThread* getLUIThread() const { return mLuiThread; }
    kz_widgets::ScreenManager* getScreenManager() const { return mScreenManager; }
    pavo_rendering::IRenderingService* getRenderingService() const { return mRenderingService.get(); }
    pavo_rendering::IInputDispatcher* getInputDispatcher() const;
    pavo_rcs::RCS* getRemoteControlService() const { return mRemoteControl; }

    // Close, reboot and hibernation as the client loop asks them.
    bool wantsToClose();
    void setWantsToClose(bool close);
    bool wantsToReboot();
    void setWantsToReboot(bool reboot);
    bool inHibernation();
    bool isInHibernate();   // the flag alone, without looking for the marker
    void setHibernation(bool hibernate);
    void waitForHibernationExit();
    // Standby from the television: hibernate, or close the application so
    // that low power follows. The remote UI hears of it first. A standby
    // that has begun runs whole before a shut-down asked from another
    // thread; one that comes once the shut-down has begun does nothing
    // (logged), and so do exitHibernationMode and the marker's standby of
    // inHibernation.
    void standby(pavo_rendering::InputEvent event, bool hibernate);
    void exitHibernationMode();
    // Leaving for hibernation, standby or shut-down: no element starts.
    bool isExiting();
    // Whether a wake key was pressed after the standby with power saving had
    // begun to close the application: the user wants the box back, and the
    // application passes that on once it has asked for low power.
    bool wokenWhileClosing() const { return mWokenWhileClosing; }
    // A wake key pressed before the local UI listened, which the
    // application kept: it wakes the box from hibernation, the one the last
    // run left its marker for included, as long as that has not been
    // entered again; otherwise it does nothing.
    void wakeKeyBeforeListening(pavo_rendering::InputEventEnums::Keys key);
    // One of the keys that wake the box from hibernation and from low power.
    static bool isWakeKey(pavo_rendering::InputEventEnums::Keys key);
    unsigned videoWindowUpdates();   // handleRuiVideoWindowUpdate calls so far

    // Set by the application right after Init; null is allowed.
    ICaptionControl* mCaptionControl = nullptr;

    // --- Keys, standby and hibernation (LocalUIKeys.cpp) ---
    // Providers that react to keys whatever is on screen, asked in
    // registration order before the screens; borrowed, null ignored.
    void addInputEventHandler(pavo_rendering::IInputDispatcherListener* handler);
    void removeInputEventHandler(pavo_rendering::IInputDispatcherListener* handler);   // every occurrence
    bool isRepeatKey(uint32_t key) const;
    // The application is asked to close and reboot; off the LUI thread, so
    // that the remote UI's callback never runs there.
    void requestReboot();
    // For tests: runs on the thread of setLocalUICallback when it begins to
    // wait for a Shutdown of the callback under way, so that a test can hold
    // that call until it has seen the wait begin.
    void setCallbackWaitHook(std::function<void()> hook);
    // For tests: runs on the reboot thread when the long power hold's wait
    // for the updater is over, before the factory reset is asked of the LUI
    // thread, so that a test can shut the local UI down in between.
    void setFactoryResetHook(std::function<void()> hook);
    // For tests: runs on the caller's thread, under the hibernation lock,
    // once entering (true) or leaving (false) hibernation has found the
    // local UI running and before it touches the windows and outputs.
    void setHibernationHook(std::function<void(bool entering)> hook);
    // For tests: runs on the thread of a shut-down asked off the LUI thread
    // when it begins to wait for a standby under way on another thread.
    void setStandbyWaitHook(std::function<void()> hook);

    // --- Settings refresh, factory reset, download count (LocalUIRefresh.cpp) ---
    void handleSettingsRefreshStarted();    // (sync) the refresh notice came up
    void handleSettingsRefreshFinished();   // (sync) and went
    void handleSettingsRefreshApply();      // (sync) pushed settings reach every provider
    bool isSettingRefreshInProgress() const { return mSettingsRefreshInProgress.load(); }
    void refreshProviders(bool reset);      // (sync) in registration order
    void resetToFactoryDefaultsProviders(); // (sync) in registration order
    // (sync) Defaults saved, every provider refreshed and reset, the server
    // files removed, all in one go on the LUI thread: the shut-down, which
    // runs there too, comes before it or after it, never in between. False,
    // with nothing changed, once the shut-down has begun.
    bool resetToFactoryDefaults();
    // Asks the updater to clear its download count and, once it answered,
    // clears the statuses. Blocks for up to three waits of 2 s; never on
    // the LUI thread, which carries the answer. True when it answered.
    bool clearDownloadCount();

    // --- Video window, background, images and sound (LocalUIVideo.cpp) ---
    // The remote UI's video as it was stored, rescaled to today's output.
    void restoreRuiVideoWindow();
    bool handle3DTVFlatten(bool flatten);
    void initBackground();   // the bar colour setting onto the background plane
    // A decoded image by asset name; small ones (below 720 x 480) are cached
    // and stay owned by the cache; for others the caller takes its own
    // reference before the next call. Null when it cannot be had.
    pavo_rendering::IGraphicsBuffer* loadImage(std::string name);

private:
    LocalUI(const LocalUI&) = delete;
    LocalUI& operator=(const LocalUI&) = delete;

    bool onLuiThread() const { return !mLuiThread || mLuiThread->isThreadCurrent(); }

    // The element lock for work that calls out: providers, stack listeners
    // and screens run under it, and a start or stop they cause ends in the
    // remote UI's callback, which is called under mCallbackLock. So that the
    // two locks are always taken in one order, such work takes the callback
    // lock first. Plain reads of the stack take the element lock alone.
    class ElementHold
    {
    public:
        explicit ElementHold(LocalUI& ui) : mCallback(ui.mCallbackLock), mElements(ui.mElementLock) {}

    private:
        std::lock_guard<std::recursive_mutex> mCallback;
        Tolvane::AutoLock mElements;
    };

    // Carries work to the LUI thread for a caller on another thread and
    // waits for its result. Once the shut-down has begun the caller is let
    // go with false (logged): the shut-down holds the LUI thread while it
    // releases providers that join threads of their own, and those threads'
    // callbacks call in here.
    bool callOnLuiThread(const char* what, const std::string& element, std::function<bool()> work);
    class LuiCall;
    struct LuiCallState {
        bool ended = false;    // under mLuiCallLock
        bool ran = false;      // under mLuiCallLock
        bool result = false;   // valid once ran
    };
    void endLuiCall(LuiCallState& state, bool ran);
    void closeLuiCalls();
    // (sync) The screen saver ends, by the screen manager on its thread.
    void stopScreenSaver();

    ComponentProvider* lookupProvider(const std::string& element);
    bool popProvider(pavo_rendering::InputEvent event);
    void asyncWrapperForStartProvider(std::string element, pavo_rendering::InputEvent event);
    bool internalStartProvider(std::string element, pavo_rendering::InputEvent event);
    bool internalStopProvider(std::string element, pavo_rendering::InputEvent event);
    bool syncStop(std::string element, pavo_rendering::InputEvent event);
    // The last element went: the stack emptied, the remote UI told and given
    // the screen and the captions back.
    void giveScreenBack(pavo_rendering::InputEvent stopEvent);
    void giveScreenBackWhenEmpty();
    bool doStopProvider(std::string element, pavo_rendering::InputEvent event);
    bool doStopAllProviders();
    bool doStopAllServerProviders();
    bool doStopAllScreensaverDismissable();
    void removeProvider(size_t position);
    void doAddProviderStackListener(IProviderStackListener* listener);
    void doRemoveProviderStackListener(IProviderStackListener* listener);
    void doShutdown();
    void setClockFromServer();
    // Makes the call unless the callback was cleared or replaced since it
    // was read under the element lock (LUI thread).
    void tellRemoteUI(ILocalUICallback* callback, const std::function<void(ILocalUICallback*)>& call);
    void broadcastElements();
    // For each element the waits look at: true when the test holds.
    bool waitFor(const std::string& element, int32_t timeoutMs, bool started);

    // The rejected-key sound, loaded while elements are shown.
    void loadBonk();
    void releaseBonk();

    // --- Keys, standby and hibernation (LocalUIKeys.cpp) ---
    bool powerModeAndKeyCheck(const pavo_rendering::InputEvent& event);
    bool handleNonPowerKeyEvent(pavo_rendering::InputEvent event);
    bool syncUpdate(const pavo_rendering::InputEvent& event);
    void handleRepeatEvent(pavo_rendering::InputEvent event);
    void cancelKeyRepeat();
    void enterHibernationMode();
    // Under mHibernationLock: true, logged, once the shut-down has been
    // asked or has begun, so that `what` is not done.
    bool stopBegunLocked(const char* what);
    // Under mHibernationLock, not hibernating: when the last run's marker
    // is there and no shut-down has begun, the wake key ends that
    // hibernation before it is taken up again (true).
    bool wakeFromLastRunLocked(pavo_rendering::InputEventEnums::Keys key);
    void runHibernationHook(bool entering);
    void rebootOffLuiThread();
    // Standby and reboot take the callback away for its last call,
    // Shutdown, which may block on the remote UI's own lock: it is made
    // without any of ours, and counted as under way from the moment it is
    // taken, so that setLocalUICallback waits for it.
    ILocalUICallback* takeCallbackForShutdown();
    void shutdownRemoteUI(ILocalUICallback* callback);
    // The front-panel power key held long: count, defaults and reboot, on
    // the reboot thread. No reboot is asked for a reset that did not run.
    void clearSettingsAndReboot();

    // --- Settings refresh (LocalUIRefresh.cpp) ---
    bool doResetToFactoryDefaults();
    void doRefreshProviders(bool reset);
    void doResetToFactoryDefaultsProviders();
    void doSetSettingsRefresh(bool running);
    void doSettingsRefreshApply();
    void downloadCountCleared();
    void downloadCountWaitExpired(uint64_t wait);
    void endDownloadCountWaits();   // after the shut-down

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    Tolvane::EventThread* mLuiThread;                       // borrowed: the application's
    std::vector<Tolvane::SmartPtr<ComponentProvider>> mProviders;   // registration order
    std::vector<std::string> mElementStack;                 // bottom first
    ILocalUICallback* mCallback;                            // borrowed; the remote UI clears it
    // Held while the callback is called; setLocalUICallback waits for it, so
    // that the remote UI may let go of a callback it has cleared. Taken
    // before mElementLock, never while holding it (see ElementHold).
    std::recursive_mutex mCallbackLock;
    // Shutdown calls of a callback taken away, made on the caller's thread.
    // A call counts for the setLocalUICallback calls that came after it was
    // taken (a higher generation), except on its own thread, where the
    // clearing comes from within the call.
    struct ShutdownCall {
        std::thread::id thread;
        uint64_t generation;
    };
    std::mutex mShutdownCallLock;                           // taken inside mElementLock, never around it
    std::condition_variable mShutdownCallEnded;
    uint64_t mCallbackGeneration = 0;                       // under mShutdownCallLock; one per callback set
    std::vector<ShutdownCall> mShutdownCalls;               // under mShutdownCallLock
    std::function<void()> mCallbackWaitHook;                // under mShutdownCallLock
    bool mRemoteUINotified;
    bool mLocalUIVideoActive;                               // under mVideoLock
    bool mShowing;                                          // captions hidden, screen taken
    ComponentProvider* mCurrentProvider;                    // of mCurrentElement; held in mProviders
    std::string mCurrentElement;
    Tolvane::Mutex mElementLock;                            // recursive: stack, current, listeners
    Tolvane::Condition mElementCondition;                   // broadcast after every start and stop
    Tolvane::SmartPtr<ISettingsManager> mSettingsManager;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mBackgroundWindow;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mForegroundWindow;
    std::mutex mInfoLock;                                   // the strings and flags below
    bool mWantsToClose;
    bool mWantsToReboot;
    bool mHibernation;
    std::string mServerName;
    std::string mServerAddress;
    std::string mTimeOffset;
    unsigned mVideoWindowUpdates;
    std::function<void()> mFactoryResetHook;                // tests only
    std::condition_variable mHibernationChanged;
    std::atomic<bool> mShutDown;
    pavo_rcs::RCS* mRemoteControl;                          // the process's
    kz_widgets::ScreenManager* mScreenManager;              // owned
    pavo_common::StringManager* mStringManager;             // the process's
    EventKeys mSubscribedEvents;
    std::string mElementToldToRemoteUI;
    std::mutex mLuiCallLock;
    std::condition_variable mLuiCallEnded;
    bool mLuiCallsClosed = false;                           // under mLuiCallLock; set as the shut-down begins
    std::vector<IProviderStackListener*> mStackListeners;   // borrowed, registration order
    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> mUpnpControl;

    // --- Keys, standby and hibernation ---
    using RepeatAgent = Tolvane::AsyncEventAgent1<LocalUI, pavo_rendering::InputEvent>;
    std::vector<pavo_rendering::InputEvent> mWakeKeys = wakeKeys();
    std::vector<uint32_t> mRepeatKeys = {1022, 1023, 1024, 1025, 1013, 1014};
    Tolvane::SmartPtr<RepeatAgent> mPendingRepeat;           // LUI thread only
    std::mutex mInputHandlerLock;
    std::vector<pavo_rendering::IInputDispatcherListener*> mInputHandlers;   // borrowed
    std::atomic<bool> mPowerKeyDown{false};
    std::atomic<bool> mPowerKeyPressed{false};               // a power key's press came, its release not yet
    std::atomic<uint64_t> mPowerKeyPressMs{0};               // monotonic
    // The standby and hibernation steps. The shut-down marks itself under
    // it, so that a step under way ends before the shut-down lets go of the
    // windows, outputs and settings the step uses, and a later one finds it
    // shut down. No step waits for the LUI thread while holding it.
    std::recursive_mutex mHibernationLock;
    std::string mHibernationMarker = hibernationMarkerPath();
    bool mSwallowWakeKeyRelease = false;                     // under mHibernationLock
    std::atomic<bool> mWokenWhileClosing{false};
    bool mStopAsked = false;                                 // under mHibernationLock
    std::vector<std::thread::id> mStandbys;                  // under way; under mHibernationLock
    std::condition_variable_any mStandbyEnded;
    std::function<void(bool)> mHibernationHook;              // tests only; under mInfoLock
    std::function<void()> mStandbyWaitHook;                  // tests only; under mInfoLock
    static std::vector<pavo_rendering::InputEvent> wakeKeys();
    static std::string hibernationMarkerPath();

    // --- Settings refresh and download count ---
    std::atomic<bool> mSettingsRefreshInProgress{false};
    std::mutex mDownloadCountLock;                           // one clearing at a time
    std::mutex mDownloadAnswerLock;                          // the two counters below
    std::condition_variable mDownloadAnswered;
    uint64_t mDownloadAnswers = 0;                           // answers heard so far
    uint64_t mDownloadWaitsStarted = 0;                      // waits begun so far; each one's token
    uint64_t mDownloadWaitsExpired = 0;                      // the last wait whose time ran out

    // --- Video window, images and sound ---
    struct StoredVideo {
        pavo_rendering::RectSize stream{0, 0};
        pavo_rendering::RectSize display{0, 0};
        pavo_rendering::Rect output{0, 0, 0, 0};
        pavo_rendering::Rect input{0, 0, 0, 0};
        bool fullScreen = true;
    };
    // The remote UI stores its window from its own thread while the LUI
    // thread reads it and moves the video: the lock guards these members
    // only and is never held across a call into the video service.
    std::mutex mVideoLock;
    StoredVideo mStoredVideo;                                // under mVideoLock
    // Where a screen's cut-out last put the video: that window is ours, not
    // the remote UI's, and is never stored as its.
    bool mVideoInCutOut = false;                             // under mVideoLock
    pavo_rendering::Rect mCutOutWindow{0, 0, 0, 0};          // under mVideoLock
    std::map<std::string, Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer>> mImageCache;   // LUI thread
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mLastLargeImage;   // until the next loadImage
    Tolvane::SmartPtr<pavo_rendering::IAudioDecoder> mBonkDecoder;
    std::vector<uint8_t> mBonkData;

    // --- Screen saver and reboot thread; the thread last, so it is gone
    // before anything it may touch ---
    ScreenSaver mScreenSaver;
    std::unique_ptr<Tolvane::EventThread> mRebootThread{new Tolvane::EventThread("LocalUI::RebootThread")};
};

} // namespace pavo_localui
