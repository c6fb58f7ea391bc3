#include "BootIpcListener.h"

#include "CiaUpdateHandler.h"
#include "ImageManager.h"
#include "ImageManagerFactory.h"
#include "BroadcomS2LowPowerKeyListener.h"
#include "LowPowerKeyListener.h"
#include "brcm_pm.h"
#include "StandbyService.h"

#include "IRenderingService.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/BoxPath.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "pavocommon/NameValuePairs.h"
#include "pavocommon/PavoAssets.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr char kStandbyFileName[] = "standby";
constexpr char kUsbMarker[] = "/tmp/usb";
constexpr char kRemoteTypeKey[] = "remoteTypeKey";
constexpr char kReceiverCodeKey[] = "receiverCodeKey";
constexpr char kS2Model[] = "Q610";
constexpr uint32_t kWatchdogStopWaitMs = 4000;
constexpr int kLowPowerKeyPriority = 100;
constexpr uint32_t kPowerModeStandby = 2;
constexpr uint32_t kPowerModeOn = 0;
// How long the client gets to end by itself when the updater ends.
constexpr unsigned kClientEndWaitMs = 5000;

std::atomic<uint32_t> gPingCount{0};

void endAtOnce(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

bool usbPresent()
{
    return access(Tolvane::boxPath(kUsbMarker).c_str(), F_OK) == 0;
}

// Letters, digits and the few marks interface names carry: anything else
// would reach the client's command line as something other than a name.
bool plainInterfaceName(const std::string& name)
{
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-' || c == ':'))
            return false;
    return true;
}

} // namespace

// Ends the wait of an image check of passive standby once the update client
// has run it.
class ResumeS2LowPowerCallback : public CiaUpdateHandler::UpdateCallback
{
public:
    explicit ResumeS2LowPowerCallback(BootIpcListener* supervisor) : mSupervisor(supervisor) {}
    void callback() override { mSupervisor->signalResumeS2LowPower(); }

private:
    BootIpcListener* mSupervisor;
};

BootIpcListener::BootIpcListener(CiaUpdateHandler* handler, pavo_rendering::IRenderingService* rendering,
                                 SupervisorClock* clock)
    : mHandler(handler),
      mRendering(rendering),
      mStandbyService(nullptr),
      mOwnClock(clock ? nullptr : new SupervisorClock()),
      mClock(clock ? clock : mOwnClock.get()),
      mLowPowerWake(false),
      mStandbySetOpen(false),
      mAlive(false),
      mWatchdogStopping(false),
      mImageManager(ImageManagerFactory::createImageManager()),
      mState(kWaitingForClient),
      mHWLowPower(false),
      mOneTouchStandby(false),
      mLogToConsole(false),
      mHasInterface(false),
      mS2CheckState(2),
      mReceiverCode("0xFF"),
      mRemoteType("IR"),
      mStatus(StatusManager::getInstance(false)),
      mStandbyFile(pavo_common::PavoAssets::getSingleton()->getStoragePath() + "/" + kStandbyFileName),
      mClientPath(gPlatform.getAssetsPath() + "/../bin/pavo"),
      mProcessEnd(&endAtOnce),
      mStarts(handler ? &handler->clientStarts() : &mOwnStarts),
      mS2WatchdogStopped(false),
      mS2Resumed(false),
      mSpawnThread("Spawn Thread", 0),
      mS2TimeoutThread("S2 Low Power Timeout Thread", 0),
      mStatusThread("BootIpcStatusListener", 0)
{
    mStatus->registerListener(this, &mStatusThread);
    mStatus->registerForEvent(this, EventKeys{pavo_status::kIPCPavoAliveEvent,
                                              pavo_status::kIPCPingUpdaterEvent,
                                              pavo_status::kIPCCommandExitLowPowerEvent,
                                              pavo_status::kIPCWatchdogStoppingEvent,
                                              pavo_status::kIPCServerDisconnectEvent,
                                              pavo_status::kIPCEnterLowPowerEvent,
                                              pavo_status::kIPCServerSelectEvent,
                                              pavo_status::kIPCEnterHibernationEvent,
                                              pavo_status::kIPCExitHibernationEvent,
                                              pavo_status::kIPCClearDownloadCountEvent,
                                              pavo_status::kEnterStandbyEvent,
                                              pavo_status::kExitStandbyEvent});
    mStatus->registerForStatus(this, StatusKeys{pavo_settings::kRCSMultiBoxReceiverCode,
                                                pavo_settings::kRCSIRRFSetupOption});
}

