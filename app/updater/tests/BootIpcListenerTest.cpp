// The boot supervisor on a clock that only moves when the test steps it,
// with the process's own status manager and a client application that is a
// small script: it records each start and then sleeps until it is killed.
// The test plays the client's side of the pings and the other processes'
// events. Each test runs in a child of its own (see FlashBox.h), so the boot
// variables and the supervisor's threads are fresh.

#include "FlashBox.h"

#include "AppCrashData.h"
#include "BootIpcListener.h"
#include "BoxProcesses.h"
#include "CiaUpdateHandler.h"
#include "ImageManager.h"
#include "QuietDispatcher.h"
#include "QuietRendering.h"
#include "SupervisorClock.h"

#include "pavocommon/NameValuePairs.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace boot_test;
using pavo_boot::AppCrashData;
using pavo_boot::BootIpcListener;

namespace {

constexpr int kWaitMs = 20000;

TEST(AppCrashData, ThreeRecoveriesWithinTheWindowAskForAReboot)
{
    struct Case {
        std::vector<int64_t> times;
        bool reset;
    };
    const Case cases[] = {
        {{0, 100}, false},              // fewer than three
        {{0, 100, 239}, true},
        {{0, 100, 240}, false},         // the window is not quite reached
        {{0, 100, 240, 300}, true},     // the oldest went: 100 to 300
        {{50, 50, 50}, false},          // a clock that stood still proves nothing
        {{300, 200, 100}, false},       // nor one that went back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.times));
        AppCrashData record;
        for (int64_t t : c.times)
            record.logAppCrash(t);
        EXPECT_EQ(c.reset, record.shouldReset());
        EXPECT_EQ(c.times.size(), record.total());
    }
}

// Moves only when stepped. It knows who waits on it, so a test steps it
// only once the supervisor has settled into its next wait.
class StepClock final : public pavo_boot::SupervisorClock
{
public:
    uint64_t nowMs() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mNow;
    }
    int64_t epochSeconds() override { return 1700000000 + static_cast<int64_t>(nowMs() / 1000); }

    void waitUntil(Tolvane::Condition& condition, Tolvane::Mutex& mutex, uint64_t deadlineMs) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mNow >= deadlineMs)
                return;
            mWaiters.push_back({&condition, &mutex, deadlineMs});
            mChanged.notify_all();
        }
        // The mutex is held from the registration until the wait releases
        // it, so a step that broadcasts under it cannot be missed.
        condition.Wait(mutex);
        std::lock_guard<std::mutex> guard(mLock);
        forget(&condition);
    }

    void sleepMs(uint32_t ms) override
    {
        std::unique_lock<std::mutex> lock(mLock);
        const uint64_t deadline = mNow + ms;
        mWaiters.push_back({nullptr, nullptr, deadline});
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mNow >= deadline; });
        forget(nullptr);
    }

    // Waits until somebody waits on the clock for at least that long, then
    // moves it. A wait that is about to end (a ping answered a moment ago)
    // is not the one a test means to step.
    // sleeperOnly: only a sleep counts (the loop's long wait runs beside it).
    void step(uint64_t ms, bool sleeperOnly = false)
    {
        std::vector<Waiter> woken;
        {
            std::unique_lock<std::mutex> lock(mLock);
            auto waiting = [&] {
                for (const Waiter& w : mWaiters)
                    if (w.deadline >= mNow + ms && (!sleeperOnly || !w.condition))
                        return true;
                return false;
            };
            EXPECT_TRUE(mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), waiting))
                << "nobody waits on the clock for " << ms << " ms";
            mNow += ms;
            // Condition waiters register again if they wait on; a sleeper
            // stays until its time has come.
            for (auto it = mWaiters.begin(); it != mWaiters.end();) {
                if (it->condition) {
                    woken.push_back(*it);
                    it = mWaiters.erase(it);
                } else {
                    ++it;
                }
            }
            mChanged.notify_all();
        }
        for (const Waiter& waiter : woken) {
            if (!waiter.condition)
                continue;
            Tolvane::AutoLock hold(*waiter.mutex);
            waiter.condition->Broadcast();
        }
    }

private:
    struct Waiter {
        Tolvane::Condition* condition;
        Tolvane::Mutex* mutex;
        uint64_t deadline;
    };

    void forget(Tolvane::Condition* condition)
    {
        auto it = std::find_if(mWaiters.begin(), mWaiters.end(),
                               [&](const Waiter& w) { return w.condition == condition; });
        if (it != mWaiters.end())
            mWaiters.erase(it);
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mNow = 1000000;
    std::vector<Waiter> mWaiters;
};

// The other processes: counts the supervisor's events and, while healthy,
// answers its pings as the client would.
class Peers final : public IStatusUpdateListener
{
public:
    Peers() : mThread("peers")
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(this, &mThread);
        status->registerForEvent(this, EventKeys{pavo_status::kIPCPingPavoEvent,
                                                 pavo_status::kIPCUpdaterAliveEvent,
                                                 pavo_status::kIPCWatchdogStoppingResponseEvent,
                                                 pavo_status::kIPCWatchdogRebootEvent,
                                                 pavo_status::kIPCEnterLowPowerResponseEvent,
                                                 pavo_status::kIPCStopWatchdogEvent,
                                                 pavo_status::kIPCStartWatchdogEvent,
                                                 pavo_status::kSoftwareDownloadCountClearedEvent});
    }
    ~Peers() override
    {
        StatusManager::getInstance(false)->unregisterListener(this);
        mThread.shutdown();
    }

    void notifyEventPosted(std::string name, std::string) override
    {
        if (name == pavo_status::kIPCPingPavoEvent && healthy)
            post(pavo_status::kIPCPavoAliveEvent);
        std::lock_guard<std::mutex> guard(mLock);
        ++mCounts[name];
        mChanged.notify_all();
    }

    int count(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mCounts[name];
    }
    bool waitFor(const std::string& name, int n)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return mCounts[name] >= n; });
    }

    static void post(const std::string& name, const std::string& value = "")
    {
        StatusManager::getInstance(false)->postEvent(name, value, 0);
    }

    std::atomic<bool> healthy{false};

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::map<std::string, int> mCounts;
    Tolvane::EventThread mThread;
};

// The standby devices as the supervisor sees them: what it set on the
// low-power dispatcher, and the listener it left there to press keys on.
struct StandbySet {
    std::mutex lock;
    std::condition_variable changed;
    // Held while a key is handed to the listener, and by the supervisor's
    // calls into the dispatcher, as the real dispatcher's lock is.
    std::recursive_mutex delivery;
    int deliveries = 0;   // begun
    // Called as the standby devices are opened at the start of a period,
    // with the supervisor's mutex let go.
    std::function<void()> onOpen;
    // Called as the chip is powered on again at the end of a period.
    std::function<void()> onPowerOn;
    // Called as the low-power devices are closed at the end of a period.
    std::function<void()> onClose;
    pavo_rendering::IInputDispatcherListener* listener = nullptr;
    bool listenersLocked = false;
    std::map<int, bool> leds;
    std::vector<uint32_t> filters;
    std::vector<uint32_t> powerModes;
    std::string remoteType;
    int opened = 0;
    int closed = 0;

