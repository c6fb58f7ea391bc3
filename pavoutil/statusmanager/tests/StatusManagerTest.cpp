#include "StatusManager.h"
#include "StatusManagerStub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kz/DispatcherTestHooks.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "pavotest/Gate.h"

namespace {

using pavo_test::Gate;

constexpr std::chrono::seconds kLongWait(10);

std::string text(const StatusMap& values)
{
    std::string out;
    for (const auto& entry : values)
        out += (out.empty() ? "" : ",") + entry.first + "=" + entry.second;
    return "{" + out + "}";
}

// A listener with a thread of its own. It records every callback and whether
// the callback arrived on that thread.
class Listener final : public IStatusUpdateListener
{
public:
    explicit Listener(const char* name) : mThread(name) {}
    ~Listener() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override { record("status " + text(values)); }
    void notifyEventPosted(std::string name, std::string value) override
    {
        record("event " + name + "=" + value);
    }

    Tolvane::EventThread* dispatcher() { return &mThread; }

    // True once at least n callbacks have arrived.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kLongWait, [&] { return mCalls.size() >= n; });
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }
    // Returns once every callback queued before has run.
    void flush() { (new Tolvane::SyncEventAgent0<Listener>(this, &Listener::nothing))->send(&mThread); }

    // Holds the listener's thread until open() (so callbacks queue up). The
    // hold is no callback of the listener's: unregistering does not wait for it.
    void park()
    {
        (new Tolvane::AsyncEventAgent0<Holder>(&mHolder, &Holder::run))->send(&mThread);
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, kLongWait, [&] { return mParked; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

    bool wrongThread = false;

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mThread.isThreadCurrent())
            wrongThread = true;
        mCalls.push_back(call);
        mChanged.notify_all();
    }
    void nothing() {}
    void parked()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mParked = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kLongWait, [&] { return mOpen; });
    }

    struct Holder {
        Listener* listener;
        void run() { listener->parked(); }
    };

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
    bool mParked = false;
    bool mOpen = false;
    Holder mHolder{this};
    Tolvane::EventThread mThread;   // last: stopped before the rest goes
};

// The in-process manager, with the parts subclasses use made reachable.
class InProcessManager final : public StatusManager
{
public:
    using StatusManager::clearInfo;
    using StatusManager::dispatcher;
    using StatusManager::handleEventUpdate;
    using StatusManager::handleStatusUpdate;
};

// Collects the log lines printed while it lives.
class LogLines
{
public:
    LogLines() { logging_set_sink(&LogLines::sink, this); }
    ~LogLines() { logging_set_sink(nullptr, nullptr); }
    bool contains(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const std::string& line : mLines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        LogLines* self = static_cast<LogLines*>(context);
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mLines.push_back(message);
    }
    std::mutex mLock;
    std::vector<std::string> mLines;
};

class StatusDispatch : public ::testing::Test
{
protected:
    // Registers and subscribes, and takes the initial callback out of the way.
    void follow(Listener& listener, StatusKeys keys)
    {
        const size_t before = listener.calls().size();
        mManager.registerListener(&listener, listener.dispatcher());
        mManager.registerForStatus(&listener, keys);
        ASSERT_TRUE(listener.waitFor(before + 1));
    }
    // Everything posted so far has reached the listeners' queues and run.
    void settle(std::initializer_list<Listener*> listeners)
    {
        mManager.sync(-1);
        for (Listener* l : listeners)
            l->flush();
    }

    Listener mA{"ListenerA"};
    Listener mB{"ListenerB"};
    InProcessManager mManager;   // after the listeners: goes first
};

TEST_F(StatusDispatch, OnlyChangedValuesAreNotified)
{
    follow(mA, {"K", "E"});
    mManager.postStatus("K", "1");
    mManager.postStatus("K", "1");   // the same value: nobody hears of it
    mManager.postStatus("E", "");    // new, though empty: a change
    mManager.postStatus(StatusMap{{"K", "1"}, {"E", "x"}, {"Other", "y"}});
    mManager.resetStatus("E");
    mManager.resetStatus("E");       // already empty
    mManager.resetStatus("Never");   // absent: stored empty, but nobody follows it
    settle({&mA});

    const std::vector<std::string> expected = {
        "status {}", "status {K=1}", "status {E=}", "status {E=x}", "status {E=}"};
    EXPECT_EQ(expected, mA.calls());
    EXPECT_FALSE(mA.wrongThread);
    EXPECT_EQ((StatusMap{{"E", ""}, {"K", "1"}, {"Never", ""}, {"Other", "y"}}),
              mManager.getClientInfo());
}