BootIpcListener::~BootIpcListener()
{
    // On the box the supervisor lives as long as the process. Where it ends
    // earlier (the updater's orderly stop, tests) the client it started must
    // not outlive it, and its threads must be idle before they are joined.
    mStatus->unregisterListener(this);
    mStatusThread.shutdown();
    // Closed first: a start already decided on "Spawn Thread" then either
    // starts nothing or has its client's id in place for the signal.
    mClient.close();
    if (mClient.signal(SIGTERM) && !mClient.waitEnded(kClientEndWaitMs)) {
        KZ_LOG(2, "The client application did not end on SIGTERM; killing process %d", mClient.pid());
        mClient.signal(SIGKILL);
    }
    // Only now: a removal waits for our call under way, and the start on
    // "Spawn Thread" runs until its client has ended. What is still queued
    // there starts nothing once the client is closed.
    mSpawnThread.removeAgentsByReceiver(this);
    mS2TimeoutThread.removeAgentsByReceiver(this);
    mSpawnThread.shutdown();
    mS2TimeoutThread.shutdown();
}

void BootIpcListener::setLogToConsole(bool enabled)
{
    Tolvane::AutoLock hold(mMutex);
    mLogToConsole = enabled;
}

void BootIpcListener::setSpecificNetworkInterface(std::string name)
{
    if (name.empty()) {
        KZ_LOG(1, "received empty network interface string");
        return;
    }
    if (!plainInterfaceName(name)) {
        KZ_LOG(1, "received a network interface string that is not a name");
        return;
    }
    Tolvane::AutoLock hold(mMutex);
    mInterface = name;
    mHasInterface = true;
}

void BootIpcListener::setClientStartHook(std::function<void(ClientStartStep)> hook)
{
    if (hook)
        mClient.setForkedHook([hook] { hook(kForked); });
    else
        mClient.setForkedHook(nullptr);
    Tolvane::AutoLock hold(mMutex);
    mClientStartHook = std::move(hook);
}

void BootIpcListener::setStandbyCloseWaitHook(std::function<void()> hook)
{
    Tolvane::AutoLock hold(mMutex);
    mStandbyCloseWaitHook = std::move(hook);
}

void BootIpcListener::setHWLowPowerEnable(bool enabled)
{
    Tolvane::AutoLock hold(mMutex);
    mHWLowPower = enabled;
}

int BootIpcListener::state()
{
    Tolvane::AutoLock hold(mMutex);
    return mState;
}

void BootIpcListener::setState(int state)
{
    // Finished is final: an event or callback still arriving while the
    // updater ends must not undo a finish the loop has not seen yet, or the
    // loop would supervise on and the updater's stop would never return.
    if (mState == state || mState == kFinished)
        return;
    KZ_LOG(5, "Supervision state %d -> %d", mState, state);
    mState = state;
}

uint32_t BootIpcListener::periodMs(int state)
{
    switch (state) {
    case kWaitingForClient:
        return 20000;
    case kClientRunning:
        return 60000;
    case kServerSelected:
        return 30000;
    case kLowPower:
    case kHibernating:
        return 300000;
    case kRecovering:
        return 2000;
    default:
        return 30000;
    }
}

// ---------------------------------------------------------------------------
// The supervision loop, on the caller's thread