    bool waitForListener()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                [&] { return listener != nullptr && !listenersLocked; });
    }
    // A key as the dispatcher's thread would offer it.
    bool press(int code)
    {
        pavo_rendering::IInputDispatcherListener* to;
        {
            std::lock_guard<std::mutex> hold(lock);
            to = listener;
        }
        pavo_rendering::InputEvent event;
        event.key = static_cast<pavo_rendering::InputEventEnums::Keys>(code);
        std::lock_guard<std::recursive_mutex> handing(delivery);
        {
            std::lock_guard<std::mutex> hold(lock);
            ++deliveries;
            changed.notify_all();
        }
        return to && to->handleEvent(event);
    }
    bool waitForDeliveries(int n)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return deliveries >= n; });
    }
};

class StandbyDispatcher final : public QuietDispatcher
{
public:
    explicit StandbyDispatcher(StandbySet& set) : mSet(set) {}

    bool updateRemote(std::string remoteType) override
    {
        std::lock_guard<std::mutex> hold(mSet.lock);
        mSet.remoteType = remoteType;
        return true;
    }
    void addListener(pavo_rendering::IInputDispatcherListener* listener, int priority) override
    {
        EXPECT_EQ(100, priority);
        std::lock_guard<std::mutex> hold(mSet.lock);
        mSet.listener = listener;
        mSet.changed.notify_all();
    }
    void removeListener(pavo_rendering::IInputDispatcherListener* listener) override
    {
        std::lock_guard<std::recursive_mutex> handing(mSet.delivery);
        std::lock_guard<std::mutex> hold(mSet.lock);
        if (mSet.listener == listener)
            mSet.listener = nullptr;
    }
    bool setInputFilter(uint32_t filter) override
    {
        std::lock_guard<std::mutex> hold(mSet.lock);
        mSet.filters.push_back(filter);
        return true;
    }
    void setIndicatorLevel(pavo_rendering::InputEventEnums::FPIndicators indicator, bool on, int) override
    {
        std::lock_guard<std::recursive_mutex> handing(mSet.delivery);
        std::lock_guard<std::mutex> hold(mSet.lock);
        mSet.leds[indicator] = on;
    }
    void lockListeners() override
    {
        mSet.delivery.lock();
        std::lock_guard<std::mutex> hold(mSet.lock);
        mSet.listenersLocked = true;
    }
    void unlockListeners() override
    {
        std::lock_guard<std::mutex> hold(mSet.lock);
        mSet.listenersLocked = false;
        mSet.changed.notify_all();
        mSet.delivery.unlock();
    }

private:
    StandbySet& mSet;
};

class StandbyRendering final : public QuietRendering
{
public:
    StandbySet set;

    bool initLowPower() override
    {
        std::function<void()> onOpen;
        {
            std::lock_guard<std::mutex> hold(set.lock);
            ++set.opened;
            onOpen.swap(set.onOpen);
        }
        if (onOpen)
            onOpen();
        return true;
    }
    bool closeLowPower() override
    {
        std::function<void()> onClose;
        {
            std::lock_guard<std::mutex> hold(set.lock);
            ++set.closed;
            onClose.swap(set.onClose);
        }
        if (onClose)
            onClose();
        return true;
    }
    pavo_rendering::IInputDispatcher* getInputDispatcherLowPower(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        // The real dispatcher starts reading its inputs under its lock.
        std::lock_guard<std::recursive_mutex> starting(set.delivery);
        return new StandbyDispatcher(set);
    }
    bool setPowerMode(uint32_t* mode) override
    {
        std::function<void()> onPowerOn;
        {
            std::lock_guard<std::mutex> hold(set.lock);
            set.powerModes.push_back(*mode);
            if (*mode == 0)
                onPowerOn.swap(set.onPowerOn);
        }
        if (onPowerOn)
            onPowerOn();
        return true;
    }
};

std::atomic<int> gEnded{-1};
void recordEnd(int status)
{
    gEnded = status;
}

std::string clientFolder()
{
    return root() + "/opt/pavo/bin";
}

// Where the supervisor looks for the client: a script that records its
// process id and arguments, then waits for good on a pipe nobody writes (or
// ends at once when told). It runs shell builtins only, so that it stays
// one process under the name "pavo", the name an update stops it by.
void installClient()
{
    std::error_code ignored;
    std::filesystem::remove_all(clientFolder(), ignored);
    std::filesystem::remove(root() + "/tmp/usb", ignored);
    std::filesystem::create_directories(clientFolder());
    ASSERT_EQ(0, mkfifo((clientFolder() + "/hold").c_str(), 0600));
    std::filesystem::create_directories(root() + "/opt/pavo/share");   // the client is found through it
    const std::string script = clientFolder() + "/pavo";
    std::ofstream(script) << "#!/bin/sh\n"
                             "d=${0%/*}\n"
                             "echo \"$$ $*\" >> \"$d/starts\"\n"
                             "[ -e \"$d/end-at-once\" ] && exit 0\n"
                             "read _ <> \"$d/hold\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

struct Start {
    pid_t pid;
    std::string args;
};

std::vector<Start> starts()
{
    std::vector<Start> out;
    std::ifstream in(clientFolder() + "/starts");
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        out.push_back({static_cast<pid_t>(std::atoi(line.c_str())), space == std::string::npos ? "" : line.substr(space + 1)});
    }
    return out;
}

bool startsReach(size_t n)
{
    return pavo_test::eventually([&] { return starts().size() >= n; }, kWaitMs);
}

bool processGone(pid_t pid)
{
    return pavo_test::eventually([&] { return kill(pid, 0) != 0; }, kWaitMs);
}

