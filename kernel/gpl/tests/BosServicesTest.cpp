/*
 * Tests the bos_ services: events, mutexes with their status file, tasks, times and number
 * parsing. Time stands still until a test advances it, so timeouts, delays and hold times come out
 * exact to the millisecond. Threads that must block first publish their pid, and the test goes on
 * once they are seen asleep or listed; moving the clock or sending a signal sooner would race with
 * the wait. Results start at 1, a value outside 0 and the negative codes, to show a call that has
 * not returned.
 */
#include "KernelBox.h"

#include "bos.h"

#include "pavotest/Eventually.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>
#include <vector>

using kernel_test::KernelBox;
using pavo_test::eventually;

namespace {

class BosServices : public KernelBox
{
protected:
    void SetUp() override
    {
        KernelBox::SetUp();
        load();
    }

    static std::string mutexStatus() { return read("/proc/tremon/cdi/bos_mutex/status"); }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// A JSON number member as the object files print it: right-aligned in 20.
std::string number(const std::string& name, const std::string& value)
{
    // "30" gets 18 spaces before it. A value may have at most 20 characters, or the unsigned
    // difference wraps. The quote before the name keeps runCount from matching inside cpuRunCount.
    return " \"" + name + "\":" + std::string(20 - value.size(), ' ') + value;
}

// A thread of the test with a name of its own, as the status shows it.
std::thread named(const char* name, std::function<void()> body)
{
    // The name is kept as a pointer and must outlive the thread; literals do. Linux takes at most
    // 15 characters.
    return std::thread([name, body] {
        pthread_setname_np(pthread_self(), name);
        body();
        kmodhost::clearSignal();
    });
}

// One event serves every step. That works because the last wait of each step times out and so
// leaves the event unset for the next.
TEST_F(BosServices, EachSetReleasesOneWait)
{
    bos_event_rec* event = nullptr;
    ASSERT_EQ(0, bos_event_create(&event));
    struct Step {
        const char* what;
        int sets;
        bool resetAfter;
        std::vector<int> waits;   // timeout 0 each: only looks
    };
    // Two sets before a wait count as one: the first wait gives 0, the second -ETIMEDOUT. A reset
    // takes back a set nobody has waited for.
    const Step steps[] = {
        {"unset", 0, false, {-ETIMEDOUT}},
        {"set once", 1, false, {0, -ETIMEDOUT}},
        {"set twice", 2, false, {0, -ETIMEDOUT}},
        {"set then reset", 1, true, {-ETIMEDOUT}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (int i = 0; i < s.sets; ++i)
            bos_event_set(event);
        if (s.resetAfter)
            bos_event_reset(event);
        for (int expected : s.waits)
            EXPECT_EQ(expected, bos_event_wait(event, 0));
    }
    EXPECT_EQ(-ETIMEDOUT, bos_event_wait(event, -5));   // below 0 looks too
    EXPECT_EQ(-EINVAL, bos_event_wait(nullptr, 0));
    EXPECT_EQ(-EINVAL, bos_event_poll_wait(event, nullptr));
    bos_event_destroy(event);
}

TEST_F(BosServices, TimedEventWaitsRunOnTheStepClock)
{
    bos_event_rec* event = nullptr;
    ASSERT_EQ(0, bos_event_create(&event));
    std::atomic<int> result{1};
    std::atomic<int> pid{0};
    std::thread waiter = named("waiter", [&] {
        pid = kmodhost::currentPid();
        result = bos_event_wait(event, 100);
    });
    // The wait's 100 ms count from its start. If the clock moved before the thread slept, the
    // deadline would lie later and the join would hang.
    ASSERT_TRUE(eventually([&] { return pid.load() != 0 && kmodhost::isSleeping(pid); }));
    advance(99);
    EXPECT_EQ(1, result.load());
    advance(1);
    waiter.join();
    EXPECT_EQ(-ETIMEDOUT, result.load());

    // A set wakes an unlimited wait; a signal ends a timed one.
    result = 1;
    // No check for sleep is needed here: a set that comes before the wait is kept, so the wait
    // returns 0 either way.
    waiter = named("waiter", [&] { result = bos_event_wait(event, -1); });
    advance(10000);
    EXPECT_EQ(1, result.load());
    bos_event_set(event);
    waiter.join();
    EXPECT_EQ(0, result.load());

    // Back to 0, or the check below would go on with the pid of the first waiter, already joined.
    pid = 0;
    result = 1;
    waiter = named("waiter", [&] {
        pid = kmodhost::currentPid();
        result = bos_event_wait(event, 5000);
    });
    ASSERT_TRUE(eventually([&] { return pid.load() != 0 && kmodhost::isSleeping(pid); }));
    kmodhost::signal(pid);
    waiter.join();
    EXPECT_EQ(-EINTR, result.load());
    bos_event_destroy(event);
}

// Follows one mutex through two holds. The first lasts the 30 ms the clock is moved; the second
// puts the mutex back in the status, where the records of the first can be read.
TEST_F(BosServices, TheStatusShowsWhereAndHowLongAMutexWasHeld)
{
    bos_mutex_rec* m = bos_mutex_new("flash%d", 0);
    ASSERT_NE(nullptr, m);
    const std::string self = std::string(kp_current_comm()) + " (pid " + std::to_string(kmodhost::currentPid()) + ")";

    ASSERT_EQ(0, bos_mutex_acquire_tagged(m, "a.c", 10));
    std::string status = mutexStatus();
    EXPECT_NE(std::string::npos, status.find("Mutex Name           : flash0\n"));
    EXPECT_NE(std::string::npos, status.find("    Current Owner    : " + self + "\n"));
    EXPECT_NE(std::string::npos, status.find("    Last Acquired    : by process " + self + " from a.c:10 at time "));
    EXPECT_EQ(std::string::npos, status.find("Max hold time"));

    advance(30);
    bos_mutex_release_tagged(m, "a.c", 20);
    // Released, it is no longer among the held mutexes the status lists.
    EXPECT_EQ(std::string::npos, mutexStatus().find("flash0"));

    // One more hold of 30 ms, shown through the record printer itself.
    ASSERT_EQ(0, bos_mutex_acquire_tagged(m, "b.c", 5));
    status = mutexStatus();
    const std::regex time("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");
    EXPECT_NE(std::string::npos, status.find("    Last Released    : by process " + self + " from a.c:20 at time "));
    EXPECT_NE(std::string::npos, status.find("    Max hold time    : 30 msec\n"));
    // Measured at the release, so the maximum carries the releasing place a.c:20, not the
    // acquiring a.c:10.
    EXPECT_NE(std::string::npos, status.find("    Max held         : by process " + self + " from a.c:20 at time "));
    EXPECT_TRUE(std::regex_search(status, time));
    bos_mutex_release_tagged(m, "b.c", 6);
    bos_mutex_delete(m);
}

TEST_F(BosServices, TheStatusListsEightHeldMutexesAndFourWaiters)
{
    std::vector<bos_mutex_rec*> mutexes;
    // Ten are held and eight listed, so m0 and m1 drop out and m2 to m9 stay.
    for (int i = 0; i < 10; ++i) {
        mutexes.push_back(bos_mutex_new("m%d", i));
        ASSERT_EQ(0, bos_mutex_acquire_tagged(mutexes.back(), "hold.c", i));
    }
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i)
        waiters.push_back(named("waiter", [&, i] {
            // mutexes no longer changes once the threads run, so they read it without a lock; i is
            // captured by value, as the loop goes on changing it.
            if (bos_mutex_acquire_tagged(mutexes[9], "wait.c", 100 + i) == 0)
                bos_mutex_release_tagged(mutexes[9], "wait.c", 200 + i);
        }));
    // The fifth waiter is in the list, only four are shown.
    std::string status;
    ASSERT_TRUE(eventually([&] {
        status = mutexStatus();
        return count(status, "from wait.c:") == 4;
    }));
    EXPECT_EQ(8u, count(status, "Mutex Name"));
    // The eight taken last, the oldest of them first.
    EXPECT_EQ(std::string::npos, status.find("Mutex Name           : m1\n"));
    EXPECT_LT(status.find("Mutex Name           : m2\n"), status.find("Mutex Name           : m9\n"));

    // The release of m9 lets the first waiter in, and each then gives it to the next. The joins
    // come before the deletes, as the waiters still use m9.
    for (bos_mutex_rec* m : mutexes)
        bos_mutex_release_tagged(m, "hold.c", 99);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(0u, count(mutexStatus(), "Mutex Name"));
    for (bos_mutex_rec* m : mutexes)
        bos_mutex_delete(m);
}

// The owner keeps the mutex throughout; the status must lose the waiter's entry and still name
// owner.c:1 as the last to acquire.
TEST_F(BosServices, AnInterruptedAcquireOnlyTakesItsWaiterAway)
{
    bos_mutex_rec* m = bos_mutex_new("nvram");
    ASSERT_EQ(0, bos_mutex_acquire_tagged(m, "owner.c", 1));
    std::atomic<int> pid{0};
    std::atomic<int> result{1};
    std::thread waiter = named("waiter", [&] {
        pid = kmodhost::currentPid();
        result = bos_mutex_acquire_tagged(m, "waiter.c", 7);
    });
    ASSERT_TRUE(eventually([&] { return mutexStatus().find("from waiter.c:7") != std::string::npos; }));
    kmodhost::signal(pid);
    waiter.join();
    EXPECT_EQ(-EINTR, result.load());

    const std::string status = mutexStatus();
    EXPECT_EQ(std::string::npos, status.find("waiter.c"));
    EXPECT_NE(std::string::npos, status.find("Last Acquired    : by process"));
    EXPECT_NE(std::string::npos, status.find("from owner.c:1 at time"));

    // Held, it cannot be deleted; released, it can.
    bos_mutex_delete(m);
    EXPECT_NE(std::string::npos, mutexStatus().find("nvram"));
    bos_mutex_release_tagged(m, "owner.c", 2);
    bos_mutex_delete(m);
    EXPECT_EQ(-EINVAL, bos_mutex_acquire_tagged(nullptr, "x.c", 1));
}

struct Counted {
    std::atomic<int> runs{0};
    Tolvane::TestClock* clock = nullptr;
    unsigned takesMs = 0;
};

void countRun(void* argument)
{
    auto* c = static_cast<Counted*>(argument);
    // The run moves the clock itself, so the service measures a length of exactly takesMs.
    if (c->takesMs)
        c->clock->advance(c->takesMs);
    ++c->runs;
}

TEST_F(BosServices, ATaskRunsOnceForEachQueueingOnTheStepClock)
{
    Counted counted;
    bos_task_desc desc{"poll keys", BOS_TASK_QUEUE_MEDIUM, countRun, &counted};
    bos_task_rec* task = nullptr;
    ASSERT_EQ(0, bos_task_create(&desc, &task));

    EXPECT_EQ(0, bos_task_schedule(task, 100));
    EXPECT_EQ(0, bos_task_schedule(task, 0));         // pending: still one run
    EXPECT_EQ(-EBUSY, bos_task_schedule(task, 50));
    // Neither later call moves the pending run: it comes neither now nor at 50 ms, but at 100 as
    // first asked.
    advance(99);
    EXPECT_EQ(0, counted.runs.load());
    advance(1);
    EXPECT_EQ(1, counted.runs.load());
    advance(1000);
    EXPECT_EQ(1, counted.runs.load());

    EXPECT_EQ(-EBUSY, bos_task_cancel(task));         // nothing pending
    EXPECT_EQ(0, bos_task_schedule(task, 100));
    EXPECT_EQ(0, bos_task_cancel(task));
    advance(200);
    EXPECT_EQ(1, counted.runs.load());

    EXPECT_EQ(0, bos_task_schedule(task, 0));
    // A delay of 0 needs no step of the clock; settle lets the queued run finish before the count
    // is read.
    kmodhost::settle();
    EXPECT_EQ(2, counted.runs.load());

    bos_task_desc bad{"x", 5, countRun, &counted};
    bos_task_rec* none = nullptr;
    EXPECT_EQ(-EINVAL, bos_task_create(&bad, &none));
    EXPECT_EQ(-EINVAL, bos_task_schedule(nullptr, 0));
    EXPECT_EQ(-EINVAL, bos_task_cancel(nullptr));
    bos_task_destroy(task);
}

TEST_F(BosServices, RunStatisticsShowAndACommandWriteClearsThem)
{
    Counted counted;
    counted.clock = mClock.get();
    counted.takesMs = 30;
    bos_task_desc desc{"scan", BOS_TASK_QUEUE_NVRAM, countRun, &counted};
    bos_task_rec* task = nullptr;
    ASSERT_EQ(0, bos_task_create(&desc, &task));
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(0, bos_task_schedule(task, 0));
        kmodhost::settle();
    }
    ASSERT_EQ(2, counted.runs.load());

