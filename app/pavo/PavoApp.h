#pragma once

#include "PavoAppArgs.h"

#include "CaptionManager.h"
#include "FrontPanelBehavior.h"
#include "IDisplayService.h"
#include "IMediaTransfer.h"
#include "IOutputService.h"
#include "IRUIManager.h"
#include "IRenderingService.h"
#include "IStatusUpdateListener.h"
#include "IStreamingService.h"
#include "IVideoService.h"
#include "IWindow.h"
#include "IWindowManager.h"
#include "ISettingsManager.h"
#include "LocalUI.h"
#include "NetworkDiscoveryProvider.h"
#include "RvuTvDetection.h"
#include "WakeKeyKeeper.h"
#include "WirelessHandshake.h"
#include "SettingsProviders.h"
#include "StatusManager.h"

#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "netmesh/INetworkInterfaceMonitor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace pavoapp {

// The client application: starts the box's components in order, serves one
// server session after another until the local UI closes, then shuts down
// and asks the updater for low power.
//
// Threads: run and shutdown on the main thread; status notifications on
// "StatusRegisterThread"; HDMI and resolution reports on the rendering
// service's threads. notifyLowPowerIpc, notifyAbort and notifySegfault are
// also called by the signal notifier's thread (main.cpp).
class PavoApp final : public pavo_rendering::IVideoResolutionChangedListener,
                      public pavo_rendering::IHDMIHotPlugEventListener,
                      public IStatusUpdateListener
{
public:
    PavoApp();
    ~PavoApp() override;

    // 0 when the client loop ended, -1 when start-up ended early.
    int run(PavoAppArgs& args);
    // Safe to call again: what is already released is skipped. Does not
    // return when a reboot is pending.
    void shutdown();

    void handleVideoResolutionChanged(pavo_rendering::VideoResolution resolution,
                                      pavo_rendering::VideoFrameRate frameRate) override;
    void handleHDMIPlugEvent() override;
    void handleHDMIUnplugEvent() override;
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    // The HDMI-required notice: true when it was shown less than
    // kHdmiNoticeIntervalS ago; otherwise the marker is written and false.
    bool hideHdmiReqOSD();
    void streamCleared();
    void streamingStarted();
    void notifyWirelessManagerFree();
    void notifyWirelessManagerBusy();

    // Posts the low-power request and waits up to kLowPowerWaitMs for the answer.
    void notifyLowPowerIpc();
    // Post the tracked parameter and wait up to kNoticeWaitMs for the broker.
    void notifyAbort();
    void notifySegfault();

    static constexpr unsigned kLowPowerWaitMs = 1000;
    static constexpr int kNoticeWaitMs = 1000;
    // Before the front panel's 98 and the local UI's 99: it sees every key.
    static constexpr int kWakeKeyKeeperPriority = 97;
    static constexpr unsigned kConnectAttempts = 21;
    static constexpr unsigned kRetryPauseMs = 1000;
    static constexpr uint32_t kServerSelectDelayMs = 9000;
    static constexpr long kHdmiNoticeIntervalS = 1209600;   // 14 days
    static constexpr int32_t kNoticeStartMs = 4000;
    static constexpr int32_t kSiteSurveyStartWaitMs = 4000;
    static constexpr const char* kHdmiNoticeMarker = "AttachHdmiOsd.LastDisplayTime";   // in the storage path

private:
    bool startUp(PavoAppArgs& args);   // false: a step failed and logged
    void endUserPrompt();
    bool initWindows();
    bool initLui(PavoAppArgs& args);
    void initUpnpController(PavoAppArgs& args);
    void resetNonPersistantStatusValues();
    void resetZList();
    void applyCec(bool standby);

    void clientLoopTurn(PavoAppArgs& args);
    void hibernationTurn(PavoAppArgs& args);
    void handleServerSession();
    // One connection attempt; true when a session ran. `lastError` is set on failure.
    bool connectionAttempt(pavo_rvu_upnp::RvuServer& server, std::string& lastError);
    void applyServerTime(const std::string& location);
    void setClientInfo();
    void endClientLoop();
    void handleSiteSurvey();
    void waitForWirelessManager();
    std::string cachedStatus(const std::string& member);
    void injectKey(const std::string& value);
    void showUpdateNotice(const char* element);
    void exitStandby();
    void enterStandby();
    // Starts or stops an element under mLocalUIMutex, while the local UI exists.
    void startHdmiNotice();
    void stopHdmiNotice();
    bool read1080pStream(pavo_rendering::RectSize& stream, bool& progressive);

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mMediaTransfer;
    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> mKeyDispatcher;
    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> mUpnpControl;
    Tolvane::SmartPtr<pavo::net::INetworkInterfaceMonitor> mNetworkManager;
    Tolvane::SmartPtr<pavo::IFrontPanelBehavior> mFrontPanelBehavior;
    Tolvane::SmartPtr<pavo_rui::IRUIManager> mRuiManager;
    Tolvane::SmartPtr<pavo_localui::ClientInfoProvider> mClientInfoProvider;
    Tolvane::SmartPtr<pavo_localui::NetworkDiscoveryProvider> mNetworkDiscoveryProvider;
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> mWindowManager;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mCCWindow;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mRuiWindow;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mLuiBackgroundWindow;
    Tolvane::SmartPtr<pavo_localui::ISettingsManager> mSettingsManager;
    std::unique_ptr<Tolvane::EventThread> mRvuThread;      // "pavo::rvu"
    std::unique_ptr<Tolvane::EventThread> mStatusThread;   // "StatusRegisterThread"; ended under mStatusMutex
    std::unique_ptr<Tolvane::Selector> mUserPrompt;        // "user_prompt": the log-level prompt
    pavo_localui::LocalUI* mLocalUI;                       // owned; guarded by mLocalUIMutex
    Tolvane::SmartPtr<pavo_cc::CaptionManager> mCaptionManager;
    std::mutex mStatusCacheLock;   // the status cache below: written on the status thread
    std::string mPrimarySSID;
    std::string mNetworkConnectivity;
    std::string mHdmiPlugValue;   // also under mStatusCacheLock: the HDMI and main threads write it
    std::string mEthernetConnectivity;
    std::string m4KTvConnected;
    std::string mStreamType;
    std::string mVideoResolution;
    bool mRebootRequested;
    bool mLowPowerStandby;
    std::atomic<uint32_t> mResolution;    // the video service's thread writes, others read
    std::atomic<bool> mHdmiConnected;     // the streaming and main threads write
    bool mForceTNQSurvey;
    bool mStandbyStart;   // start-up ended on purpose after the one-touch standby
    PavoAppArgs* mArgs;                                    // borrowed from run
    StatusManager* mStatusManager;
    Tolvane::Mutex mLocalUIMutex;
    // Set as the client loop ends, before the local UI stops: a standby or
    // wake-up from the status thread is handled whole before that or not
    // at all.
    bool mLocalUIEnding = false;                           // under mLocalUIMutex
    // Listens from the end of the client loop on, when it ends for low
    // power; outlives the key dispatcher's last delivery.
    std::unique_ptr<WakeKeyKeeper> mWakeKeyKeeper;
    // Listens from the key dispatcher's start until the local UI does; kept
    // past a start that failed before, so it outlives the last delivery.
    std::unique_ptr<WakeKeyKeeper> mStartKeyKeeper;
    bool mWokenWhileEnding = false;                        // the local UI kept a wake key
    Tolvane::Mutex mLowPowerMutex;
    Tolvane::Condition mLowPowerCondition;
    bool mLowPowerAnswered;                                // under mLowPowerMutex
    WirelessHandshake mWireless;                           // the updater's use of the wireless manager
    // The subscription to the broker and its thread: start-up and shutdown
    // on the main thread and a low-power notice on the signal notifier's
    // thread each make it, use it or end it.
    Tolvane::Mutex mStatusMutex;
    bool mStatusRegistered;                                // under mStatusMutex
    RvuTvDetection mRvuTvDetection;
};

} // namespace pavoapp