// A supervisor on the step clock, its loop on a thread of the test, with
// the client started first as the updater's entry does.
struct Supervision {
    explicit Supervision(pavo_boot::CiaUpdateHandler* handler = nullptr, bool spawn = true,
                         pavo_rendering::IRenderingService* rendering = nullptr)
        : supervisor(handler, rendering, &clock)
    {
        supervisor.setProcessEnd(&recordEnd);
        supervisor.setLogToConsole(true);
        supervisor.setSpecificNetworkInterface("lo");
        if (spawn)
            supervisor.spawnApplication();
        loop = std::thread([this] { supervisor.start(false); });
    }
    ~Supervision()
    {
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
        const auto before = std::chrono::steady_clock::now();
        supervisor.finish();
        loop.join();
        // With the watchdog's notice already in, nothing is waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    }
    bool inState(int state)
    {
        return pavo_test::eventually([&] { return supervisor.state() == state; }, kWaitMs);
    }

    StepClock clock;
    BootIpcListener supervisor;
    std::thread loop;
};

void onBox(const std::function<void()>& body)
{
    layOutFlash();
    bootedFrom(0);
    setModel("Q600");
    putPartition("kz_boot_vars", blockBytes({1, 0, 0, 7, 2, 2}));
    installClient();
    gEnded = -1;
    inChild(body);
}

TEST(BootIpcListener, AHealthyClientMovesToRunningAndIsNeverRestarted)
{
    onBox([] {
        Peers peers;
        peers.healthy = true;
        Supervision s;
        ASSERT_TRUE(startsReach(1));
        EXPECT_EQ("-l -e lo", starts()[0].args);
        Peers::post(pavo_status::kIPCPavoAliveEvent);
        ASSERT_TRUE(s.inState(BootIpcListener::kClientRunning));
        for (int period = 1; period <= 4; ++period) {
            s.clock.step(60000);
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, period));
        }
        s.clock.step(60000);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, 5));
        EXPECT_EQ(5, peers.count(pavo_status::kIPCPingPavoEvent));   // one try each
        EXPECT_EQ(1u, starts().size());
        EXPECT_EQ(BootIpcListener::kClientRunning, s.supervisor.state());
    });
}

TEST(BootIpcListener, AHungClientIsPingedElevenTimesThenKilledAndRestartedFiveSecondsLater)
{
    onBox([] {
        Peers peers;
        Supervision s;
        ASSERT_TRUE(startsReach(1));
        const pid_t first = starts()[0].pid;

        s.clock.step(19999);
        s.clock.step(0);   // the pass goes on to its deadline
        EXPECT_EQ(0, peers.count(pavo_status::kIPCPingPavoEvent));
        s.clock.step(1);
        for (int ping = 1; ping <= 11; ++ping) {
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, ping));
            // Unrelated events do not answer a try.
            if (ping == 3) {
                Peers::post(pavo_status::kIPCServerSelectEvent, "uuid:1");
                ASSERT_TRUE(s.inState(BootIpcListener::kServerSelected));
            }
            s.clock.step(2000);
        }
        // The select moved the state, so this series ends without a recovery;
        // the next series in the new state finds the client still hung.
        EXPECT_EQ(11, peers.count(pavo_status::kIPCPingPavoEvent));
        s.clock.step(30000);
        for (int ping = 12; ping <= 22; ++ping) {
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, ping));
            s.clock.step(2000);
        }
        ASSERT_TRUE(processGone(first));   // SIGKILL, by its process id
        s.clock.step(4999);
        s.clock.step(0);
        EXPECT_EQ(1u, starts().size());
        s.clock.step(1);
        ASSERT_TRUE(startsReach(2));
        EXPECT_NE(first, starts()[1].pid);
        EXPECT_EQ("-l -e lo", starts()[1].args);
        ASSERT_TRUE(s.inState(BootIpcListener::kWaitingForClient));
        EXPECT_EQ(-1, gEnded.load());
    });
}

TEST(BootIpcListener, ThreeHangsInARowRebootTheBoxAfterThePause)
{
    onBox([] {
        Peers peers;
        Supervision s;
        for (int recovery = 1; recovery <= 3; ++recovery) {
            ASSERT_TRUE(startsReach(recovery));
            s.clock.step(20000);
            for (int ping = 1; ping <= 11; ++ping) {
                ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, (recovery - 1) * 11 + ping));
                s.clock.step(2000);
            }
            if (recovery < 3)
                s.clock.step(5000);
        }
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCWatchdogRebootEvent, 1));
        EXPECT_EQ(3u, starts().size());   // no restart after the third
        s.clock.step(119999);
        s.clock.step(0);
        EXPECT_EQ(-1, gEnded.load());
        s.clock.step(1);
        EXPECT_TRUE(pavo_test::eventually([] { return gEnded.load() == 0; }, kWaitMs));
    });
}

TEST(BootIpcListener, AUsbStickMeansSigabrtAndTheLongPauseOnlyWhenPresentAtTheFirstLook)
{
    onBox([] {
        std::filesystem::create_directories(root() + "/tmp");
        std::ofstream(root() + "/tmp/usb") << "";
        Peers peers;
        Supervision s;
        ASSERT_TRUE(startsReach(1));
        const pid_t first = starts()[0].pid;
        s.clock.step(20000);
        for (int ping = 1; ping <= 11; ++ping) {
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, ping));
            s.clock.step(2000);
        }
        ASSERT_TRUE(processGone(first));
        s.clock.step(5000);
        s.clock.step(0);
        EXPECT_EQ(1u, starts().size());   // the core is left time to be written
        s.clock.step(595000);
        ASSERT_TRUE(startsReach(2));
    });
}

TEST(BootIpcListener, NoPingWhileTheUpdateClientWorksAutonomouslyExceptInHibernation)
{
    layOutFlash();
    bootedFrom(0);
    setModel("Q600");
    putPartition("kz_boot_vars", blockBytes({1, 0, 0, 0, 0, 0}));
    installClient();
    inChild([] {
        // A control point that finds no server keeps the update client in
        // its autonomous search.
        class NoServers final : public pavo_rvu_cia_upnp::IRvuCiaUPnPControl
        {
        public:
            std::vector<pavo_rvu_cia_upnp::RvuServer> getRvuServers() override { return {}; }
            bool setServerSelection(pavo_rvu_cia_upnp::RvuServer*) override { return false; }
            pavo_rvu_cia_upnp::CheckImageOutputs checkImage(const pavo_rvu_cia_upnp::CheckImageInputs&) override
            {
                return {};
            }
            bool subscribeToClientImageManager(pavo_rvu_cia_upnp::ICiaUpdateHandler*) override { return true; }
            void unsubscribeClientImageManager() override {}
        };
        Tolvane::SmartPtr<NoServers> control(new NoServers);
        pavo_boot::UpdateTimes times;
        times.autonomousRecheckMs = 3600000;
        pavo_boot::CiaUpdateHandler handler(control, nullptr, false, times);
        StatusManager::getInstance(false)->postStatus(pavo_status::kSelectedServer,
                                                      pavo_boot::CiaUpdateHandler::kAutonomousSearch);
        ASSERT_TRUE(pavo_test::eventually([&] { return handler.isAutonomous(); }, kWaitMs));

        Peers peers;
        Supervision s(&handler);
        s.clock.step(20000);
        s.clock.step(20000);
        Peers::post(pavo_status::kIPCPavoAliveEvent);
        ASSERT_TRUE(s.inState(BootIpcListener::kClientRunning));
        s.clock.step(60000);
        s.clock.step(60000);
        s.clock.step(0);
        EXPECT_EQ(0, peers.count(pavo_status::kIPCPingPavoEvent));

        peers.healthy = true;
        Peers::post(pavo_status::kIPCEnterHibernationEvent);
        ASSERT_TRUE(s.inState(BootIpcListener::kHibernating));
        s.clock.step(300000);
        EXPECT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, 1));
    });
}