void BootIpcListener::start(bool lowPower)
{
    noteSuccessfulBoot();
    (new Tolvane::AsyncEventAgent0<BootIpcListener>(this, &BootIpcListener::logClientInfo))
        ->sendTimed(&mSpawnThread, kClientInfoDelayMs);
    if (lowPower) {
        bool finished;
        {
            Tolvane::AutoLock hold(mMutex);
            finished = mState == kFinished;
            beginLowPower();
        }
        // A finish that came first stands: no period is begun for it.
        if (!finished)
            enterLowPowerMode();
    }

    mMutex.Lock();
    for (;;) {
        const int s = mState;
        if (s == kFinished)
            break;
        // A pass ends early only for what it watches: a new state, or the
        // client's sign of life (in the first state also one that came
        // before the pass began). Other wake-ups leave its deadline and its
        // ping where they were, so that a stream of unrelated events cannot
        // keep a dead client from being pinged.
        const bool aliveAtStart = mAlive && s != kWaitingForClient;
        const uint64_t deadline = mClock->nowMs() + periodMs(s);
        bool woken = false;
        while (mState == s && mClock->nowMs() < deadline) {
            if (mAlive && !aliveAtStart) {
                woken = true;
                break;
            }
            mClock->waitUntil(mSupervision, mMutex, deadline);
        }
        if (mState != s)
            continue;
        if (woken) {
            if (s == kWaitingForClient)
                setState(kClientRunning);
            continue;
        }

        bool ping = false;
        if (s == kWaitingForClient || s == kClientRunning || s == kServerSelected)
            ping = !(mHandler && mHandler->isAutonomous());
        else if (s == kHibernating)
            ping = true;
        if (ping && !pingPavo() && mState == s && !mAlive) {
            setState(kRecovering);
            mMutex.Unlock();
            doAutonomousRecovery();
            mMutex.Lock();
        }
    }
    mMutex.Unlock();
    KZ_LOG(4, "Supervision finished");
}

bool BootIpcListener::pingPavo()
{
    const uint32_t count = ++gPingCount;
    if (count <= 3 || count % 20 == 0)
        KZ_LOG(5, "Ping Pavo to ensure it is still alive, count [%u]", count);
    mAlive = false;
    for (uint32_t tries = 1;; ++tries) {
        KZ_LOG(7, "Sending IPC_PING_PAVO_EVENT");
        mStatus->postEvent(pavo_status::kIPCPingPavoEvent, "", 0);
        // Only the client's answer ends a try; a finished supervisor stops
        // asking.
        const uint64_t deadline = mClock->nowMs() + kPingTryMs;
        while (!mAlive && mState != kFinished && mClock->nowMs() < deadline)
            mClock->waitUntil(mSupervision, mMutex, deadline);
        if (mAlive) {
            if (tries > 1)
                KZ_LOG(2, "Successfully received alive from pavo after %u retries", tries - 1);
            return true;
        }
        if (mState == kFinished)
            return false;
        KZ_LOG(2, "Failed to get alive from pavo, retry count = %u", tries);
        if (tries >= kPingTries)
            return false;
    }
}

void BootIpcListener::doAutonomousRecovery()
{
    const bool usbAtFirst = usbPresent();
    mCrashData.logAppCrash(mClock->epochSeconds());
    const bool autonomous = mHandler && mHandler->isAutonomous();
    if (mCrashData.shouldReset()) {
        KZ_LOG(1, "Too many recovery attempts within %d minutes, rebooting the system", 4);
        mStatus->postEvent(pavo_status::kIPCWatchdogRebootEvent, "", 0);
        mClock->sleepMs(kRebootPauseMs);
        mProcessEnd(0);
        return;
    }
    if (autonomous)
        return;   // the update client stops the client itself; the loop waits in the recovery state

    KZ_LOG(1, "Pavo app unresponsive - restarting [%u]", mCrashData.total());
    const int signalNumber = usbPresent() ? SIGABRT : SIGKILL;
    if (signalNumber == SIGABRT)
        KZ_LOG(2, "USB detected, sending pavo SIGABRT to generate core");
    else
        KZ_LOG(2, "No USB detected, sending pavo SIGKILL");
    const pid_t pid = mClient.pid();
    const bool sent = mClient.signal(signalNumber);
    KZ_LOG(2, "signal %d to pavo (process %d) %s", signalNumber, pid, sent ? "sent" : strerror(errno));
    mClock->sleepMs(usbAtFirst ? kCorePauseMs : kKillPauseMs);
    // An update begun during the pause has stopped the client itself and
    // shows its screen on the client's devices: a client started now would
    // run beside it. The loop waits in the recovery state, as it does while
    // the update client works autonomously. One that begins after this look
    // is kept from the client by the start's gate.
    if (mStarts->updateBegun()) {
        KZ_LOG(2, "An update began while pavo was stopped: pavo is not started again");
        return;
    }
    spawnApplication();

    Tolvane::AutoLock hold(mMutex);
    if (mState == kRecovering)
        setState(kWaitingForClient);
    mAlive = false;
}