    std::string json = read("/proc/tremon/cdi/bos_task/json");
    EXPECT_NE(std::string::npos, json.find("{ \"workQueue\":\"cdi_wq_Nvram\", \"name\":\"scan\","));
    EXPECT_NE(std::string::npos, json.find(number("maxTime", "30")));
    EXPECT_NE(std::string::npos, json.find(number("avgTime", "30")));
    EXPECT_NE(std::string::npos, json.find(number("runCount", "2")));

    // Any text clears every task's numbers.
    EXPECT_EQ(5, kmodhost::writeFile("/proc/tremon/cdi/bos_task/command", "what?"));
    json = read("/proc/tremon/cdi/bos_task/json");
    EXPECT_NE(std::string::npos, json.find(number("maxTime", "0")));
    EXPECT_NE(std::string::npos, json.find(number("runCount", "0")));
    EXPECT_EQ(std::string::npos, json.find(number("cpuRunCount", "1")));
    EXPECT_EQ("Usage: echo clear_stats > command\n", read("/proc/tremon/cdi/bos_task/command"));
    bos_task_destroy(task);
}

// Lets a test hold a run at a known point: entered tells the test the run has begun, open lets it
// go on. opened is made from open and so has to be declared after it.
struct Gate {
    std::promise<void> entered;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::vector<std::string>* log = nullptr;
    std::mutex* logLock = nullptr;
};

void waitAtGate(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    gate->entered.set_value();
    gate->opened.wait();
    std::lock_guard<std::mutex> guard(*gate->logLock);
    gate->log->push_back("run ended");
}

TEST_F(BosServices, DestroyWaitsForARunInProgress)
{
    std::vector<std::string> log;
    std::mutex logLock;
    Gate gate;
    gate.log = &log;
    gate.logLock = &logLock;
    bos_task_desc desc{"slow", BOS_TASK_QUEUE_LOW, waitAtGate, &gate};
    bos_task_rec* task = nullptr;
    ASSERT_EQ(0, bos_task_create(&desc, &task));
    ASSERT_EQ(0, bos_task_schedule(task, 0));
    // Without this the task might still be only queued, and destroying it would prove nothing
    // about a run in progress.
    gate.entered.get_future().wait();

    std::atomic<int> pid{0};
    std::atomic<bool> returned{false};
    std::thread destroyer = named("destroyer", [&] {
        pid = kmodhost::currentPid();
        bos_task_destroy(task);
        returned = true;
        std::lock_guard<std::mutex> guard(logLock);
        log.push_back("destroyed");
    });
    // The destroy either waits for the run, asleep, or has returned without.
    EXPECT_TRUE(eventually([&] { return returned || (pid.load() != 0 && kmodhost::isSleeping(pid)); }));
    // Reached even when the check above fails, as EXPECT goes on; otherwise run and destroyer
    // would stay blocked.
    gate.open.set_value();
    destroyer.join();
    // The run logs before it ends and the destroyer after its call returns, so waiting gives
    // exactly this order.
    EXPECT_EQ((std::vector<std::string>{"run ended", "destroyed"}), log);
}

TEST_F(BosServices, TimeAddsAndPrintsInMilliseconds)
{
    struct Case {
        bos_time_val from;
        int ms;
        bos_time_val to;
    };
    // 5.600 s + 1500 ms = 7.100 s carries a second, -700 ms borrows one (4.900 s), and a sum below
    // zero stops at 0.
    const Case cases[] = {
        {{5, 600}, 1500, {7, 100}},
        {{5, 600}, 400, {6, 0}},
        {{5, 600}, 0, {5, 600}},
        {{5, 600}, 999, {6, 599}},
        {{5, 600}, -700, {4, 900}},
        {{5, 600}, -10000, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        bos_time_val t = c.from;
        bos_time_add(&t, c.ms);
        EXPECT_EQ(c.to.seconds, t.seconds);
        EXPECT_EQ(c.to.milliseconds, t.milliseconds);
    }

    char text[32];
    // 363725 s = 101 * 3600 + 2 * 60 + 5: hours go past 99 and do not wrap into days.
    const bos_time_val longAgo{360000 + 3725, 7};
    bos_time_snprintf(&longAgo, text, sizeof text);
    EXPECT_STREQ("101:02:05.007", text);

    bos_time_val start;
    bos_time_get(&start);
    advance(100);
    // After exactly 100 ms the limit is reached but not passed; 101 ms is past it.
    EXPECT_FALSE(bos_time_after(&start, 100));
    advance(1);
    EXPECT_TRUE(bos_time_after(&start, 100));
    bos_time_val now;
    bos_time_get(&now);
    EXPECT_EQ(101, bos_time_diff(&now, &start));
    EXPECT_EQ(-101, bos_time_diff(&start, &now));
}

TEST_F(BosServices, NumbersConvertOnlyWhole)
{
    struct Case {
        const char* text;
        unsigned base;
        int result;
        long value;
    };
    // A line end is allowed after the digits, other text or a leading space is not. Base 0 reads
    // the base from the prefix: 0x1f is 31. The long row of nines exceeds a 64-bit long and gives
    // -ERANGE.
    const Case cases[] = {
        {"42", 10, 0, 42},
        {"-17", 10, 0, -17},
        {"0x1f", 0, 0, 31},
        {"10\n", 10, 0, 10},
        {"12a", 10, -EINVAL, 0},
        {"", 10, -EINVAL, 0},
        {" 5", 10, -EINVAL, 0},
        {"99999999999999999999", 10, -ERANGE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long value = 0;
        EXPECT_EQ(c.result, bos_string_strtol(c.text, c.base, &value));
        EXPECT_EQ(c.value, value);
    }
    unsigned long long big = 0;
    // A minus is refused for unsigned, not wrapped to 2^64 - 1, the largest value, which the next
    // line reads in full.
    EXPECT_EQ(-EINVAL, bos_string_strtoull("-1", 10, &big));
    EXPECT_EQ(0, bos_string_strtoull("18446744073709551615", 10, &big));
    EXPECT_EQ(18446744073709551615ull, big);
}

} // namespace