TEST(BootIpcListener, AnswersTheWatchdogAndClearsTheDownloadRecord)
{
    onBox([] {
        Peers peers;
        Supervision s;
        Peers::post(pavo_status::kIPCPingUpdaterEvent);
        EXPECT_TRUE(peers.waitFor(pavo_status::kIPCUpdaterAliveEvent, 1));

        auto record = [] {
            const std::vector<uint8_t> block = storedBlock();
            return std::vector<uint8_t>(block.begin() + 20, block.begin() + 32);
        };
        EXPECT_EQ((std::vector<uint8_t>{7, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}), record());
        Peers::post(pavo_status::kIPCClearDownloadCountEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kSoftwareDownloadCountClearedEvent, 1));
        EXPECT_EQ(std::vector<uint8_t>(12, 0), record());
        // The Supervision's end posts the watchdog's stop notice and checks
        // that finish() then returns at once.
    });
}

// The updater's stop arriving after the Spawn Thread has decided to start
// the client and before it has: the client is not started at all. The
// low-power request the client made just before is queued behind the
// start; it runs only once the Spawn Thread is free again, and then finds
// supervision finished and ends the process.
TEST(BootIpcListener, AFinishBetweenTheDecisionToStartAndTheStartStartsNoClient)
{
    onBox([] {
        Peers peers;
        Supervision s(nullptr, false);
        // The watchdog's notice is in, so that finish() has nothing to wait for.
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCWatchdogStoppingResponseEvent, 1));
        std::atomic<bool> finished{false};
        s.supervisor.setClientStartHook([&](BootIpcListener::ClientStartStep step) {
            if (step != BootIpcListener::kStartDecided)
                return;
            s.supervisor.finish();
            finished = true;
        });
        s.supervisor.spawnApplication();
        s.supervisor.enterLowPowerMode();
        ASSERT_TRUE(pavo_test::eventually([&] { return finished.load(); }, kWaitMs));
        EXPECT_TRUE(pavo_test::eventually([] { return gEnded.load() == 0; }, kWaitMs));
        EXPECT_TRUE(starts().empty());
        EXPECT_EQ(-1, s.supervisor.clientPid());
    });
}

// Low power begins once the client has asked for it and has ended; the
// wake-key listener is then in place on the standby set.
void enterLowPower(Peers& peers, Supervision& s, StandbyRendering& rendering)
{
    Peers::post(pavo_status::kIPCEnterLowPowerEvent);
    ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 1));
    ASSERT_TRUE(s.inState(BootIpcListener::kLowPower));
    ASSERT_TRUE(rendering.set.waitForListener());
}

bool fileGone(const std::string& path)
{
    return pavo_test::eventually([&] { return access(path.c_str(), F_OK) != 0; }, kWaitMs);
}

TEST(BootIpcListener, EnterStandbyInLowPowerRestartsWithOneTouchStandbyOnce)
{
    onBox([] {
        std::ofstream(clientFolder() + "/end-at-once") << "";
        Peers peers;
        StandbyRendering rendering;
        Supervision s(nullptr, false, &rendering);
        // Outside low power it has no effect.
        Peers::post(pavo_status::kEnterStandbyEvent);
        enterLowPower(peers, s, rendering);

        // Low power never pings, in ten minutes on the clock.
        for (int step = 0; step < 120; ++step)
            s.clock.step(5000);
        EXPECT_EQ(0, peers.count(pavo_status::kIPCPingPavoEvent));
        EXPECT_TRUE(starts().empty());

        Peers::post(pavo_status::kEnterStandbyEvent);
        ASSERT_TRUE(startsReach(1));
        EXPECT_EQ("-l -e lo --one-touch-standby", starts()[0].args);
        EXPECT_TRUE(fileGone(s.supervisor.standbyFile()));
        s.supervisor.spawnApplication();
        ASSERT_TRUE(startsReach(2));
        EXPECT_EQ("-l -e lo", starts()[1].args);
        std::lock_guard<std::mutex> hold(rendering.set.lock);
        EXPECT_EQ(1, rendering.set.closed);
        EXPECT_EQ(nullptr, rendering.set.listener);
        EXPECT_TRUE(rendering.set.leds[1]);
    });
}

// A wake key that reached the client on its way down: the client asks for
// low power and then to leave it, and only then ends. The period that begins
// once the client has ended takes that wish without a key and starts the
// client again, once; the next standby is not ended by it and waits for a
// key of its own.
TEST(BootIpcListener, AWakeFromTheClientOnItsWayDownStartsItAgainOnceItHasEnded)
{
    onBox([] {
        Peers peers;
        StandbyRendering rendering;
        Supervision s(nullptr, true, &rendering);
        ASSERT_TRUE(startsReach(1));
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 1));
        Peers::post(pavo_status::kIPCCommandExitLowPowerEvent);
        // Events are handled in order: once this is answered, both are.
        Peers::post(pavo_status::kIPCPingUpdaterEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCUpdaterAliveEvent, 1));
        {
            std::lock_guard<std::mutex> hold(rendering.set.lock);
            EXPECT_EQ(0, rendering.set.opened);   // the client still runs
        }
        ASSERT_EQ(0, kill(starts()[0].pid, SIGTERM));

        ASSERT_TRUE(startsReach(2));
        EXPECT_EQ("-l -e lo", starts()[1].args);
        EXPECT_NE(BootIpcListener::kLowPower, s.supervisor.state());
        {
            std::lock_guard<std::mutex> hold(rendering.set.lock);
            EXPECT_EQ(1, rendering.set.opened);
            EXPECT_EQ(1, rendering.set.closed);
            EXPECT_EQ(nullptr, rendering.set.listener);
        }
        EXPECT_TRUE(fileGone(s.supervisor.standbyFile()));

        // Down again: this period waits for its own key.
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 2));
        ASSERT_EQ(0, kill(starts()[1].pid, SIGTERM));
        ASSERT_TRUE(rendering.set.waitForListener());
        EXPECT_EQ(2u, starts().size());
        EXPECT_TRUE(rendering.set.press(1033));
        ASSERT_TRUE(startsReach(3));
        std::lock_guard<std::mutex> hold(rendering.set.lock);
        EXPECT_EQ(2, rendering.set.opened);
    });
}

