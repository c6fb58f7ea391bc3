/*
 * Sends method calls as agent objects to event threads and checks where, when and in what order
 * they run. Receiver methods write to a Journal, tagged with the thread they ran on, and the tests
 * compare the joined lines with an exact text. A Gate holds an event thread inside one event, so
 * that what is sent meanwhile stays queued until the test opens it. Probe objects carried as
 * arguments show when an agent lets go of them. The last tests cover thread shutdown, the shared
 * timer dispatcher and a stoppable Runnable.
 */
#include "kz/Clock.h"
#include "kz/DispatcherTestHooks.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Runnable.h"
#include "kz/TimerManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

using kztest::Gate;
using kztest::Journal;
using kztest::Probe;
using Tolvane::SmartPtr;

namespace {

// A component with one event thread; every call notes what it got and
// whether it ran on that thread.
class Receiver
{
public:
    Receiver(Journal& journal, Tolvane::EventDispatcher* dispatcher)
        : mJournal(journal), mDispatcher(dispatcher)
    {
    }

    // The tag is added when the call runs, so it names the thread that delivered it and not the
    // one that sent it.
    void note(std::string text) { mJournal.add(text + where()); }
    void pair(int n, const std::string& text) { mJournal.add(std::to_string(n) + text + where()); }
    // Blocks the thread it runs on until the gate opens. "released" therefore marks the moment the
    // queue behind it can move again.
    void hold(Gate* gate) { gate->park(); mJournal.add("released"); }
    // Held, then queues one more call of its own before it ends.
    void holdAndQueue(Gate* gate)
    {
        // Returns only after the gate has opened, so the next agent is queued from inside an event
        // still under way.
        hold(gate);
        (new Tolvane::AsyncEventAgent1<Receiver, std::string>(this, &Receiver::note, "queued"))
            ->send(mDispatcher);
    }
    // Tests the pointer alone. Whether the object lives on is told by the "probe gone" line, whose
    // place in the journal the tests check.
    void keep(Probe* probe, const std::string& text)
    {
        mJournal.add(text + (probe ? " alive" : " null") + where());
    }
    int add(int a, int b)
    {
        mJournal.add("add" + where());
        return a + b;
    }
    std::string echo(const std::string& text) { return text + "!"; }
    std::map<std::string, int> table() { return {{"one", 1}, {"two", 2}}; }
    void fill(int& out, std::string& text)
    {
        out = 42;
        text = "filled";
    }
    int sum7(int a, int b, int c, int d, int e, int f, int g) { return a + b + c + d + e + f + g; }
    void fail() { throw std::runtime_error("refused"); }
    std::string threadName()
    {
        // Linux limits a thread name to 16 bytes with its terminator, so 32 leaves room.
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        return name;
    }

    // Calls itself synchronously from its own thread.
    void outer()
    {
        // The two outer lines must enclose the inner one. If the send queued the call and waited,
        // the thread would be waiting for itself.
        mJournal.add("outer-begin");
        (new Tolvane::SyncEventAgent1<Receiver, std::string>(this, &Receiver::note, "inner"))
            ->send(mDispatcher);
        mJournal.add("outer-end");
    }

private:
    // Evaluated on the calling thread, against the dispatcher given at construction; a receiver
    // used with another thread needs that thread's dispatcher, as in ThreadCarriesItsName.
    std::string where() const { return mDispatcher->isThreadCurrent() ? "@own" : "@other"; }

    Journal& mJournal;
    Tolvane::EventDispatcher* mDispatcher;
};

class EventAgents : public ::testing::Test
{
protected:
    // Holds the thread inside an event of the holder's until the gate opens.
    void parkThread(Receiver* holder = nullptr)
    {
        (new Tolvane::AsyncEventAgent1<Receiver, Gate*>(holder ? holder : &mReceiver, &Receiver::hold,
                                                        &mGate))
            ->send(&mThread);
        // Once this returns the thread is known to be inside hold(), so later sends cannot run
        // before the gate opens. Pass another holder when the test removes mReceiver's agents:
        // that removal waits for an agent of its own under way, and the gate would still be shut.
        ASSERT_TRUE(mGate.waitParked());
    }