void BootIpcListener::finish()
{
    Tolvane::AutoLock hold(mMutex);
    const uint64_t deadline = mClock->nowMs() + kFinishWaitMs;
    while (!mWatchdogStopping && mClock->nowMs() < deadline)
        mClock->waitUntil(mUpdaterExit, mMutex, deadline);
    if (!mWatchdogStopping)
        KZ_LOG(2, "Signal Raise timeout from IPC_WATCHDOG_STOPPING");
    setState(kFinished);
    // A start that "Spawn Thread" decided on before this moment has not
    // necessarily forked yet: from here on it starts nothing. A client
    // already running stays until the supervisor ends it.
    mClient.close();
    mLowPower.Broadcast();
    mSupervision.Broadcast();
}

// ---------------------------------------------------------------------------
// The client application, on "Spawn Thread"

void BootIpcListener::spawnApplication()
{
    if (!mSpawnThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<BootIpcListener>(this, &BootIpcListener::spawnApplication))
            ->send(&mSpawnThread);
        return;
    }
    std::vector<std::string> argv{mClientPath};
    std::function<void(ClientStartStep)> hook;
    {
        Tolvane::AutoLock hold(mMutex);
        if (mState == kFinished)
            return;
        if (mLogToConsole)
            argv.push_back("-l");
        if (mHasInterface) {
            argv.push_back("-e");
            argv.push_back(mInterface);
        }
        if (mOneTouchStandby) {
            argv.push_back("--one-touch-standby");
            mOneTouchStandby = false;
        }
        hook = mClientStartHook;
    }
    std::string command;
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    if (hook)
        hook(kStartDecided);
    // The update kills the client by its name and shows its own screen: no
    // client may start once it has begun, and one that starts first must be
    // running as itself, findable, before the update looks for it.
    if (!mStarts->beginStart()) {
        KZ_LOG(2, "An update has begun: [%s] is not started", command.c_str());
        return;
    }
    KZ_LOG(4, "Starting [%s]", command.c_str());
    if (hook)
        hook(kBeforeFork);
    int failedStatus = -1;
    const bool started = mClient.start(argv, &failedStatus);
    mStarts->endStart();
    // A start whose exec failed ends as every start of the client does in
    // the log, with its status: whoever watches the box knows it by that.
    if (!started && failedStatus < 0)
        return;
    const int status = started ? mClient.wait() : failedStatus;
    KZ_LOG(4, "[%s] ended with status 0x%x", command.c_str(), static_cast<unsigned>(status));
}

void BootIpcListener::noteSuccessfulBoot()
{
    mImageManager->noteSuccessfulBoot();
}

void BootIpcListener::logClientInfo()
{
    mImageManager->logClientInfo();
}

void BootIpcListener::enterLowPowerMode()
{
    if (!mSpawnThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<BootIpcListener>(this, &BootIpcListener::enterLowPowerMode))
            ->send(&mSpawnThread);
        return;
    }
    doEnterLowPowerMode();
}