// The updater's stop arriving while a wake key ends the period, after the
// period decided to start the client and before it has: supervision stays
// finished, so its loop ends, and the period ends the process instead.
TEST(BootIpcListener, AFinishWhileAWakeKeyEndsThePeriodStaysFinished)
{
    onBox([] {
        Peers peers;
        StandbyRendering rendering;
        Supervision s(nullptr, false, &rendering);
        // The watchdog's notice is in, so that finish() has nothing to wait for.
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCWatchdogStoppingResponseEvent, 1));
        std::atomic<bool> finished{false};
        std::atomic<bool> startDecided{false};
        rendering.set.onClose = [&] {
            s.supervisor.finish();
            finished = true;
        };
        s.supervisor.setClientStartHook([&](BootIpcListener::ClientStartStep step) {
            if (step == BootIpcListener::kStartDecided)
                startDecided = true;
        });
        enterLowPower(peers, s, rendering);

        EXPECT_TRUE(rendering.set.press(1033));
        ASSERT_TRUE(pavo_test::eventually([&] { return gEnded.load() == 0 || startDecided.load(); }, kWaitMs));
        EXPECT_TRUE(finished.load());
        EXPECT_FALSE(startDecided.load());
        EXPECT_EQ(0, gEnded.load());
        EXPECT_EQ(BootIpcListener::kFinished, s.supervisor.state());
        EXPECT_TRUE(starts().empty());
    });
}

// Ends the supervisor on a thread of its own within the bound. A low-power
// period it left begun holds its end while it waits for a wake; that is a
// failure, and an exit from low power then lets the test end in order.
void endWithinBound(std::unique_ptr<Supervision>& s)
{
    std::atomic<bool> ended{false};
    std::thread end([&] {
        s.reset();
        ended = true;
    });
    if (!pavo_test::eventually([&] { return ended.load(); }, kWaitMs)) {
        ADD_FAILURE() << "the supervisor's end waits for a low-power period";
        Peers::post(pavo_status::kIPCCommandExitLowPowerEvent);
    }
    end.join();
}

// What the client, the update client or the updater's entry still does after
// the updater's stop: supervision stays finished, no low-power period
// begins, and the supervisor ends at once.
TEST(BootIpcListener, WhatComesAfterTheFinishLeavesItFinishedAndBeginsNothing)
{
    struct Case {
        const char* what;
        std::function<void(BootIpcListener&)> send;
    };
    const Case cases[] = {
        {"enter low power", [](BootIpcListener&) { Peers::post(pavo_status::kIPCEnterLowPowerEvent); }},
        {"server select", [](BootIpcListener&) { Peers::post(pavo_status::kIPCServerSelectEvent, "uuid:1"); }},
        {"server disconnect", [](BootIpcListener&) { Peers::post(pavo_status::kIPCServerDisconnectEvent); }},
        {"enter hibernation", [](BootIpcListener&) { Peers::post(pavo_status::kIPCEnterHibernationEvent); }},
        {"exit hibernation", [](BootIpcListener&) { Peers::post(pavo_status::kIPCExitHibernationEvent); }},
        {"update found in standby", [](BootIpcListener& b) { b.wakeFromStandbyForSoftwareDownload(); }},
        {"start in low power",
         [](BootIpcListener& b) {
             std::atomic<bool> returned{false};
             std::thread again([&] {
                 b.start(true);
                 returned = true;
             });
             EXPECT_TRUE(pavo_test::eventually([&] { return returned.load(); }, kWaitMs))
                 << "start() supervises after the finish";
             if (!returned)
                 b.finish();   // lets the loop end, so that the test ends in order
             again.join();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onBox([&c] {
            Peers peers;
            auto s = std::make_unique<Supervision>(nullptr, false);
            // The watchdog's notice is in, so that finish() has nothing to wait for.
            Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCWatchdogStoppingResponseEvent, 1));
            s->supervisor.finish();
            ASSERT_TRUE(s->inState(BootIpcListener::kFinished));

            c.send(s->supervisor);
            // Events are handled in order: once this is answered, the one
            // sent above has been handled.
            Peers::post(pavo_status::kIPCPingUpdaterEvent);
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCUpdaterAliveEvent, 1));
            EXPECT_EQ(BootIpcListener::kFinished, s->supervisor.state());

            endWithinBound(s);
            EXPECT_EQ(-1, gEnded.load());   // no period ran to its end either
            EXPECT_TRUE(starts().empty());
        });
    }
}

struct RemoteCase {
    const char* remoteType;
    const char* receiverCode;
    std::vector<uint32_t> filters;
};

// The wake-key filter follows the remote the client recorded; the standby
// file keeps both for a box that powers on into standby.
TEST(BootIpcListener, LowPowerFiltersOnTheReceiverCodeOfAnIrRemoteAndWakesOnAWakeKey)
{
    const RemoteCase cases[] = {
        {"IR", "0x1C", {0x1C}},
        {"RF", "0x1C", {}},
        {"IR", "0xFF", {}},
    };
    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(std::string(c.remoteType) + " " + c.receiverCode);
        onBox([&c] {
            std::ofstream(clientFolder() + "/end-at-once") << "";
            Peers peers;
            StandbyRendering rendering;
            Supervision s(nullptr, false, &rendering);
            StatusManager::getInstance(false)->postStatus(pavo_settings::kRCSIRRFSetupOption, c.remoteType);
            StatusManager::getInstance(false)->postStatus(pavo_settings::kRCSMultiBoxReceiverCode, c.receiverCode);
            enterLowPower(peers, s, rendering);

            std::ifstream in(s.supervisor.standbyFile());
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_NE(std::string::npos, text.str().find(std::string("remoteTypeKey=") + c.remoteType));
            EXPECT_NE(std::string::npos, text.str().find(std::string("receiverCodeKey=") + c.receiverCode));
            {
                std::lock_guard<std::mutex> hold(rendering.set.lock);
                EXPECT_EQ(c.filters, rendering.set.filters);
                EXPECT_EQ(c.remoteType, rendering.set.remoteType);
                for (int led : {1, 2, 3})
                    EXPECT_FALSE(rendering.set.leds.at(led)) << led;
            }

            EXPECT_FALSE(rendering.set.press(1022));   // not a wake key: left to others
            EXPECT_TRUE(starts().empty());
            EXPECT_TRUE(rendering.set.press(1033));
            ASSERT_TRUE(startsReach(1));
            EXPECT_EQ("-l -e lo", starts()[0].args);
            EXPECT_TRUE(fileGone(s.supervisor.standbyFile()));
        });
    }
}