    // Members are destroyed in reverse order, so the thread ends before the gate and the journal
    // that its events use.
    Journal mJournal;
    Gate mGate;
    Tolvane::EventThread mThread{"AgentTest"};
    Receiver mReceiver{mJournal, &mThread};
    Receiver mOther{mJournal, &mThread};
};

TEST_F(EventAgents, AsyncCallsRunInPostingOrderOnTheThread)
{
    EXPECT_FALSE(mThread.isThreadCurrent());
    // The string is a temporary that dies with the statement, while the call may run later, so the
    // lines come out right only if the agent has its own string. The eighth line, for i = 7, reads
    // "7.@own".
    for (int i = 0; i < 50; ++i)
        (new Tolvane::AsyncEventAgent2<Receiver, int, const std::string&>(&mReceiver, &Receiver::pair,
                                                                         i, std::string(".")))
            ->send(&mThread);
    ASSERT_TRUE(mJournal.waitFor(50));
    const auto lines = mJournal.lines();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(std::to_string(i) + ".@own", lines[i]);
}

TEST_F(EventAgents, SyncSendToABusyThreadWaitsForTheResult)
{
    parkThread();
    std::atomic<bool> returned{false};
    int result = 0;
    std::thread caller([&] {
        result = (new Tolvane::SyncRetEventAgent2<Receiver, int, int, int>(&mReceiver, &Receiver::add,
                                                                          2, 3))
                     ->send(&mThread);
        returned = true;
        // Written after send() came back, so its place behind "add@own" shows that the caller
        // waited for the call.
        mJournal.add("returned");
    });
    EXPECT_FALSE(returned);   // the thread is still held: the call cannot have run
    mGate.open();
    // Joining also orders the access to result, a plain int written by the other thread.
    caller.join();
    EXPECT_EQ(5, result);
    EXPECT_EQ("released add@own returned", mJournal.joined());
}

TEST_F(EventAgents, ThreadCarriesItsName)
{
    // 25 characters, of which Linux keeps the first 15: "AVeryLongThread". The expectation below
    // shows the name is cut rather than refused.
    Tolvane::EventThread longName("AVeryLongThreadNameIndeed");
    Receiver receiver(mJournal, &longName);
    EXPECT_EQ("AgentTest", (new Tolvane::SyncRetEventAgent0<Receiver, std::string>(
                                &mReceiver, &Receiver::threadName))
                               ->send(&mThread));
    EXPECT_EQ("AVeryLongThread", (new Tolvane::SyncRetEventAgent0<Receiver, std::string>(
                                      &receiver, &Receiver::threadName))
                                     ->send(&longName));
}

TEST_F(EventAgents, SyncSendOnTheOwnThreadRunsInline)
{
    (new Tolvane::AsyncEventAgent0<Receiver>(&mReceiver, &Receiver::outer))->send(&mThread);
    // outer() was sent asynchronously, so its three lines have to be awaited before they are
    // compared.
    ASSERT_TRUE(mJournal.waitFor(3));
    EXPECT_EQ("outer-begin inner@own outer-end", mJournal.joined());
}

TEST_F(EventAgents, ReturnedCopiesOutliveTheAgent)
{
    // A hundred characters do not fit a string's internal buffer, so a result that still pointed
    // into a freed agent would be a read of freed heap memory.
    const std::string text =
        (new Tolvane::SyncRetEventAgent1<Receiver, std::string, const std::string&>(
             &mReceiver, &Receiver::echo, std::string(100, 'x')))
            ->send(&mThread);
    EXPECT_EQ(std::string(100, 'x') + "!", text);

    const auto table =
        (new Tolvane::SyncRetEventAgent0<Receiver, std::map<std::string, int>>(&mReceiver,
                                                                               &Receiver::table))
            ->send(&mThread);
    EXPECT_EQ(2u, table.size());
    EXPECT_EQ(2, table.at("two"));

    // The sum 1 + 2 + ... + 7 is 28; seven is the largest number of arguments tried here.
    EXPECT_EQ(28, (new Tolvane::SyncRetEventAgent7<Receiver, int, int, int, int, int, int, int, int>(
                       &mReceiver, &Receiver::sum7, 1, 2, 3, 4, 5, 6, 7))
                      ->send(&mThread));
}

TEST_F(EventAgents, SyncReferenceArgumentsReachTheCaller)
{
    // The call writes 42 and "filled" straight into these locals. That works because a synchronous
    // send returns only when the call is over; they would be gone under a later call.
    int number = 0;
    std::string text;
    (new Tolvane::SyncEventAgent2<Receiver, int&, std::string&>(&mReceiver, &Receiver::fill, number,
                                                                 text))
        ->send(&mThread);
    EXPECT_EQ(42, number);
    EXPECT_EQ("filled", text);
}

TEST_F(EventAgents, InlineThrowReachesTheCallerAndFreesTheAgent)
{
    // From another thread the dispatcher's thread survives the throw.
    (new Tolvane::SyncEventAgent0<Receiver>(&mReceiver, &Receiver::fail))->send(&mThread);
    // The answer 5 comes from the same thread that has just met the exception, so its event loop
    // is still turning.
    EXPECT_EQ(5, (new Tolvane::SyncRetEventAgent2<Receiver, int, int, int>(&mReceiver, &Receiver::add,
                                                                          2, 3))
                     ->send(&mThread));

    // On the own thread it reaches the caller; the agent is still released (ASan checks).
    struct Runner {
        // Runs on mThread itself, so the send inside run() is made on the dispatcher's own thread
        // and the exception unwinds through it into the catch. The outer send is synchronous, so
        // runner stays alive and caught is set by the time it is read.
        bool caught = false;
        void run(Tolvane::EventDispatcher* own, Receiver* receiver)
        {
            try {
                (new Tolvane::SyncEventAgent0<Receiver>(receiver, &Receiver::fail))->send(own);
            } catch (const std::runtime_error&) {
                caught = true;
            }
        }
    } runner;
    (new Tolvane::SyncEventAgent2<Runner, Tolvane::EventDispatcher*, Receiver*>(
         &runner, &Runner::run, &mThread, &mReceiver))
        ->send(&mThread);
    EXPECT_TRUE(runner.caught);
}

TEST_F(EventAgents, CastableAgentKeepsItsArgumentsUntilItIsDestroyed)
{
    // With the thread held, the agent is still waiting when the test changes both of its
    // arguments.
    parkThread();
    SmartPtr<Probe> probe(new Probe(mJournal));
    std::string text = "text";
    (new Tolvane::AsyncCastableEventAgent2<Receiver, Probe*, const std::string&, SmartPtr<Probe>,
                                           std::string>(&mReceiver, &Receiver::keep, probe, text))
        ->send(&mThread);
    // After this the agent has the last reference. The delivered line must still say "text alive",
    // not "changed".
    probe = nullptr;
    text = "changed";
    EXPECT_EQ("", mJournal.joined());   // the queued agent holds the probe
    mGate.open();
    // The third line is the probe's end, which follows the call because the arguments go with the
    // agent.
    ASSERT_TRUE(mJournal.waitFor(3));
    EXPECT_EQ("released text alive@own probe gone", mJournal.joined());
}

TEST_F(EventAgents, RemovingByReceiverReleasesArgumentsAtOnce)
{
    // Held by mOther, since removing mReceiver's agents would otherwise wait for the held event
    // itself.
    parkThread(&mOther);
    SmartPtr<Probe> probe(new Probe(mJournal));
    (new Tolvane::AsyncCastableEventAgent2<Receiver, Probe*, const std::string&, SmartPtr<Probe>,
                                           std::string>(&mReceiver, &Receiver::keep, probe, "queued"))
        ->send(&mThread);
    (new Tolvane::AsyncCastableEventAgent2<Receiver, Probe*, const std::string&, SmartPtr<Probe>,
                                           std::string>(&mReceiver, &Receiver::keep, probe, "timed"))
        ->sendTimed(&mThread, 60 * 60 * 1000);
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mOther, &Receiver::note, "other"))
        ->send(&mThread);
    probe = nullptr;
    EXPECT_EQ("", mJournal.joined());

    // Takes both the queued agent and the one due in an hour. Each holds the probe, so "probe
    // gone" appears only when both have been freed.
    mThread.removeAgentsByReceiver(&mReceiver);
    EXPECT_EQ("probe gone", mJournal.joined());   // released on removal, not on delivery

    mGate.open();
    // mOther's queued call is untouched by the removal and runs as soon as the gate opens.
    ASSERT_TRUE(mJournal.waitFor(3));
    EXPECT_EQ("probe gone released other@own", mJournal.joined());
}

