#pragma once

#include "AppCrashData.h"
#include "ClientProcess.h"
#include "ClientStartGate.h"
#include "SupervisorClock.h"

#include "IStatusUpdateListener.h"

#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class StatusManager;

namespace pavo_rendering { class IRenderingService; }

namespace pavo_boot {

class CiaUpdateHandler;
class ImageManager;
class StandbyService;

// The boot supervisor. It watches the client application through its alive
// events and pings, kills and restarts it when it stops answering, has the
// watchdog reboot the box when restarts keep failing, answers the
// watchdog's pings, follows the client's server selection, hibernation and
// low-power requests, and records a successful boot.
//
// Threads: start() runs the supervision loop on the caller's thread and
// returns once finish() was called (from any thread). Status-manager
// callbacks arrive on "BootIpcStatusListener"; the client application runs
// on "Spawn Thread" for its whole life, so a start or low-power step queued
// there runs after the client has ended. One mutex guards the state and the
// flags; the loop holds it except inside its waits and during a recovery.
class BootIpcListener : public IStatusUpdateListener
{
public:
    enum State {
        kWaitingForClient = 0,
        kClientRunning = 1,
        kServerSelected = 2,
        kLowPower = 3,
        kHibernating = 4,
        kRecovering = 5,
        kWokenForDownload = 6,
        kFinished = 7,
    };

    // How a reboot request ends the process; the default exits at once.
    typedef void (*ProcessEnd)(int status);

    // The handler is borrowed and may be null (no update client: never
    // autonomous); every start of the client passes its gate. The clock is
    // the box's unless a test or a scaled run gives its own, which is
    // borrowed and outlives the supervisor.
    BootIpcListener(CiaUpdateHandler* handler, pavo_rendering::IRenderingService* rendering,
                    SupervisorClock* clock = nullptr);
    ~BootIpcListener() override;

    BootIpcListener(const BootIpcListener&) = delete;
    BootIpcListener& operator=(const BootIpcListener&) = delete;

    void setLogToConsole(bool enabled);
    void setSpecificNetworkInterface(std::string name);
    void setHWLowPowerEnable(bool enabled);
    void setProcessEnd(ProcessEnd end) { mProcessEnd = end; }
    // The steps of a start of the client, where a test can stop it.
    enum ClientStartStep {
        kUpdateCallbackCleared = 0,   // a low-power period that ends has cleared its update
                                      // callback and not yet decided on the start
        kStartDecided = 1,            // the start is decided; the gate is not yet passed
        kBeforeFork = 2,              // the gate is passed; the fork comes next
        kForked = 3,                  // the child is forked; it execs once the hook returns
    };
    // For tests: runs on "Spawn Thread" at each step of a start of the
    // client, with no lock held. Null in the program.
    void setClientStartHook(std::function<void(ClientStartStep)> hook);
    // For tests: runs on the thread of an update found in standby that is
    // about to wait for the low-power period to close the standby devices,
    // before it waits, with no lock held.
    void setStandbyCloseWaitHook(std::function<void()> hook);

    // Supervises until finish(); lowPower enters low-power standby first.
    void start(bool lowPower);
    // Ends supervision: start() returns and no client is started any more;
    // a client already running is ended by the destructor.
    void finish();

    // Starts the client application on "Spawn Thread".
    void spawnApplication();
    void noteSuccessfulBoot();
    void logClientInfo();
    // Holds the box in low-power standby once the client has ended (on
    // "Spawn Thread"; queued there from elsewhere).
    void enterLowPowerMode();
    // Reads the standby file when present, else records the remote type and
    // receiver code in it.
    void handleStandbyInfo();
    // One image check of passive standby, on "S2 Low Power Timeout Thread".
    void s2LowPowerSoftwareUpdateCheck();
    // The update client's callbacks: an update was found in standby (ends
    // the low-power period and returns once the period has let the standby
    // devices go, so that the update can open the client's for its screen);
    // an image check of passive standby has run.
    void wakeFromStandbyForSoftwareDownload();
    void signalResumeS2LowPower();