void BootIpcListener::doEnterLowPowerMode()
{
    // Registered for one low-power period: an update found in standby wakes
    // this period instead of starting the client.
    class LowPowerUpdateCallback : public CiaUpdateHandler::UpdateCallback
    {
    public:
        explicit LowPowerUpdateCallback(BootIpcListener* supervisor) : mSupervisor(supervisor) {}
        void callback() override { mSupervisor->wakeFromStandbyForSoftwareDownload(); }

    private:
        BootIpcListener* mSupervisor;
    } updateCallback(this);

    KZ_LOG(2, "IPC_ENTER_LOW_POWER - Going into low power - closing Pavo app");
    mStatus->postStatus(pavo_status::kInStandby, "True");
    if (mHandler)
        mHandler->registerUpdateCallback(&updateCallback);
    mStatus->postStatus(pavo_status::kSelectedServer, "AutonomousSearch");

    // No pause before the wake-key listener: the period runs on "Spawn
    // Thread" once the client has ended, so its devices are free already,
    // and a wake key the user presses meanwhile must find a listener.
    mMutex.Lock();
    if (mState == kWokenForDownload) {
        mMutex.Unlock();
        if (mHandler)
            mHandler->registerUpdateCallback(nullptr);
        return;
    }
    if (mState == kFinished) {
        mMutex.Unlock();
        if (mHandler)
            mHandler->registerUpdateCallback(nullptr);
        KZ_LOG(2, "exiting");
        mProcessEnd(0);
        return;
    }
    // An update found from here on waits until the set is closed again.
    mStandbySetOpen = true;
    // The key dispatcher hands a key to the period's listener under its own
    // lock, and the listener takes the main mutex: the dispatcher is made and
    // set up with the main mutex let go, so its lock always comes first.
    // What ends the period meanwhile is kept and seen once the period waits.
    mMutex.Unlock();

    if (!mRendering || !mRendering->initLowPower()) {
        letStandbySetGo();
        if (mHandler)
            mHandler->registerUpdateCallback(nullptr);
        KZ_LOG(1, "updater failed to initialize rendering service - rebooting");
        mStatus->postEvent(pavo_status::kIPCWatchdogRebootEvent, "", 0);
        mProcessEnd(-1);
        return;
    }
    std::string remoteType;
    std::string receiverCode;
    bool s2;
    {
        Tolvane::AutoLock hold(mMutex);
        handleStandbyInfo();
        remoteType = mRemoteType;
        receiverCode = mReceiverCode;
        s2 = mHWLowPower && gPlatform.getModel() == kS2Model;
    }

    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> dispatcher(
        mRendering->getInputDispatcherLowPower(pavo_rendering::InputEventEnums::kInputSourceRemote));
    if (!dispatcher) {
        letStandbySetGo();
        if (mHandler)
            mHandler->registerUpdateCallback(nullptr);
        KZ_LOG(1, "Couldn't get key dispatcher -- rebooting");
        mStatus->postEvent(pavo_status::kIPCWatchdogRebootEvent, "", 0);
        mProcessEnd(-1);
        return;
    }

    // No key may arrive before the LEDs, the remote type and the filter are set.
    dispatcher->lockListeners();

    std::unique_ptr<LowPowerKeyListener> listener(
        s2 ? new BroadcomS2LowPowerKeyListener(&mMutex, &mLowPower, mRendering.get())
           : new LowPowerKeyListener(&mMutex, &mLowPower));
    dispatcher->addListener(listener.get(), kLowPowerKeyPriority);

    dispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicator1, false, -1);
    dispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicator2, false, -1);
    dispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicator3, false, -1);
    if (gPlatform.hasWifi())
        dispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicatorRed, false, -1);

    dispatcher->updateRemote(remoteType);
    if (remoteType == "IR") {
        if (receiverCode == "0xFF") {
            KZ_LOG(1, "Unknown receiver code");
            KZ_LOG(1, "Accepting all receiver codes to get out of standby");
        } else {
            const uint32_t code = static_cast<uint32_t>(strtoul(receiverCode.c_str(), nullptr, 16));
            KZ_LOG(4, "Setting input filter to [0x%02x]", code);
            dispatcher->setInputFilter(code);
        }
    }
    mMutex.Lock();

    bool stoppedWatchdog = false;
    bool leaveAtOnce = false;
    if (mHWLowPower) {
        uint32_t mode = kPowerModeStandby;
        if (s2) {
            mS2WatchdogMutex.Lock();
            mS2WatchdogStopped = false;
            mStatus->postEvent(pavo_status::kIPCStopWatchdogEvent, "", 0);
            stoppedWatchdog = true;
            mMutex.Unlock();
            const uint64_t deadline = mClock->nowMs() + kWatchdogStopWaitMs;
            while (!mS2WatchdogStopped && mClock->nowMs() < deadline)
                mClock->waitUntil(mS2Watchdog, mS2WatchdogMutex, deadline);
            if (!mS2WatchdogStopped)
                KZ_LOG(2, "Not get StopWatchDogResponse, HW watchdog not shutdown, client may be rebooted");
            // Dropped before the main mutex is taken again: the event thread
            // takes them the other way round.
            mS2WatchdogMutex.Unlock();
            mRendering->setPowerMode(&mode);
            mMutex.Lock();
            KZ_LOG(4, "Shutdown CPU and enter S2 low power mode");
            int triggered = 0;
            if (void* pm = brcm_pm_init()) {
                // Returns when the chip wakes: a key or the wake timer.
                brcm_pm_suspend(pm, BRCM_PM_STANDBY);
                brcm_pm_close(pm);
                brcm_pm_get_wake_timer_wakeup_triggered(&triggered);
            } else {
                KZ_LOG(1, "Unable to create Power Management Context");
                dispatcher->unlockListeners();
                leaveAtOnce = true;
            }
            if (!leaveAtOnce && triggered) {
                Tolvane::AutoLock state(mS2StateMutex);
                if (mS2CheckState == 2) {
                    KZ_LOG(4, "S2 low power wakeup timeout expired.  Scheduling an image update check.");
                    s2LowPowerSoftwareUpdateCheck();
                }
            }
        } else {
            mRendering->setPowerMode(&mode);
        }
    }

    bool stay = false;
    if (!leaveAtOnce) {
        dispatcher->unlockListeners();
        // The set-up of the standby devices and the S2 wait for the
        // watchdog let the mutex go: what ended the period meanwhile woke
        // nobody, and is kept.
        while (!mLowPowerWake && !listener->exitSignaled() && mState != kFinished)
            mLowPower.Wait(mMutex);
        mLowPowerWake = false;
        if (gPlatform.getModel() == kS2Model) {
            Tolvane::AutoLock state(mS2StateMutex);
            stay = mS2CheckState == 1;
            mS2CheckState = 2;
        }
    }
    // What ended the wait: a wish to leave standby (a key, the client, a
    // standby event), or an update or the updater's stop.
    const bool leaveStandby = mState != kWokenForDownload && mState != kFinished && !stay;
    const bool hwLowPower = mHWLowPower;
    if (stoppedWatchdog)
        mStatus->postEvent(pavo_status::kIPCStartWatchdogEvent, "", 0);
    if (standbyNetworkApplies())
        mStandbyService->shutdownNetwork();
    // The dispatcher hands a key to the listener under its own lock, and the
    // listener takes the main mutex to end the period: the dispatcher is not
    // called with the main mutex held, or a wake key in flight when the image
    // check ends the period would stop the key thread and this one for good.
    mMutex.Unlock();

    if (leaveStandby && unlink(mStandbyFile.c_str()) != 0 && errno != ENOENT)
        KZ_LOG(1, "Could not unlink %s to reset power on to standby state", mStandbyFile.c_str());
    if (hwLowPower) {
        uint32_t mode = kPowerModeOn;
        mRendering->setPowerMode(&mode);
    }
    if (!stay)
        dispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicator1, true, 30);
    dispatcher->removeListener(listener.get());
    listener.reset();
    dispatcher = nullptr;
    mRendering->closeLowPower();
    // Before the callback is cleared: clearing it waits for a call of it
    // under way, which waits for this.
    letStandbySetGo();
    if (mHandler)
        mHandler->registerUpdateCallback(nullptr);
    std::function<void(ClientStartStep)> hook;
    {
        Tolvane::AutoLock hold(mMutex);
        hook = mClientStartHook;
    }
    if (hook)
        hook(kUpdateCallbackCleared);

    // The client's start is decided only now that no update can be reported
    // to this period any more: one found while the period ended has set its
    // state before its callback returned, and runs alone, with its screen.
    // A finish in the meantime stands too, or the loop would supervise again
    // and the updater's stop would not return. An update that begins after
    // this point has no callback to call: the start's gate refuses the start.
    bool restart;
    {
        Tolvane::AutoLock hold(mMutex);
        restart = leaveStandby && mState != kWokenForDownload && mState != kFinished;
        if (restart) {
            setState(kWaitingForClient);
            mSupervision.Broadcast();
        }
    }
    if (restart) {
        mStatus->postStatus(pavo_status::kSelectedServer, "");
        KZ_LOG(2, "Leaving low power - starting Pavo app");
        mStatus->postStatus(pavo_status::kInStandby, "False");
        spawnApplication();
        return;
    }
    if (stay)
        return;   // the image check has queued the next period behind this one
    if (mHandler && mHandler->isUpdating())
        return;   // the update reboots the box
    KZ_LOG(2, "exiting");
    mProcessEnd(0);
}