// The receiver may be freed once its removal returns: its agent under way is
// waited for, and what that agent queues for it meanwhile goes too.
TEST_F(EventAgents, RemovingByReceiverFromAnotherThreadWaitsForTheAgentUnderWay)
{
    (new Tolvane::AsyncEventAgent1<Receiver, Gate*>(&mReceiver, &Receiver::holdAndQueue, &mGate))
        ->send(&mThread);
    // The agent must be running, not merely queued, or the removal would just take it off the
    // queue.
    ASSERT_TRUE(mGate.waitParked());

    // Opens the gate only once the removal is about to wait, every time.
    Tolvane::setRemovalWaitHook(mThread, [&] {
        // Written before the gate opens, so "waiting" has to precede "released".
        mJournal.add("waiting");
        mGate.open();
    });
    std::thread remover([&] {
        mThread.removeAgentsByReceiver(&mReceiver);
        mJournal.add("removed");
    });
    remover.join();
    mGate.open();   // a removal that did not wait left it shut
    (new Tolvane::SyncEventAgent1<Receiver, std::string>(&mOther, &Receiver::note, "end"))
        ->send(&mThread);
    // "queued" is absent although holdAndQueue sent it. The synchronous "end" went in after the
    // removal, so a surviving call would have shown up before it.
    EXPECT_EQ("waiting released removed end@own", mJournal.joined());
}