TEST_F(StatusDispatch, EachListenerGetsItsOwnKeysOnItsOwnThread)
{
    follow(mA, {"A1", "Both"});
    follow(mB, {"B1", "Both"});
    mManager.postStatus(StatusMap{{"A1", "a"}, {"B1", "b"}, {"Both", "c"}, {"None", "d"}});
    mManager.postStatus("B1", "b2");
    settle({&mA, &mB});

    EXPECT_EQ((std::vector<std::string>{"status {}", "status {A1=a,Both=c}"}), mA.calls());
    EXPECT_EQ((std::vector<std::string>{"status {}", "status {B1=b,Both=c}", "status {B1=b2}"}),
              mB.calls());
    EXPECT_FALSE(mA.wrongThread);
    EXPECT_FALSE(mB.wrongThread);
}

TEST_F(StatusDispatch, SubscribingSendsTheCurrentValuesOfTheNewKeys)
{
    mManager.postStatus(StatusMap{{"Set1", "v1"}, {"Set2", "v2"}});
    mManager.registerListener(&mA, mA.dispatcher());
    mManager.registerForStatus(&mA, StatusKeys{"Set1", "Unset"});
    mManager.registerForStatus(&mA, StatusKeys{"Set1", "Set2"});   // only Set2 is new
    mManager.registerForStatus(&mA, "Set1");                      // nothing new
    mManager.registerForStatus(&mA, "Unset");
    settle({&mA});

    EXPECT_EQ((std::vector<std::string>{"status {Set1=v1}", "status {Set2=v2}", "status {}",
                                        "status {}"}),
              mA.calls());
}

TEST_F(StatusDispatch, NothingArrivesAfterUnregistering)
{
    follow(mA, {"K"});
    mA.park();                        // callbacks now queue on A's thread
    mManager.postStatus("K", "1");
    mManager.postEvent("Ev", "", 0);
    mManager.registerForEvent(&mA, "Ev");
    mManager.postEvent("Ev", "queued", 0);
    mManager.sync(-1);                // both are waiting on A's thread
    mManager.unregisterListener(&mA);
    mA.open();
    mManager.postStatus("K", "2");
    mManager.postEvent("Ev", "late", 0);
    settle({&mA});

    EXPECT_EQ((std::vector<std::string>{"status {}"}), mA.calls());
    // Registered again, it starts from scratch.
    follow(mA, {"K"});
    EXPECT_EQ("status {K=2}", mA.calls().back());
}

// A listener on a thread it does not own, as most are: its first change of
// "K" holds that thread until the gate opens, then it writes to itself.
class HeldListener final : public IStatusUpdateListener
{
public:
    explicit HeldListener(Gate& gate) : mGate(gate) {}
    void notifyStatusChanged(StatusMap values) override
    {
        if (values.count("K"))
            mGate.park();
        mSeen.push_back(text(values));
    }
    void notifyEventPosted(std::string, std::string) override {}

private:
    Gate& mGate;
    std::vector<std::string> mSeen;
};

// The caller frees the listener as soon as unregisterListener returns: a
// callback under way on the listener's thread is waited for.
TEST_F(StatusDispatch, AListenerIsFreedOnlyAfterItsCallbackUnderWayHasReturned)
{
    Gate gate;
    Tolvane::EventThread callbacks("Callbacks");
    auto* listener = new HeldListener(gate);
    mManager.registerListener(listener, &callbacks);
    mManager.registerForStatus(listener, "K");
    mManager.postStatus("K", "1");
    ASSERT_TRUE(gate.waitParked());

    // The callback goes on only once unregistering has begun to wait for it.
    std::atomic<bool> waited{false};
    Tolvane::setRemovalWaitHook(callbacks, [&] {
        waited = true;
        gate.open();
    });
    std::thread remover([&] {
        mManager.unregisterListener(listener);
        delete listener;
    });
    remover.join();
    gate.open();   // without the wait the callback is still held, its listener freed
    callbacks.shutdown();
    EXPECT_TRUE(waited);
}

// Unregistering from inside its own callback cannot wait for that callback,
// and nothing reaches the listener after it.
class SelfLeaving final : public IStatusUpdateListener
{
public:
    explicit SelfLeaving(StatusManager& manager) : mManager(manager) {}
    void notifyStatusChanged(StatusMap values) override
    {
        ++calls;
        if (values.count("K"))
            mManager.unregisterListener(this);
    }
    void notifyEventPosted(std::string, std::string) override { ++calls; }
    void nothing() {}

    int calls = 0;

private:
    StatusManager& mManager;
};