    // The file whose presence asks the box to come up in standby.
    const std::string& standbyFile() const { return mStandbyFile; }
    // The running client's process id, -1 when none runs.
    pid_t clientPid() { return mClient.pid(); }
    int state();

    // IStatusUpdateListener, on "BootIpcStatusListener".
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    static constexpr uint32_t kPingTries = 11;
    static constexpr uint32_t kPingTryMs = 2000;
    static constexpr uint32_t kRebootPauseMs = 120000;
    static constexpr uint32_t kKillPauseMs = 5000;
    static constexpr uint32_t kCorePauseMs = 600000;
    static constexpr uint32_t kClientInfoDelayMs = 5000;
    static constexpr uint32_t kFinishWaitMs = 1000;

private:
    static uint32_t periodMs(int state);
    bool pingPavo();
    void doAutonomousRecovery();
    bool standbyNetworkApplies() const;
    void doEnterLowPowerMode();
    void setState(int state);   // main mutex held
    void beginLowPower();       // main mutex held
    void wakeLowPower();        // main mutex held
    void letStandbySetGo();     // takes the main mutex

    CiaUpdateHandler* mHandler;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    StandbyService* mStandbyService;   // stays null in this system; every use tests it
    std::unique_ptr<SupervisorClock> mOwnClock;
    SupervisorClock* mClock;

    Tolvane::Mutex mMutex;
    Tolvane::Condition mSupervision;     // alive event and every change of the state
    Tolvane::Condition mLowPower;        // ends a low-power wait
    // A reason to end the low-power period came (an exit event, a standby
    // event, an update found, the image check's end), kept until the period
    // takes it: it may come while the period has the mutex let go.
    bool mLowPowerWake;
    // A low-power period has the standby devices open, or is about to open
    // them, until it has closed them again.
    bool mStandbySetOpen;
    Tolvane::Condition mStandbySetClosed;
    Tolvane::Condition mUpdaterExit;     // the watchdog announced its stop
    bool mAlive;
    bool mWatchdogStopping;
    AppCrashData mCrashData;             // the supervision loop only
    std::unique_ptr<ImageManager> mImageManager;
    int mState;
    bool mHWLowPower;
    bool mOneTouchStandby;
    bool mLogToConsole;
    bool mHasInterface;
    int mS2CheckState;                   // under mS2StateMutex: 2 idle, 0 check running, 1 check done
    std::string mReceiverCode;
    std::string mRemoteType;
    std::string mInterface;
    StatusManager* mStatus;
    std::string mStandbyFile;
    std::string mClientPath;
    ProcessEnd mProcessEnd;
    std::function<void(ClientStartStep)> mClientStartHook;   // under mMutex
    std::function<void()> mStandbyCloseWaitHook;   // under mMutex
    ClientProcess mClient;
    // Every start of the client passes it: the update client's, so that no
    // client starts beside an update; our own when there is no update client.
    ClientStartGate mOwnStarts;
    ClientStartGate* mStarts;

    // Lock order: the low-power key dispatcher's lock (a key is handed to
    // the listener under it, and the listener takes mMutex), then mMutex,
    // then any of these; none of them is held while mMutex is taken.
    Tolvane::Mutex mS2WatchdogMutex;
    Tolvane::Condition mS2Watchdog;      // the watchdog announced its stop before a suspend
    bool mS2WatchdogStopped;
    Tolvane::Mutex mS2CheckMutex;
    Tolvane::Condition mS2Resume;        // the image check of passive standby has run
    bool mS2Resumed;
    Tolvane::Mutex mS2StateMutex;

    // Declared last: stopped first, while everything they call still stands.
    Tolvane::Selector mSpawnThread;
    Tolvane::Selector mS2TimeoutThread;
    Tolvane::EventThread mStatusThread;
};

} // namespace pavo_boot