TEST_F(EventAgents, TimedAndPeriodicEventsFollowTheTestClock)
{
    // Due times follow this clock, which the test moves with advance(), so hours pass without
    // waiting.
    Tolvane::TestClock clock;
    // The test keeps its own reference, so the agent outlives its delivery, can be sent again and
    // can have its count read at the end.
    SmartPtr<Tolvane::AsyncEventAgent1<Receiver, std::string>> hourly(
        new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "hour"));
    hourly->sendTimed(&mThread, 60 * 60 * 1000);
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "minute"))
        ->sendPeriodic(&mThread, 60 * 1000);
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "early"))
        ->sendTimed(&mThread, 30 * 1000);

    // A round trip through the thread shows nothing fell due before time moved.
    (new Tolvane::SyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "sync"))
        ->send(&mThread);
    EXPECT_EQ("sync@own", mJournal.joined());

    // Both 30 s and 60 s are now due. They run by due time, so "early" comes before "minute"
    // although it was sent later.
    clock.advance(60 * 1000);
    ASSERT_TRUE(mJournal.waitFor(3));
    EXPECT_EQ("sync@own early@own minute@own", mJournal.joined());

    // The clock jumps from minute 1 to minute 60. The overdue tick was due at minute 2 and so runs
    // before the hour's event.
    clock.advance(59 * 60 * 1000);   // one tick for the hour's wait, not one per missed minute
    ASSERT_TRUE(mJournal.waitFor(5));
    EXPECT_EQ("sync@own early@own minute@own minute@own hour@own", mJournal.joined());

    // A delivered agent can be sent again, and a pending one taken back.
    hourly->sendTimed(&mThread, 1000);
    // The first call finds the agent pending and takes it back; the second finds nothing, hence
    // false.
    EXPECT_TRUE(hourly->remove(&mThread));
    EXPECT_FALSE(hourly->remove(&mThread));
    mThread.removeAgentsByReceiver(&mReceiver);   // ends the periodic one too
    // Far beyond the taken-back agent's 1000 ms and many periods of the minute timer, so anything
    // left behind would appear before "end".
    clock.advance(2 * 60 * 60 * 1000);
    (new Tolvane::SyncEventAgent1<Receiver, std::string>(&mOther, &Receiver::note, "end"))
        ->send(&mThread);
    EXPECT_EQ("sync@own early@own minute@own minute@own hour@own end@own", mJournal.joined());
    EXPECT_EQ(1, hourly->getRefCount());   // only ours is left
}