void BootIpcListener::handleStandbyInfo()
{
    if (access(mStandbyFile.c_str(), F_OK) == 0) {
        const NameValuePairs pairs =
            NameValuePairs::readFromFile(mStandbyFile.c_str(), ';', '=');
        std::string value;
        if (pairs.get(kRemoteTypeKey, value))
            mRemoteType = value;
        if (pairs.get(kReceiverCodeKey, value))
            mReceiverCode = value;
        return;
    }
    const std::string text = std::string(kRemoteTypeKey) + "=" + mRemoteType + ";" + kReceiverCodeKey + "=" +
                             mReceiverCode + ";";
    NameValuePairs(text, ';', '=', false).dumpToFile(mStandbyFile.c_str(), ';', '=');
}

void BootIpcListener::s2LowPowerSoftwareUpdateCheck()
{
    if (!mS2TimeoutThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<BootIpcListener>(this, &BootIpcListener::s2LowPowerSoftwareUpdateCheck))
            ->send(&mS2TimeoutThread);
        return;
    }
    {
        Tolvane::AutoLock state(mS2StateMutex);
        mS2CheckState = 0;
    }
    ResumeS2LowPowerCallback resume(this);
    {
        Tolvane::AutoLock check(mS2CheckMutex);
        mS2Resumed = false;
        if (mHandler) {
            mHandler->registerResumeS2LowPowerCallback(&resume);
            mHandler->scheduleConnectAndCheckImage();
            while (!mS2Resumed)
                mS2Resume.Wait(mS2CheckMutex);
        }
    }
    // Without the check mutex, which the call of it under way may still
    // need: clearing it waits for that call's end.
    if (mHandler)
        mHandler->registerResumeS2LowPowerCallback(nullptr);
    // The main mutex goes first, so the check mutex is let go before it.
    Tolvane::AutoLock hold(mMutex);
    Tolvane::AutoLock state(mS2StateMutex);
    if (mS2CheckState != 0)
        return;   // a wake key came first
    mS2CheckState = 1;
    wakeLowPower();
    enterLowPowerMode();
}

