// The end of the process: shutdown, reboot through the watchdog, and the
// low-power handshake with the updater.

#include "PavoApp.h"

#include "ClientInfoManager.h"
#include "StatusNames.h"

#include "WebServer.h"
#include "kz/Log.h"

#include <chrono>
#include <cstdlib>
#include <thread>

KZ_LOG_MODULE()

namespace pavoapp {

namespace {

const char kAbortNotice[] = "Pavo Abort";
const char kSegfaultNotice[] = "Pavo Segfault";
constexpr unsigned kRebootWaitSeconds = 10;

bool unload(const char* service)
{
    return KZCOM::getComponentManager()->unregisterService(service) == KZCOM::kOk;
}

} // namespace

void PavoApp::shutdown()
{
    if (mCaptionManager)
        mCaptionManager->shutdown();
    if (mMediaTransfer)
        mMediaTransfer->shutdown();
    ClientInfoManager::getInstance()->shutdown();
    if (mUpnpControl)
        mUpnpControl->shutdown();
    mCaptionManager = nullptr;
    mMediaTransfer = nullptr;
    mUpnpControl = nullptr;

    pavo_http::WebServer::getSingleton()->getSelector()->shutdown();

    {
        Tolvane::AutoLock hold(mLocalUIMutex);   // against a key injected from the status thread
        mKeyDispatcher = nullptr;
    }
    mRuiWindow = nullptr;
    mCCWindow = nullptr;
    mLuiBackgroundWindow = nullptr;
    if (mWindowManager) {
        mWindowManager->shutdown();
        mWindowManager = nullptr;
    }
    if (!unload("WindowManager"))
        KZ_LOG(2, "Failed to unload Window Manager");

    if (mRvuThread)
        mRvuThread->shutdown();
    mFrontPanelBehavior = nullptr;
    mRenderingService = nullptr;

    if (!unload(pavo_rvu_upnp::kRvuUPnPControlService))
        KZ_LOG(2, "Failed to unload UPnP Controller");
    if (!unload("MediaTransfer"))
        KZ_LOG(2, "Failed to unload MediaTransfer");
    if (!unload("RUIManager"))
        KZ_LOG(2, "failed to unload RUIManager");
    if (!unload("RenderingService"))
        KZ_LOG(0, "Failed to unload RenderingService");
    // Deleted only now: the local UI's providers take it as their thread,
    // and the modules above hold some of them (the notices are the UPnP
    // control's error handler) until they are unloaded.
    mRvuThread.reset();

    if (mRebootRequested) {
        KZ_LOG(5, "Rebooting...");
        mStatusManager->postEvent(pavo_status::kIPCWatchdogRebootEvent, "", 0);
        std::this_thread::sleep_for(std::chrono::seconds(kRebootWaitSeconds));
        KZ_LOG(0, "Failed to reboot");
        exit(1);
    }

    notifyLowPowerIpc();
    // No key is read any more. One that asked for the box back on the way
    // down reached nobody else: the updater leaves low power as soon as it
    // is in it.
    if (mWokenWhileEnding || (mWakeKeyKeeper && mWakeKeyKeeper->woken())) {
        KZ_LOG(2, "A wake key came on the way to low power: asking the updater to leave it");
        mStatusManager->postEvent(pavo_status::kIPCCommandExitLowPowerEvent, "", 0);
    }
    mRvuTvDetection.shutdown();
    {
        // No callback takes this lock, so the removal's wait for one under
        // way and the thread's join may be done under it.
        Tolvane::AutoLock hold(mStatusMutex);
        if (mStatusRegistered) {
            mStatusManager->unregisterListener(this);
            mStatusRegistered = false;
        }
        if (mStatusThread) {
            mStatusThread->shutdown();
            mStatusThread.reset();
        }
    }
    if (mSettingsManager) {
        mSettingsManager->shutdown();
        mSettingsManager = nullptr;
    }
    if (!unload("SettingsManagerProxy"))
        KZ_LOG(0, "Failed to unload SettingsManager");
    KZ_LOG(5, "exiting pavo");
}

void PavoApp::notifyLowPowerIpc()
{
    {
        Tolvane::AutoLock hold(mStatusMutex);
        if (!mStatusRegistered && mStatusThread) {
            // Start-up ended before the application subscribed (one-touch
            // standby, a failed step): without this the answer could never
            // arrive and every such shutdown would wait out the time.
            mStatusManager->registerListener(this, mStatusThread.get());
            mStatusManager->registerForEvent(this, pavo_status::kIPCEnterLowPowerResponseEvent);
            mStatusRegistered = true;
            mStatusManager->sync(kNoticeWaitMs);
        }
    }
    Tolvane::AutoLock hold(mLowPowerMutex);
    mLowPowerAnswered = false;
    mStatusManager->postEvent(pavo_status::kIPCEnterLowPowerEvent, "", 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLowPowerWaitMs);
    while (!mLowPowerAnswered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || !mLowPowerCondition.Wait(mLowPowerMutex, static_cast<unsigned>(left.count())))
            break;
    }
    if (mLowPowerAnswered)
        KZ_LOG(5, "Enter Low Power Response received successfully");
    else
        KZ_LOG(0, "Timed out waiting for Enter Low Power Response");
}

void PavoApp::notifyAbort()
{
    mStatusManager->postEvent(pavo_status::kKDXTrackedParameterEvent, kAbortNotice, 0);
    if (mStatusManager->sync(kNoticeWaitMs))
        KZ_LOG(5, "Abort notification successfully sent");
    else
        KZ_LOG(0, "Abort notification not confirmed within %d ms", kNoticeWaitMs);
}

void PavoApp::notifySegfault()
{
    mStatusManager->postEvent(pavo_status::kKDXTrackedParameterEvent, kSegfaultNotice, 0);
    if (mStatusManager->sync(kNoticeWaitMs))
        KZ_LOG(5, "Segfault notification successfully sent");
    else
        KZ_LOG(0, "Segfault notification not confirmed within %d ms", kNoticeWaitMs);
}

} // namespace pavoapp