TEST_F(EventAgents, RealClockTimersRunInDueOrder)
{
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "30"))
        ->sendTimed(&mThread, 30);
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "10"))
        ->sendTimed(&mThread, 10);
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&mReceiver, &Receiver::note, "now"))
        ->send(&mThread);
    // Sent as 30, 10, now but delivered by due time; the unequal delays make sending order and due
    // order differ.
    ASSERT_TRUE(mJournal.waitFor(3));
    EXPECT_EQ("now@own 10@own 30@own", mJournal.joined());
}

TEST(EventThreadLifetime, StoppedThreadReleasesPendingAndDropsLateSends)
{
    Journal journal;
    Gate gate;
    SmartPtr<Probe> probe(new Probe(journal));
    // On the heap so that the test can use it after its shutdown and choose when to delete it.
    auto* thread = new Tolvane::EventThread("Lifetime");
    Receiver receiver(journal, thread);
    (new Tolvane::AsyncEventAgent1<Receiver, Gate*>(&receiver, &Receiver::hold, &gate))->send(thread);
    ASSERT_TRUE(gate.waitParked());
    (new Tolvane::AsyncCastableEventAgent2<Receiver, Probe*, const std::string&, SmartPtr<Probe>,
                                           std::string>(&receiver, &Receiver::keep, probe, "late"))
        ->sendTimed(thread, 1000);
    probe = nullptr;

    // Shutdown runs on a thread of its own, which leaves this one free to open the gate for the
    // event under way.
    std::thread stopper([&] { thread->shutdown(); });
    gate.open();
    stopper.join();
    // The agent due in 1000 ms was freed without being run: the probe's end is there, but no
    // "late" line.
    EXPECT_EQ("released probe gone", journal.joined());

    // After the end: a synchronous send returns undelivered with a default result.
    EXPECT_EQ(0, (new Tolvane::SyncRetEventAgent2<Receiver, int, int, int>(&receiver, &Receiver::add,
                                                                          1, 1))
                     ->send(thread));
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&receiver, &Receiver::note, "dropped"))
        ->send(thread);
    delete thread;
    EXPECT_EQ("released probe gone", journal.joined());
}

// Owns its thread; the last reference goes inside an event on that thread.
class SelfOwned : public Tolvane::RefCount
{
public:
    explicit SelfOwned(Journal& journal) : mJournal(journal), mThread("SelfOwned") {}
    // The parameter is unused; it makes the agent carry a counted reference to the owner until
    // after the call.
    void finish(SelfOwned*) { mJournal.add("finish"); }
    Tolvane::EventThread* thread() { return &mThread; }

private:
    // Private, so an object cannot be put on the stack or deleted from outside; it goes when its
    // last reference does.
    ~SelfOwned() override
    {
        // Clears calls still aimed at this object before its members go. Right after this body
        // mThread is destroyed, here from an event that it is running itself.
        mThread.removeAgentsByReceiver(this);
        mJournal.add(mThread.isThreadCurrent() ? "gone@own" : "gone@other");
    }
    Journal& mJournal;
    Tolvane::EventThread mThread;
};

