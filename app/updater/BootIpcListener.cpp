#include "BootIpcListener.h"

#include "CiaUpdateHandler.h"
#include "ImageManager.h"
#include "ImageManagerFactory.h"
#include "StandbyService.h"

#include "IRenderingService.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/BoxPath.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr char kStandbyFileName[] = "standby";
constexpr char kUsbMarker[] = "/tmp/usb";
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

BootIpcListener::BootIpcListener(CiaUpdateHandler* handler, pavo_rendering::IRenderingService* rendering,
                                 SupervisorClock* clock)
    : mHandler(handler),
      mRendering(rendering),
      mStandbyService(nullptr),
      mOwnClock(clock ? nullptr : new SupervisorClock()),
      mClock(clock ? clock : mOwnClock.get()),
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
    mSpawnThread.removeAgentsByReceiver(this);
    mS2TimeoutThread.removeAgentsByReceiver(this);
    if (mClient.signal(SIGTERM) && !mClient.waitEnded(kClientEndWaitMs)) {
        KZ_LOG(2, "The client application did not end on SIGTERM; killing process %d", mClient.pid());
        mClient.signal(SIGKILL);
    }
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
    if (mState == state)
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
        {
            Tolvane::AutoLock hold(mMutex);
            setState(kLowPower);
        }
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
    }
    std::string command;
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    KZ_LOG(4, "Starting [%s]", command.c_str());
    const int status = mClient.run(argv);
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
    // The standby itself (the platform's power states, waking and the image
    // checks in standby) is not part of this supervisor yet: the box stays
    // in the low-power state, where nothing pings the client, until the
    // client leaves it.
    KZ_LOG(4, "Low-power standby requested (hardware low power %d)", mHWLowPower);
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
        mLowPower.Broadcast();
    } else if (name == pavo_status::kIPCWatchdogStoppingEvent) {
        mStatus->postEvent(pavo_status::kIPCWatchdogStoppingResponseEvent, "", 0);
        mWatchdogStopping = true;
        mUpdaterExit.Broadcast();
        KZ_LOG(7, "got IPC_WATCHDOG_STOPPING, signal mUpdaterExitCondition");
    } else if (name == pavo_status::kIPCServerDisconnectEvent) {
        setState(kClientRunning);
        if (mHandler)
            mHandler->handleServerDisconnect();
        mStatus->postStatus(pavo_status::kSelectedServer, "");
        mSupervision.Broadcast();
    } else if (name == pavo_status::kIPCEnterLowPowerEvent) {
        mAlive = true;
        mStatus->postEvent(pavo_status::kIPCEnterLowPowerResponseEvent, "", 0);
        setState(kLowPower);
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
            mLowPower.Broadcast();
        }
    } else if (name == pavo_status::kEnterStandbyEvent) {
        if (mState == kLowPower) {
            mOneTouchStandby = true;
            mLowPower.Broadcast();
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