// A box powered on into standby takes the remote from the standby file and
// keeps the file while an update found in standby takes over.
TEST(BootIpcListener, AnUpdateFoundInStandbyEndsThePeriodWithoutTheClient)
{
    onBox([] {
        Peers peers;
        StandbyRendering rendering;
        Supervision s(nullptr, false, &rendering);
        std::ofstream(s.supervisor.standbyFile()) << "";
        NameValuePairs("remoteTypeKey=IR;receiverCodeKey=0x2A;", ';', '=', false)
            .dumpToFile(s.supervisor.standbyFile().c_str(), ';', '=');
        enterLowPower(peers, s, rendering);
        {
            std::lock_guard<std::mutex> hold(rendering.set.lock);
            EXPECT_EQ(std::vector<uint32_t>{0x2A}, rendering.set.filters);
        }
        s.supervisor.wakeFromStandbyForSoftwareDownload();
        ASSERT_TRUE(pavo_test::eventually([&] { return gEnded == 0; }, kWaitMs));   // no update runs here
        EXPECT_TRUE(starts().empty());
        EXPECT_EQ(0, access(s.supervisor.standbyFile().c_str(), F_OK));
        std::lock_guard<std::mutex> hold(rendering.set.lock);
        EXPECT_EQ(1, rendering.set.closed);
    });
}

// The chip's power files with a regular state file: a sleep returns at once,
// and the wake-up count says what woke the box.
void wakeTimerSays(int count)
{
    const std::string timer = root() + "/sys/bus/platform/drivers/brcm-waketimer/brcmstb-waketimer.0/";
    std::filesystem::create_directories(timer + "power");
    std::filesystem::create_directories(root() + "/sys/power");
    std::ofstream(root() + "/sys/power/state") << "";
    std::ofstream(timer + "timeout") << "0\n";
    std::ofstream(timer + "power/wakeup") << "enabled\n";
    std::ofstream(timer + "power/wakeup_count") << count << "\n";
}

TEST(BootIpcListener, PassiveStandbyChecksForAnImageOnATimerWakeAndSleepsAgain)
{
    onBox([] {
        setModel("Q610");
        wakeTimerSays(1);
        std::ofstream(clientFolder() + "/end-at-once") << "";
        Peers peers;
        StandbyRendering rendering;
        // The next period follows at once: the timer has not fired for it.
        rendering.set.onClose = [] { wakeTimerSays(0); };
        Supervision s(nullptr, false, &rendering);
        s.supervisor.setHWLowPowerEnable(true);
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(s.inState(BootIpcListener::kLowPower));
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStopWatchdogEvent, 1));
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);

        // The timer woke it: one check (no update client here), then the
        // watchdog runs again and the next period stops it once more.
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStartWatchdogEvent, 1));
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStopWatchdogEvent, 2));
        EXPECT_TRUE(starts().empty());
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
        ASSERT_TRUE(rendering.set.waitForListener());
        EXPECT_TRUE(rendering.set.press(1022));   // the S2 listener swallows every key
        EXPECT_TRUE(rendering.set.press(1033));
        ASSERT_TRUE(startsReach(1));
        EXPECT_TRUE(peers.waitFor(pavo_status::kIPCStartWatchdogEvent, 2));
        std::lock_guard<std::mutex> hold(rendering.set.lock);
        EXPECT_EQ(2, rendering.set.closed);
        EXPECT_EQ((std::vector<uint32_t>{2, 0, 2, 0}), rendering.set.powerModes);
    });
}

// A wake key the dispatcher is handing over just as the image check ends a
// timer wake's period: the period still closes, the next sleep begins, and
// the dispatcher goes on delivering keys.
TEST(BootIpcListener, AWakeKeyInFlightAsTheImageCheckEndsAPeriodStopsNothing)
{
    onBox([] {
        setModel("Q610");
        wakeTimerSays(1);
        std::ofstream(clientFolder() + "/end-at-once") << "";
        Peers peers;
        StandbyRendering rendering;
        std::thread key;
        std::atomic<bool> keyDone{false};
        rendering.set.onPowerOn = [&] {
            key = std::thread([&] {
                rendering.set.press(1033);
                keyDone = true;
            });
            // Under way once it holds the dispatcher's lock.
            ASSERT_TRUE(rendering.set.waitForDeliveries(1));
        };
        // The next period follows at once: the timer has not fired for it.
        rendering.set.onClose = [] { wakeTimerSays(0); };
        Supervision s(nullptr, false, &rendering);
        s.supervisor.setHWLowPowerEnable(true);
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(s.inState(BootIpcListener::kLowPower));
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStopWatchdogEvent, 1));
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);

        if (!pavo_test::eventually([&] { return keyDone.load(); }, kWaitMs)) {
            // The key thread and the supervisor wait on each other: nothing
            // can end this process in order any more.
            ADD_FAILURE() << "the key in flight was never delivered";
            fflush(stdout);
            _exit(1);
        }
        key.join();
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStartWatchdogEvent, 1));
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStopWatchdogEvent, 2));
        EXPECT_TRUE(starts().empty());
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
        ASSERT_TRUE(rendering.set.waitForListener());
        EXPECT_TRUE(rendering.set.press(1033));
        ASSERT_TRUE(startsReach(1));
        EXPECT_TRUE(peers.waitFor(pavo_status::kIPCStartWatchdogEvent, 2));
    });
}

// The updater's stop while passive standby waits for the watchdog to stop:
// the period has let the main mutex go there, so the finish wakes nobody.
// The period still sees it after the sleep and ends instead of waiting for
// a key.
TEST(BootIpcListener, AFinishWhilePassiveStandbyWaitsForTheWatchdogEndsThePeriod)
{
    onBox([] {
        setModel("Q610");
        wakeTimerSays(0);
        Peers peers;
        StandbyRendering rendering;
        // No supervision loop: the period's waits are the only ones on the
        // clock, so each step lands on the one meant.
        StepClock clock;
        BootIpcListener supervisor(nullptr, &rendering, &clock);
        supervisor.setProcessEnd(&recordEnd);
        supervisor.setHWLowPowerEnable(true);
        // The updater's notice is in before the period begins, so that
        // finish() waits for nothing and the period's own wait for the
        // watchdog runs to its end on the clock.
        Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCWatchdogStoppingResponseEvent, 1));
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 1));
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStopWatchdogEvent, 1));
        supervisor.finish();
        clock.step(4000);   // the watchdog never answers

        if (!pavo_test::eventually([] { return gEnded.load() == 0; }, kWaitMs)) {
            ADD_FAILURE() << "the period waits for a key after the finish";
            Peers::post(pavo_status::kIPCCommandExitLowPowerEvent);   // so that the test ends in order
            ASSERT_TRUE(pavo_test::eventually([] { return gEnded.load() == 0; }, kWaitMs));
        }
        EXPECT_TRUE(peers.waitFor(pavo_status::kIPCStartWatchdogEvent, 1));
        EXPECT_TRUE(starts().empty());
        std::lock_guard<std::mutex> hold(rendering.set.lock);
        EXPECT_EQ(1, rendering.set.closed);
        EXPECT_EQ((std::vector<uint32_t>{2, 0}), rendering.set.powerModes);
    });
}