TEST(EventThreadLifetime, OwnerMayEndOnItsOwnThread)
{
    Journal journal;
    SelfOwned* owner = new SelfOwned(journal);
    // Made in a statement of its own: the reference converted from the raw
    // pointer is a temporary that would otherwise live on through send(),
    // and be the last one whenever the event ran first.
    auto* finish = new Tolvane::AsyncCastableEventAgent1<SelfOwned, SelfOwned*, SmartPtr<SelfOwned>>(
        owner, &SelfOwned::finish, owner);
    // Neither owner nor finish may be used after this: the event may already have run and freed
    // them.
    finish->send(owner->thread());
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ("finish gone@own", journal.joined());
}

TEST(TimerManager, RunsTimedWorkUntilShutDown)
{
    Tolvane::TestClock clock;
    Tolvane::TimerManager* manager = Tolvane::TimerManager::getInstance();
    EXPECT_EQ(manager, Tolvane::TimerManager::getInstance());
    Tolvane::EventDispatcher* timers = manager->getDispatcher();
    ASSERT_TRUE(timers != nullptr);
    Journal journal;
    SmartPtr<Probe> probe(new Probe(journal));
    Receiver receiver(journal, timers);
    (new Tolvane::AsyncEventAgent1<Receiver, std::string>(&receiver, &Receiver::note, "tick"))
        ->sendTimed(timers, 10 * 60 * 1000);
    (new Tolvane::AsyncCastableEventAgent2<Receiver, Probe*, const std::string&, SmartPtr<Probe>,
                                           std::string>(&receiver, &Receiver::keep, probe, "never"))
        ->sendTimed(timers, 20 * 60 * 1000);
    probe = nullptr;
    // Reaches the 10-minute event only; the one at 20 minutes stays pending, still holding the
    // probe.
    clock.advance(10 * 60 * 1000);
    ASSERT_TRUE(journal.waitFor(1));

    // Called twice to show that a repeat does no harm. The dispatcher pointer is null afterwards,
    // and the pending agent has been freed without running.
    manager->shutdown();
    manager->shutdown();
    EXPECT_EQ(nullptr, manager->getDispatcher());
    EXPECT_EQ("tick@own probe gone", journal.joined());
}

class Worker
{
public:
    // Start() is left to the test, so the body begins only once the whole Worker is built.
    Worker() : mRunnable("Worker", this, &Worker::body) {}
    void body()
    {
        mJournal.add("started");
        // Such bodies look at the flag between pieces of work.
        for (int i = 0; i < 10000 && !mRunnable.isStopRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mJournal.add(mRunnable.isStopRequested() ? "stop seen" : "never stopped");
    }
    // Declared before mRunnable, so it is destroyed after it and outlasts the object that runs the
    // body.
    Journal mJournal;
    Tolvane::Runnable<Worker> mRunnable;
};

TEST(Runnable, StopSetsTheFlagAndReturnClearsIt)
{
    Worker worker;
    ASSERT_TRUE(worker.mRunnable.Start());
    // Waits until the body has begun, so that Stop() meets a running thread.
    ASSERT_TRUE(worker.mJournal.waitFor(1));
    EXPECT_FALSE(worker.mRunnable.isStopRequested());
    worker.mRunnable.Stop();
    worker.mRunnable.Join();
    EXPECT_EQ("started stop seen", worker.mJournal.joined());
    // The body saw the flag set, as "stop seen" records, yet after Join it reads false: the flag
    // is cleared once the body returns.
    EXPECT_FALSE(worker.mRunnable.isStopRequested());
    EXPECT_FALSE(worker.mRunnable.isRunning());
}

} // namespace