void BootIpcListener::beginLowPower()
{
    // A wake sent while the box was not in low power ends no later period.
    if (mState != kLowPower)
        mLowPowerWake = false;
    setState(kLowPower);
}

void BootIpcListener::wakeLowPower()
{
    mLowPowerWake = true;
    mLowPower.Broadcast();
}

void BootIpcListener::letStandbySetGo()
{
    Tolvane::AutoLock hold(mMutex);
    mStandbySetOpen = false;
    mStandbySetClosed.Broadcast();
}

void BootIpcListener::wakeFromStandbyForSoftwareDownload()
{
    Tolvane::AutoLock hold(mMutex);
    setState(kWokenForDownload);
    wakeLowPower();
    // The update opens the client's devices for its screen and LED next, and
    // the rendering service refuses them while the standby's are open: the
    // update would run without either.
    if (!mStandbySetOpen)
        return;
    KZ_LOG(4, "An update was found in standby: it waits for the standby to let the devices go");
    if (mStandbyCloseWaitHook) {
        const std::function<void()> hook = mStandbyCloseWaitHook;
        mMutex.Unlock();
        hook();
        mMutex.Lock();
    }
    while (mStandbySetOpen)
        mStandbySetClosed.Wait(mMutex);
}

void BootIpcListener::signalResumeS2LowPower()
{
    Tolvane::AutoLock check(mS2CheckMutex);
    mS2Resumed = true;
    mS2Resume.Broadcast();
}