// What ends a low-power period may come while the period has the main mutex
// let go: while it opens the standby devices, and in passive standby's wait
// for the watchdog to stop. It is kept, and the period ends as soon as it
// would have waited, not at the next key.
TEST(BootIpcListener, AWakeWhileThePeriodLetsTheMutexGoEndsThePeriod)
{
    struct Case {
        const char* what;
        bool passiveStandby;
        std::function<void(BootIpcListener&)> wake;
        bool startsTheClient;
    };
    const auto exitLowPower = [](BootIpcListener&) { Peers::post(pavo_status::kIPCCommandExitLowPowerEvent); };
    const auto exitStandby = [](BootIpcListener&) { Peers::post(pavo_status::kExitStandbyEvent); };
    // On the update client's thread, as the update does it: the call returns
    // only once the period has closed the standby devices.
    std::thread update;
    const auto updateFound = [&update](BootIpcListener& b) {
        update = std::thread([&b] { b.wakeFromStandbyForSoftwareDownload(); });
        ASSERT_TRUE(pavo_test::eventually([&b] { return b.state() == BootIpcListener::kWokenForDownload; },
                                          kWaitMs));
    };
    const Case cases[] = {
        {"exit low power while the standby devices open", false, exitLowPower, true},
        {"exit standby while the standby devices open", false, exitStandby, true},
        {"exit low power while the watchdog stops", true, exitLowPower, true},
        {"exit standby while the watchdog stops", true, exitStandby, true},
        {"an update found while the watchdog stops", true, updateFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onBox([&c, &update] {
            if (c.passiveStandby) {
                setModel("Q610");
                wakeTimerSays(0);
            }
            std::ofstream(clientFolder() + "/end-at-once") << "";
            Peers peers;
            StandbyRendering rendering;
            // No supervision loop: the period's waits are the only ones on
            // the clock.
            StepClock clock;
            BootIpcListener supervisor(nullptr, &rendering, &clock);
            supervisor.setProcessEnd(&recordEnd);
            supervisor.setHWLowPowerEnable(c.passiveStandby);
            const auto wake = [&] {
                c.wake(supervisor);
                // Events are handled in order: once this is answered, the
                // wake has been handled.
                Peers::post(pavo_status::kIPCPingUpdaterEvent);
                ASSERT_TRUE(peers.waitFor(pavo_status::kIPCUpdaterAliveEvent, 1));
            };
            if (!c.passiveStandby)
                rendering.set.onOpen = wake;
            Peers::post(pavo_status::kIPCEnterLowPowerEvent);
            ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 1));
            if (c.passiveStandby) {
                ASSERT_TRUE(peers.waitFor(pavo_status::kIPCStopWatchdogEvent, 1));
                wake();
                Peers::post(pavo_status::kIPCWatchdogStoppingEvent);
            }

            const auto ended = [&] { return c.startsTheClient ? !starts().empty() : gEnded.load() == 0; };
            if (!pavo_test::eventually(ended, kWaitMs)) {
                ADD_FAILURE() << "the period waits for a key";
                ASSERT_TRUE(rendering.set.waitForListener());
                rendering.set.press(1033);   // so that the test ends in order
                ASSERT_TRUE(pavo_test::eventually(ended, kWaitMs));
            }
            EXPECT_EQ(c.startsTheClient, !starts().empty());
            if (update.joinable())
                update.join();
            std::lock_guard<std::mutex> hold(rendering.set.lock);
            EXPECT_EQ(1, rendering.set.closed);
        });
    }
}

// An update found while a low-power period opens the standby devices: the
// update opens the client's devices for its screen once the callback
// returns, and the rendering service refuses them while the standby's are
// open. The callback comes while the period is inside the open, which lasts
// until the callback has returned or is about to wait; it returns once the
// period has closed the standby devices.
TEST(BootIpcListener, AnUpdateFoundWhileTheStandbyDevicesOpenReturnsOnceTheyAreClosed)
{
    onBox([] {
        std::ofstream(clientFolder() + "/end-at-once") << "";
        Peers peers;
        StandbyRendering rendering;
        StepClock clock;
        BootIpcListener supervisor(nullptr, &rendering, &clock);
        supervisor.setProcessEnd(&recordEnd);
        std::mutex lock;
        std::condition_variable changed;
        bool waiting = false;
        bool returned = false;
        int closedOnReturn = -1;
        supervisor.setStandbyCloseWaitHook([&] {
            std::lock_guard<std::mutex> hold(lock);
            waiting = true;
            changed.notify_all();
        });
        std::thread update;
        rendering.set.onOpen = [&] {
            update = std::thread([&] {
                supervisor.wakeFromStandbyForSoftwareDownload();
                int closed;
                {
                    std::lock_guard<std::mutex> hold(rendering.set.lock);
                    closed = rendering.set.closed;
                }
                std::lock_guard<std::mutex> hold(lock);
                returned = true;
                closedOnReturn = closed;
                changed.notify_all();
            });
            std::unique_lock<std::mutex> hold(lock);
            EXPECT_TRUE(
                changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return waiting || returned; }));
        };
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 1));
        ASSERT_TRUE(pavo_test::eventually([&] { return gEnded == 0; }, kWaitMs));   // no update runs here
        ASSERT_TRUE(update.joinable());
        update.join();
        EXPECT_EQ(1, closedOnReturn);
        EXPECT_TRUE(starts().empty());
        supervisor.setStandbyCloseWaitHook(nullptr);
    });
}

std::atomic<int> gUpdateEnded{-1};
void recordUpdateEnd(int status)
{
    gUpdateEnded = status;
}

