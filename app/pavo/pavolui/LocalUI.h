#pragma once

#include "ComponentProvider.h"
#include "ICaptionControl.h"
#include "ILocalUI.h"
#include "IProviderStackListener.h"
#include "LocalUIProvider.h"

#include "IInputDispatcherListener.h"
#include "IRenderingService.h"
#include "ISettingsManager.h"
#include "IStatusUpdateListener.h"
#include "IWindow.h"
#include "ScreenStackListener.h"
#include "StatusTypes.h"
#include "mediarenderer/IRvuUPnPControl.h"

#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kz_widgets { class ScreenManager; }
namespace pavo_common { class StringManager; }
namespace pavo_rcs { class RemoteControlService; }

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
// everything runs on the caller's thread.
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
    void Bonk();   // the rejected-key sound

    // What providers and screens take from the controller.
    Tolvane::EventThread* getLUIThread() const { return mLuiThread; }
    kz_widgets::ScreenManager* getScreenManager() const { return mScreenManager; }
    pavo_rendering::IRenderingService* getRenderingService() const { return mRenderingService.get(); }
    pavo_rendering::IInputDispatcher* getInputDispatcher() const;
    pavo_rcs::RemoteControlService* getRemoteControlService() const { return mRemoteControl; }

    // Close, reboot and hibernation as the client loop asks them.
    bool wantsToClose();
    void setWantsToClose(bool close);
    bool wantsToReboot();
    void setWantsToReboot(bool reboot);
    bool inHibernation();
    bool isInHibernate() { return inHibernation(); }
    void setHibernation(bool hibernate);
    void waitForHibernationExit();
    // Standby from the television: hibernate, or close the application so
    // that low power follows. The remote UI hears of it first.
    void standby(pavo_rendering::InputEvent event, bool hibernate);
    void exitHibernationMode();
    // Leaving for hibernation, standby or shut-down: no element starts.
    bool isExiting();
    unsigned videoWindowUpdates();   // handleRuiVideoWindowUpdate calls so far

    // Set by the application right after Init; null is allowed.
    ICaptionControl* mCaptionControl = nullptr;

private:
    LocalUI(const LocalUI&) = delete;
    LocalUI& operator=(const LocalUI&) = delete;

    bool onLuiThread() const { return !mLuiThread || mLuiThread->isThreadCurrent(); }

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
    bool doHandleKey(pavo_rendering::InputEvent event);
    void setClockFromServer();
    void broadcastElements();
    // For each element the waits look at: true when the test holds.
    bool waitFor(const std::string& element, int32_t timeoutMs, bool started);

    // Hooks of the video window, background and sound; until they come the
    // local UI's picture has no 3D, no sound and leaves the video as it is.
    bool handle3DTVFlatten(bool flatten);
    void loadBonk();
    void releaseBonk();
    void restoreRuiVideoWindow();

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    Tolvane::EventThread* mLuiThread;                       // borrowed: the application's
    std::vector<Tolvane::SmartPtr<ComponentProvider>> mProviders;   // registration order
    std::vector<std::string> mElementStack;                 // bottom first
    ILocalUICallback* mCallback;                            // borrowed; the remote UI clears it
    bool mRemoteUINotified;
    bool mLocalUIVideoActive;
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
    std::condition_variable mHibernationChanged;
    std::atomic<bool> mShutDown;
    pavo_rcs::RemoteControlService* mRemoteControl;         // the process's
    kz_widgets::ScreenManager* mScreenManager;              // owned
    pavo_common::StringManager* mStringManager;             // the process's
    EventKeys mSubscribedEvents;
    std::string mElementToldToRemoteUI;
    std::vector<IProviderStackListener*> mStackListeners;   // borrowed, registration order
    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> mUpnpControl;
};

} // namespace pavo_localui