TEST_F(StatusDispatch, AListenerMayUnregisterFromItsOwnCallback)
{
    Tolvane::EventThread callbacks("Callbacks");
    SelfLeaving listener(mManager);
    mManager.registerListener(&listener, &callbacks);
    mManager.registerForStatus(&listener, "K");
    mManager.postStatus("K", "1");
    mManager.postStatus("K", "2");
    mManager.sync(-1);   // both changes are on the callbacks' queue, or dropped
    (new Tolvane::SyncEventAgent0<SelfLeaving>(&listener, &SelfLeaving::nothing))->send(&callbacks);
    EXPECT_EQ(2, listener.calls);   // the initial values and K=1
}

TEST_F(StatusDispatch, EventsReachOnlyTheirCurrentSubscribers)
{
    mManager.registerListener(&mA, mA.dispatcher());
    mManager.registerListener(&mB, mB.dispatcher());
    mManager.postEvent("Media State Event", "early", 0);   // nobody yet: dropped
    mManager.registerForEvent(&mA, EventKeys{"Media State Event", "Media State Event"});
    mManager.registerForEvent(&mB, "Other Event");
    mManager.registerForStatus(&mB, "Media State");
    mManager.postEvent("Media State Event", "PLAYING", 0);
    mManager.postEvent("Media State", "not a status", 0);
    mManager.postEvent("Other Event", "o", 250);   // the in-process store does not wait
    mManager.unregisterForEvent(&mA, "Media State Event");
    mManager.postEvent("Media State Event", "STOPPED", 0);
    settle({&mA, &mB});

    EXPECT_EQ((std::vector<std::string>{"event Media State Event=PLAYING"}), mA.calls());
    EXPECT_EQ((std::vector<std::string>{"status {}", "event Other Event=o"}), mB.calls());
    EXPECT_EQ("", mManager.getClientInfoValue("Media State"));   // events are not stored
}

TEST_F(StatusDispatch, UnsubscribedKeysAreNoLongerNotified)
{
    follow(mA, {"K", "L"});
    mManager.unregisterForStatus(&mA, "K");
    mManager.unregisterForStatus(&mA, StatusKeys{"NotFollowed"});
    mManager.postStatus(StatusMap{{"K", "1"}, {"L", "2"}});
    settle({&mA});
    EXPECT_EQ((std::vector<std::string>{"status {}", "status {L=2}"}), mA.calls());
}

TEST_F(StatusDispatch, MisuseIsLoggedAndIgnored)
{
    LogLines log;
    mManager.registerForStatus(&mA, "K");
    mManager.registerForEvent(&mA, "E");
    mManager.unregisterForStatus(&mA, "K");
    mManager.unregisterForEvent(&mA, "E");
    mManager.unregisterListener(&mA);
    mManager.postStatus("K", "1");

    // A listener without a dispatcher keeps its subscriptions silently.
    Listener silent("Silent");
    mManager.registerListener(&silent, nullptr);
    mManager.registerForStatus(&silent, "K");
    mManager.postStatus("K", "2");

    // A second registration keeps the first dispatcher.
    mManager.registerListener(&mB, mB.dispatcher());
    mManager.registerListener(&mB, mA.dispatcher());
    mManager.registerForStatus(&mB, "K");
    settle({&mA, &mB, &silent});

    EXPECT_TRUE(log.contains("Cannot register for status value, listener not registered"));
    EXPECT_TRUE(log.contains("Cannot register for event, listener not registered"));
    EXPECT_TRUE(log.contains("Cannot unregister for status value, listener not registered"));
    EXPECT_TRUE(log.contains("Cannot unregister for event, listener not registered"));
    EXPECT_TRUE(mA.calls().empty());
    EXPECT_TRUE(silent.calls().empty());
    EXPECT_EQ((std::vector<std::string>{"status {K=2}"}), mB.calls());
    EXPECT_FALSE(mB.wrongThread);
}

// Posted onto the manager's own thread, where unregistering is refused.
class SelfUnregister
{
public:
    SelfUnregister(StatusManager& manager, IStatusUpdateListener* listener)
        : mManager(manager), mListener(listener)
    {
    }
    void run() { mManager.unregisterListener(mListener); }

private:
    StatusManager& mManager;
    IStatusUpdateListener* mListener;
};

TEST_F(StatusDispatch, UnregisteringFromTheManagerThreadIsRefused)
{
    LogLines log;
    follow(mA, {"K"});
    SelfUnregister call(mManager, &mA);
    (new Tolvane::SyncEventAgent0<SelfUnregister>(&call, &SelfUnregister::run))
        ->send(mManager.dispatcher());
    mManager.postStatus("K", "1");
    settle({&mA});
    EXPECT_TRUE(log.contains("should never be calling unregisterListener from its own thread"));
    EXPECT_EQ("status {K=1}", mA.calls().back());
}