// An update meets a start of the client: after a wake key ended a low-power
// period, or after a hung client was killed and is restarted. An update that
// comes first refuses the start; a start that comes first has its client
// running before the update stops the client by its name, so the update
// finds it. Either way no client runs beside the update. The update runs
// whole (in test mode) on a thread of its own; the start goes on once the
// update has finished or waits for the start or for the standby devices.
TEST(BootIpcListener, AnUpdateMeetingAStartOfTheClientRunsWithoutIt)
{
    constexpr int kNoStep = -1;
    constexpr int kAnyState = -1;
    struct Case {
        const char* what;
        bool recovery;                                // else a wake key ends a low-power period
        std::function<void()> StandbySet::*moment;   // the period's own moment, or null
        int step;                                     // the start's step, or kNoStep
        bool clientStarts;                            // the start came first and its client ran
        int state;                                    // the supervisor's state after, or kAnyState
        bool runnable = true;                         // false: the client's exec fails
    };
    const Case cases[] = {
        // Found through the period's callback, which waits for the close.
        {"wake: found while the chip powers on", false, &StandbySet::onPowerOn, kNoStep, false,
         BootIpcListener::kWokenForDownload},
        {"wake: found while the standby devices close", false, &StandbySet::onClose, kNoStep, false,
         BootIpcListener::kWokenForDownload},
        {"wake: after the callback is cleared", false, nullptr, BootIpcListener::kUpdateCallbackCleared, false,
         kAnyState},
        {"wake: after the start is decided", false, nullptr, BootIpcListener::kStartDecided, false, kAnyState},
        {"wake: just before the fork", false, nullptr, BootIpcListener::kBeforeFork, true, kAnyState},
        {"wake: between fork and exec", false, nullptr, BootIpcListener::kForked, true, kAnyState},
        {"wake: between fork and a failing exec", false, nullptr, BootIpcListener::kForked, false, kAnyState,
         false},
        // The recovery's own look keeps the loop in the recovery state.
        {"recovery: in the pause after the kill", true, nullptr, kNoStep, false, BootIpcListener::kRecovering},
        {"recovery: after the start is decided", true, nullptr, BootIpcListener::kStartDecided, false, kAnyState},
        {"recovery: just before the fork", true, nullptr, BootIpcListener::kBeforeFork, true, kAnyState},
        {"recovery: between fork and exec", true, nullptr, BootIpcListener::kForked, true, kAnyState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onBox([&c] {
            // The update stops only the clients of its own box.
            setenv("PAVO_BOX_ROOT", root().c_str(), 1);
            pavo_test::LogCapture log;
            pavo_boot::UpdateTimes times;
            times.killPauseMs = 1;
            times.testModeStepMs = 1;
            times.successRebootPauseMs = 1;
            times.ledPeriodMs = 5;
            pavo_boot::CiaUpdateHandler handler(nullptr, nullptr, true, times);
            handler.setProcessEnd(&recordUpdateEnd);
            gUpdateEnded = -1;
            Peers peers;
            StandbyRendering rendering;
            // Before the supervisor, whose hooks use them until it ends.
            std::thread update;
            // A failed step leaves the update's thread behind: it is joined
            // before the handler goes.
            struct Joined {
                std::thread& thread;
                ~Joined()
                {
                    if (thread.joinable())
                        thread.join();
                }
            } joined{update};
            std::atomic<bool> armed{!c.recovery};   // a recovery's start only, not the first one
            std::atomic<bool> forced{false};
            std::atomic<bool> metDecided{false};   // the start the update meets has its command line
            std::atomic<bool> updateWaits{false};
            std::atomic<bool> runningAtItsEnd{false};   // the met start ended with its client findable
            const auto forceUpdate = [&] {
                forced = true;
                update = std::thread(
                    [&] { handler.performUpdate(Tolvane::URI("http://192.168.1.20:8200/image.bin")); });
                ASSERT_TRUE(pavo_test::eventually([&] { return updateWaits.load() || gUpdateEnded.load() == 0; },
                                                  kWaitMs));
            };
            handler.clientStarts().setUpdateWaitHook([&] { updateWaits = true; });
            Supervision s(&handler, false, &rendering);
            s.supervisor.setStandbyCloseWaitHook([&] { updateWaits = true; });
            // The update is let through only now: its kill must find the
            // client by the name and box it looks for.
            handler.clientStarts().setStartEndHook([&] {
                if (forced)
                    runningAtItsEnd = pavo_boot::BoxProcesses::runsAs(s.supervisor.clientPid(), "pavo");
            });
            s.supervisor.setClientStartHook([&](BootIpcListener::ClientStartStep step) {
                if (!armed)
                    return;
                if (step == BootIpcListener::kStartDecided)
                    metDecided = true;
                if (step == c.step && !forced)
                    forceUpdate();
            });
            if (c.moment)
                rendering.set.*c.moment = forceUpdate;

            if (!c.runnable)
                std::filesystem::permissions(clientFolder() + "/pavo", std::filesystem::perms::owner_read);
            size_t startsBefore = 0;
            if (c.recovery) {
                s.supervisor.spawnApplication();
                ASSERT_TRUE(startsReach(1));
                startsBefore = 1;
                const pid_t hung = starts()[0].pid;
                s.clock.step(20000);
                for (int ping = 1; ping <= 11; ++ping) {
                    ASSERT_TRUE(peers.waitFor(pavo_status::kIPCPingPavoEvent, ping));
                    s.clock.step(2000);
                }
                ASSERT_TRUE(processGone(hung));
                armed = true;
                if (c.step == kNoStep)
                    forceUpdate();
                s.clock.step(5000);
                s.clock.step(1);   // the loop waits again: the recovery is over
            } else {
                s.supervisor.setHWLowPowerEnable(c.moment == &StandbySet::onPowerOn);
                enterLowPower(peers, s, rendering);
                EXPECT_TRUE(rendering.set.press(1033));
            }
            if (!pavo_test::eventually([] { return gUpdateEnded.load() == 0; }, kWaitMs)) {
                // The update waits for a start that never ends: nothing can
                // end this process in order any more.
                ADD_FAILURE() << "the update never got past the client's start";
                fflush(stdout);
                _exit(1);
            }
            ASSERT_TRUE(update.joinable());
            update.join();

            // A start queued now runs once the start the update met is over,
            // client and all; the update refuses it too. Its interface is
            // set only once the start the update met has its command line.
            if (c.step != kNoStep) {
                ASSERT_TRUE(pavo_test::eventually([&] { return metDecided.load(); }, kWaitMs));
            }
            s.supervisor.setSpecificNetworkInterface("probe");
            s.supervisor.spawnApplication();
            // Its command line shows in the refusal, or as it starts.
            ASSERT_TRUE(pavo_test::eventually([&] { return log.contains("-e probe]"); }, kWaitMs))
                << "a client runs beside the update";
            EXPECT_TRUE(log.contains("-e probe] is not started")) << "a client starts after the update began";
            // The update's kill found the client that started first.
            EXPECT_EQ(c.clientStarts, runningAtItsEnd.load());
            EXPECT_EQ(c.clientStarts, log.contains("Stopped pavo (process "));
            std::vector<Start> met = starts();
            met.erase(std::remove_if(met.begin(), met.end(), [](const Start& x) { return x.args == "-l -e probe"; }),
                      met.end());
            if (!c.clientStarts) {
                EXPECT_EQ(startsBefore, met.size());
            }
            for (const Start& start : met)
                EXPECT_TRUE(processGone(start.pid)) << "process " << start.pid;
            if (c.state != kAnyState) {
                EXPECT_EQ(c.state, s.supervisor.state());
            }
        });
    }
}

TEST(BootIpcListener, AnInterfaceNameThatIsNotANameIsRefused)
{
    onBox([] {
        std::ofstream(clientFolder() + "/end-at-once") << "";
        StepClock clock;
        BootIpcListener supervisor(nullptr, nullptr, &clock);
        supervisor.setSpecificNetworkInterface("eth0");
        supervisor.setSpecificNetworkInterface("");
        supervisor.setSpecificNetworkInterface("lo; reboot");
        supervisor.setSpecificNetworkInterface("$(id)");
        supervisor.spawnApplication();
        ASSERT_TRUE(startsReach(1));
        EXPECT_EQ("-e eth0", starts()[0].args);
    });
}

} // namespace
