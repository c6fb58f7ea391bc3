// The boot supervisor on a clock that only moves when the test steps it,
// with the process's own status manager and a client application that is a
// small script: it records each start and then sleeps until it is killed.
// The test plays the client's side of the pings and the other processes'
// events. Each test runs in a child of its own (see FlashBox.h), so the boot
// variables and the supervisor's threads are fresh.

#include "FlashBox.h"

#include "AppCrashData.h"
#include "BootIpcListener.h"
#include "CiaUpdateHandler.h"
#include "ImageManager.h"
#include "SupervisorClock.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "pavotest/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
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
    void step(uint64_t ms)
    {
        std::vector<Waiter> woken;
        {
            std::unique_lock<std::mutex> lock(mLock);
            auto waiting = [&] {
                for (const Waiter& w : mWaiters)
                    if (w.deadline >= mNow + ms)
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
// process id and arguments, then sleeps (or ends at once when told).
void installClient()
{
    std::error_code ignored;
    std::filesystem::remove_all(clientFolder(), ignored);
    std::filesystem::remove(root() + "/tmp/usb", ignored);
    std::filesystem::create_directories(clientFolder());
    std::filesystem::create_directories(root() + "/opt/pavo/share");   // the client is found through it
    const std::string script = clientFolder() + "/pavo";
    std::ofstream(script) << "#!/bin/sh\n"
                             "d=$(dirname \"$0\")\n"
                             "echo \"$$ $*\" >> \"$d/starts\"\n"
                             "[ -e \"$d/end-at-once\" ] && exit 0\n"
                             "exec sleep 100000\n";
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
    explicit Supervision(pavo_boot::CiaUpdateHandler* handler = nullptr, bool spawn = true)
        : supervisor(handler, nullptr, &clock)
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

TEST(BootIpcListener, EnterStandbyInLowPowerAddsOneTouchStandbyToTheNextStartOnly)
{
    onBox([] {
        std::ofstream(clientFolder() + "/end-at-once") << "";
        Peers peers;
        Supervision s(nullptr, false);
        // Outside low power it has no effect.
        Peers::post(pavo_status::kEnterStandbyEvent);
        Peers::post(pavo_status::kIPCEnterLowPowerEvent);
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCEnterLowPowerResponseEvent, 1));
        ASSERT_TRUE(s.inState(BootIpcListener::kLowPower));
        s.supervisor.spawnApplication();
        ASSERT_TRUE(startsReach(1));
        EXPECT_EQ("-l -e lo", starts()[0].args);

        Peers::post(pavo_status::kEnterStandbyEvent);
        Peers::post(pavo_status::kIPCPingUpdaterEvent);   // delivered after it
        ASSERT_TRUE(peers.waitFor(pavo_status::kIPCUpdaterAliveEvent, 1));
        s.supervisor.spawnApplication();
        s.supervisor.spawnApplication();
        ASSERT_TRUE(startsReach(3));
        EXPECT_EQ("-l -e lo --one-touch-standby", starts()[1].args);
        EXPECT_EQ("-l -e lo", starts()[2].args);

        // Low power never pings.
        s.clock.step(300000);
        s.clock.step(300000);
        s.clock.step(0);
        EXPECT_EQ(0, peers.count(pavo_status::kIPCPingPavoEvent));
    });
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