bool BootIpcListener::standbyNetworkApplies() const
{
    return mStandbyService && gPlatform.hasWifi() && gPlatform.hasMultipleTNQ();
}

// ---------------------------------------------------------------------------
// Status-manager callbacks, on "BootIpcStatusListener"

void BootIpcListener::notifyEventPosted(std::string name, std::string value)
{
    Tolvane::AutoLock hold(mMutex);
    if (name == pavo_status::kIPCPavoAliveEvent) {
        KZ_LOG(7, "Received IPC_PAVO_ALIVE_EVENT, signaling condition");
        mAlive = true;
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCPingUpdaterEvent) {
        KZ_LOG(7, "Received IPC_PING_UPDATER_EVENT, sending IPC_UPDATER_ALIVE_EVENT");
        mStatus->postEvent(pavo_status::kIPCUpdaterAliveEvent, "", 0);
    } else if (name == pavo_status::kIPCCommandExitLowPowerEvent) {
        KZ_LOG(5, "Signaling to exit low power");
        wakeLowPower();
    } else if (name == pavo_status::kIPCWatchdogStoppingEvent) {
        mStatus->postEvent(pavo_status::kIPCWatchdogStoppingResponseEvent, "", 0);
        mWatchdogStopping = true;
        mUpdaterExit.Broadcast();
        {
            Tolvane::AutoLock s2(mS2WatchdogMutex);
            mS2WatchdogStopped = true;
            mS2Watchdog.Broadcast();
        }
        KZ_LOG(7, "got IPC_WATCHDOG_STOPPING, signal mUpdaterExitCondition");
    } else if (name == pavo_status::kIPCServerDisconnectEvent) {
        setState(kClientRunning);
        if (mHandler)
            mHandler->handleServerDisconnect();
        mStatus->postStatus(pavo_status::kSelectedServer, "");
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCEnterLowPowerEvent) {
        mAlive = true;
        // Answered even once finished, so that the client's way out does
        // not wait for the answer; but no period begins any more, or the
        // supervisor's end would wait for its key.
        mStatus->postEvent(pavo_status::kIPCEnterLowPowerResponseEvent, "", 0);
        if (mState == kFinished) {
            KZ_LOG(2, "Low power asked for after supervision finished: not entered");
            return;
        }
        beginLowPower();
        enterLowPowerMode();
        if (standbyNetworkApplies())
            mStandbyService->startTimer();
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCServerSelectEvent) {
        if (!value.empty()) {
            setState(kServerSelected);
            KZ_LOG(2, "Handling New Server Selection...");
            mStatus->postStatus(pavo_status::kSelectedServer, value);
        } else {
            KZ_LOG(2, "Bad server select message");
        }
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCEnterHibernationEvent) {
        mAlive = true;
        setState(kHibernating);
        if (standbyNetworkApplies())
            mStandbyService->startTimer();
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCExitHibernationEvent) {
        mAlive = true;
        setState(kClientRunning);
        if (standbyNetworkApplies())
            mStandbyService->shutdownNetwork();
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCClearDownloadCountEvent) {
        mImageManager->noteDownloadVersionInfo(0, 0, 0);
        mStatus->postEvent(pavo_status::kSoftwareDownloadCountClearedEvent, "", 0);
    } else if (name == pavo_status::kExitStandbyEvent) {
        if (mState == kLowPower) {
            KZ_LOG(5, "Signaling to exit low power");
            wakeLowPower();
        }
    } else if (name == pavo_status::kEnterStandbyEvent) {
        if (mState == kLowPower) {
            mOneTouchStandby = true;
            wakeLowPower();
        }
    }
}

void BootIpcListener::notifyStatusChanged(StatusMap values)
{
    Tolvane::AutoLock hold(mMutex);
    const auto receiver = values.find(pavo_settings::kRCSMultiBoxReceiverCode);
    if (receiver != values.end())
        mReceiverCode = receiver->second;
    const auto remote = values.find(pavo_settings::kRCSIRRFSetupOption);
    if (remote != values.end())
        mRemoteType = remote->second;
}

} // namespace pavo_boot