TEST_F(StatusDispatch, ClearInfoForgetsStoreAndListenersWithoutCallbacks)
{
    follow(mA, {"K"});
    mManager.postStatus("K", "1");
    settle({&mA});
    mManager.clearInfo();
    mManager.postStatus("K", "2");
    settle({&mA});
    EXPECT_EQ((std::vector<std::string>{"status {}", "status {K=1}"}), mA.calls());
    EXPECT_EQ((StatusMap{{"K", "2"}}), mManager.getClientInfo());
}

TEST_F(StatusDispatch, NotificationsFedFromOutsideGoThroughTheSameDispatch)
{
    follow(mA, {"K"});
    mManager.registerForEvent(&mA, "E");
    mManager.handleStatusUpdate(StatusMap{{"K", "remote"}, {"X", "y"}});
    mManager.handleStatusUpdate(StatusMap{{"X", "z"}});
    mManager.handleEventUpdate("E", "v");
    settle({&mA});
    EXPECT_EQ((std::vector<std::string>{"status {}", "status {K=remote}", "event E=v"}),
              mA.calls());
    // Fed notifications do not touch the in-process store.
    EXPECT_EQ("", mManager.getClientInfoValue("K"));
}

TEST(StatusStore, ReadsLeaveAbsentKeysOut)
{
    InProcessManager manager;
    manager.postStatus(StatusMap{{"A", "1"}, {"B", "2"}});
    EXPECT_EQ("1", manager.getClientInfoValue("A"));
    EXPECT_EQ("", manager.getClientInfoValue("Absent"));
    EXPECT_EQ((StatusMap{{"B", "2"}}), manager.getClientInfoValues(StatusKeys{"Absent", "B"}));
}

TEST(StatusStore, TimersAndCountersAreMadeByName)
{
    LogLines log;
    InProcessManager manager;
    EXPECT_EQ(0u, manager.getTimerElapsed("T"));
    EXPECT_EQ(0u, manager.getTimerLastStarted("T"));
    manager.startTimer("T");
    EXPECT_NE(0u, manager.getTimerLastStarted("T"));
    manager.stopTimer("T");
    const uint64_t stopped = manager.getTimerElapsed("T");
    EXPECT_EQ(stopped, manager.getTimerElapsed("T"));   // stopped: does not grow
    EXPECT_EQ(stopped / 1000000u, manager.getTimerElapsedSeconds("T"));
    manager.resetTimer("T");
    EXPECT_EQ(0u, manager.getTimerElapsed("T"));

    manager.startTimer("");
    EXPECT_EQ(0u, manager.getTimerElapsed(""));   // an empty name keeps nothing
    EXPECT_TRUE(log.contains("Timer name is empty"));

    EXPECT_EQ(0u, manager.getCounterValue("C"));
    EXPECT_EQ(1u, manager.incrementCounter("C"));
    manager.setCounterValue("C", 4294967295u);
    EXPECT_EQ(0u, manager.incrementCounter("C"));   // wraps
    EXPECT_EQ(1u, manager.incrementCounter("New"));
    EXPECT_EQ(0u, manager.incrementCounter(""));
    manager.setCounterValue("", 5);
    EXPECT_EQ(0u, manager.getCounterValue(""));
    EXPECT_TRUE(log.contains("Counter name is empty"));
}

#if PAVO_SIMULATED_BOX
TEST(StatusStore, SystemTimeLeavesThisMachinesClockAlone)
{
    InProcessManager manager;
    manager.updateSystemTime(1000000000u);   // 2001
    EXPECT_GT(time(nullptr), 1500000000);
}
#endif

// A thread that runs into the exit may still ask for the status manager
// after the static objects made with it have gone.
TEST(StatusStubDeathTest, IsFoundAfterTheStaticObjectsAreDestroyed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the manager is first asked for, so it runs
            // after whatever that first call made is destroyed.
            std::atexit([] { std::_Exit(StatusManager::getInstance(true) ? 0 : 1); });
            StatusManager::getInstance(true);
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
}

TEST(StatusStub, KeepsNothing)
{
    StatusManager* stub = StatusManager::getInstance(true);
    ASSERT_NE(nullptr, dynamic_cast<StatusManagerStub*>(stub));
    EXPECT_EQ(stub, StatusManager::getInstance(false));   // the first choice stays

    Listener listener("StubListener");
    stub->registerListener(&listener, listener.dispatcher());
    stub->registerForStatus(&listener, "K");
    stub->postStatus("K", "1");
    stub->startTimer("T");
    stub->setCounterValue("C", 3);
    EXPECT_TRUE(stub->sync(100));
    EXPECT_EQ("", stub->getClientInfoValue("K"));
    EXPECT_TRUE(stub->getClientInfo().empty());
    EXPECT_EQ(0u, stub->getTimerElapsed("T"));
    EXPECT_EQ(0u, stub->getCounterValue("C"));
    listener.flush();
    EXPECT_TRUE(listener.calls().empty());
}

} // namespace
