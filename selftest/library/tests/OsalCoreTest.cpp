/*
 * Exercises the process-wide services of the library: memory, semaphores, clock, queues, lists,
 * tasks, signals, system log, processor and memory figures, and the command child. Tests of waits
 * use a clock that moves only when told, or watch a thread's state in /proc, so the outcome does
 * not hang on the machine's speed. Tests that change something process-wide, such as signals,
 * mounts or the network, run inside a child whose numbered checks tell which step failed. Task
 * tests share a global probe whose semaphore must be created before a task starts and destroyed
 * after it has ended.
 */
#include "SelftestBox.h"

#include "library/app.h"
#include "library/osal.h"
#include "library/osal_cmd.h"
#include "library/osal_list.h"
#include "library/osal_mem.h"
#include "library/osal_msgq.h"
#include "library/osal_sem.h"
#include "library/osal_signal.h"
#include "library/osal_syslog.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include "cdisim/Simulator.h"
#include "pavotest/CommandOutput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;

// The block is the smallest multiple of 32 with room for the size and one zero byte: 31 + 1 fits
// 32, 32 + 1 needs 64, and 64 + 1 needs 96. Even a size of 0 gets a block of 32.
TEST(OsalCore, MemoryBlocksAreRoundedTo32BytesAndEndedByAZero)
{
    struct Case { u32 size; size_t block; };
    const Case cases[] = {{31, 32}, {32, 64}, {0, 32}, {63, 64}, {64, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        u8* block = static_cast<u8*>(__OSAL_MEM_Alloc(c.size, __func__, __LINE__));
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0, block[c.size]);
#ifdef __SANITIZE_ADDRESS__
        EXPECT_EQ(c.block, malloc_usable_size(block));   // exact under the sanitizer
#else
        EXPECT_GE(malloc_usable_size(block), c.block);
#endif
        std::memset(block, 1, c.block);                  // the whole block is ours
        EXPECT_EQ(0u, OSAL_MEM_Free(&block));
        EXPECT_EQ(nullptr, block);
        // OSAL_MEM_Free takes the address of the variable and clears it, which is why the second
        // call finds null and returns 0. __OSAL_MEM_Free takes the pointer itself.
        EXPECT_EQ(0u, OSAL_MEM_Free(&block));            // a second free of the variable is harmless
    }
    EXPECT_EQ(0u, __OSAL_MEM_Free(nullptr, __func__, __LINE__));

    u8* filled = static_cast<u8*>(OSAL_MEM_AllocInit(5, 0xAB));
    // The fill covers the 5 bytes asked for, and the sixth is the closing zero.
    const u8 expected[6] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0};
    EXPECT_EQ(0, std::memcmp(expected, filled, 6));
    // The standard realloc may free the block when the new size is 0. Here a live block comes
    // back, which the caller still has to free.
    filled = static_cast<u8*>(OSAL_MEM_Realloc(filled, 0));   // never freed behind the caller's back
    ASSERT_NE(nullptr, filled);
    OSAL_MEM_Free(&filled);
}

// An untimed wait on a null semaphore succeeds at once, while the timed wait, the signal and the
// reset treat null as a bad argument and return 1.
TEST(OsalCore, SemaphoreArgumentsAndCounts)
{
    OSAL_SEM* sem = nullptr;
    // The start value 2 is refused with 1, so no semaphore is made here and the pointer can be
    // used again below.
    EXPECT_EQ(1u, OSAL_SEM_Create(&sem, 2));
    EXPECT_EQ(1u, OSAL_SEM_Create(nullptr, 0));
    EXPECT_EQ(0u, __OSAL_SEM_Wait(nullptr, "none", __func__));     // nothing to wait for
    EXPECT_EQ(1u, __OSAL_SEM_WaitTimeout(nullptr, "none", __func__, 0));
    EXPECT_EQ(1u, __OSAL_SEM_Signal(nullptr, "none", __func__));
    EXPECT_EQ(1u, __OSAL_SEM_Reset(nullptr));

    ASSERT_EQ(0u, OSAL_SEM_Create(&sem, 0));
    EXPECT_EQ(4u, OSAL_SEM_WaitTimeout(sem, 0));                   // one try, at once
    EXPECT_EQ(0u, OSAL_SEM_Signal(sem));
    EXPECT_EQ(0u, OSAL_SEM_WaitTimeout(sem, 0));
    for (int i = 0; i < 3; ++i)
        OSAL_SEM_Signal(sem);
    // However many signals were pending, the reset leaves none: the wait after it finds nothing
    // and gives 4.
    EXPECT_EQ(0u, OSAL_SEM_Reset(sem));
    EXPECT_EQ(4u, OSAL_SEM_WaitTimeout(sem, 0));
    OSAL_SEM_Signal(sem);
    EXPECT_EQ(0u, OSAL_SEM_Wait(sem));
    EXPECT_EQ(0u, OSAL_SEM_Destroy(&sem));
    EXPECT_EQ(nullptr, sem);
    EXPECT_EQ(0u, OSAL_SEM_Destroy(&sem));
}

namespace {

// The line reads like "17 (name) S 1 ...". The name may itself hold spaces and brackets, so the
// state is found two characters behind the last closing bracket. A thread that is gone gives '?'.
char threadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The box root tells the tool which simulator to talk to. The return value is the tool's exit
// code, and its error output is gathered along with the rest.
int runCdictl(const std::string& arguments, std::string& output)
{
    int code = -1;
    output = pavo_test::commandOutput(std::string(CDICTL_PATH) + " --root " + Tolvane::getBoxRoot() + " " +
                                          arguments + " 2>&1",
                                      code);
    return code;
}

} // namespace

// The step clock of the control tool holds and moves the self test's
// time-outs as it does the simulated devices'. In a child: the simulator's
// thread, once started, lives as long as its process, and the tests below
// fork this one, which the thread sanitizer supports only while a single
// thread runs.
TEST(OsalCore, TimedSemaphoreWaitRunsOnTheStepClockOfTheControlTool)
{
    EXPECT_CHILD(0, inChild(0, [] {
        cdisim::Simulator::instance().reset();   // this process's control socket
        std::string out;
        CHILD_CHECK(1, runCdictl("step on", out) == 0);

        OSAL_SEM* sem = nullptr;
        CHILD_CHECK(2, OSAL_SEM_Create(&sem, 0) == 0);
        std::atomic<pid_t> waiterId{0};
        std::atomic<bool> done{false};
        u32 result = 99;
        // Real time is measured as well: the wait is for 5000, so finishing within 4000 real
        // milliseconds shows that the step clock ended it.
        const auto began = std::chrono::steady_clock::now();
        std::thread waiter([&] {
            waiterId = static_cast<pid_t>(syscall(SYS_gettid));
            result = OSAL_SEM_WaitTimeout(sem, 5000);
            done = true;
        });
        // Asleep in the wait means it has read the clock it measures from.
        const bool asleep =
            pavo_test::eventually([&] { return waiterId != 0 && threadState(waiterId) == 'S'; }, 30000);
        // 4999 of 5000 have passed, so the waiter must still be asleep. The pause below gives it
        // real time to wake up wrongly, and the last step of 1 must then end the wait.
        const bool held = asleep && runCdictl("advance 4999", out) == 0;
        if (held)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool waiting = held && !done;
        runCdictl("advance 1", out);
        const bool ended = pavo_test::eventually([&] { return done.load(); }, 30000);
        if (!ended)
            runCdictl("advance 60000", out);   // never leave the waiter behind
        waiter.join();
        // The results are kept in variables and checked after the join, so the waiter has ended
        // before any check can fail.
        CHILD_CHECK(3, asleep);
        CHILD_CHECK(4, held);
        CHILD_CHECK(5, waiting);
        CHILD_CHECK(6, ended);
        CHILD_CHECK(7, result == 4);
        CHILD_CHECK(8, std::chrono::steady_clock::now() - began < std::chrono::milliseconds(4000));
        OSAL_SEM_Destroy(&sem);
        return 0;
    }));
}

// The signal may come before or during the wait; both must give 0. Since the clock is not moved, a
// wait that misses the signal would not end by its time-out either.
TEST(OsalCore, SignalledSemaphoreEndsATimedWaitWhileTimeStandsStill)
{
    Tolvane::TestClock clock;
    OSAL_SEM* sem = nullptr;
    ASSERT_EQ(0u, OSAL_SEM_Create(&sem, 0));
    std::atomic<bool> done{false};
    u32 result = 99;
    std::thread waiter([&] {
        result = OSAL_SEM_WaitTimeout(sem, 1000);
        done = true;
    });
    OSAL_SEM_Signal(sem);
    ASSERT_TRUE(pavo_test::eventually([&] { return done.load(); }, 30000));
    waiter.join();
    EXPECT_EQ(0u, result);
    OSAL_SEM_Destroy(&sem);
}

// A timed wait that sleeps until the semaphore is posted orders what the
// poster did before the post before what the waiter does after it. The
// thread sanitizer must see that order as well, or every hand-over through
// a timed wait shows as a race.
TEST(OsalCore, ATimedWaitOrdersThePostersWritesBeforeTheWaiters)
{
    OSAL_SEM* sem = nullptr;
    ASSERT_EQ(0u, OSAL_SEM_Create(&sem, 0));
    u32 handed = 0;   // plain: the semaphore alone orders it
    u32 seen = 0;
    u32 result = 99;
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        waiterId = static_cast<pid_t>(syscall(SYS_gettid));
        result = OSAL_SEM_WaitTimeout(sem, 600000);
        seen = handed;
    });
    // Asleep in the timed wait itself, past its first try.
    ASSERT_TRUE(pavo_test::eventually([&] { return waiterId != 0 && threadState(waiterId) == 'S'; }, 30000));
    // Written while the waiter sleeps and before the signal. If the two lines changed places, the
    // waiter could read the old 0.
    handed = 42;
    OSAL_SEM_Signal(sem);
    waiter.join();
    EXPECT_EQ(0u, result);
    EXPECT_EQ(42u, seen);
    OSAL_SEM_Destroy(&sem);
}

// Dates count whole days from 6 January 1980. Second 86399 is still that day, and 365 days later
// it is 5 January 1981, since 1980 had 366 days.
TEST(OsalCore, ClockAndDates)
{
    Tolvane::TestClock clock;
    OSAL_TIME_Init();
    const u32 before = OSAL_TIME_CurrentMs();
    clock.advance(1500);
    EXPECT_EQ(1500u, OSAL_TIME_CurrentMs() - before);
    EXPECT_EQ(1500u, OSAL_TIME_GetStartDelay());

    struct Case { u32 seconds; u8 day; u8 month; u16 year; };
    const Case cases[] = {
        {0, 6, 1, 1980}, {86399, 6, 1, 1980}, {86400 * 365, 5, 1, 1981}, {1167264000, 1, 1, 2017},
        {0xFFFFFFFF, 12, 2, 2116},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        u8 day = 0;
        u8 month = 0;
        u16 year = 0;
        EXPECT_EQ(0u, OSAL_TIME_ConvertVEXACOM(c.seconds, &day, &month, &year));
        EXPECT_EQ(c.day, day);
        EXPECT_EQ(c.month, month);
        EXPECT_EQ(c.year, year);
    }
    u8 day = 0;
    u16 year = 0;
    // One null output is enough for a refusal, even though the other two could be filled.
    EXPECT_EQ(1u, OSAL_TIME_ConvertVEXACOM(0, &day, nullptr, &year));

    // The start values lie outside the ranges checked below, so an hour, minute or millisecond
    // left unwritten would be noticed.
    u32 h = 99, m = 99, s = 99, ms = 9999;
    OSAL_TIME_Current(&h, &m, &s, &ms);
    EXPECT_LT(h, 24u);
    EXPECT_LT(m, 60u);
    EXPECT_LT(ms, 1000u);
}

// A queue has one message size, fixed when it is made. With a time-out of 0 an empty queue gives 4
// at once, and with -1 the receive waits until a message comes.
TEST(OsalCore, QueueCarriesWholeMessagesBetweenProcesses)
{
    struct Message { u32 number; char text[8]; };
    OSAL_MSGQ* queue = nullptr;
    EXPECT_EQ(1u, OSAL_MSGQ_Create(nullptr, "q", sizeof(Message)));
    ASSERT_EQ(0u, OSAL_MSGQ_Create(&queue, "q", sizeof(Message)));
    Message in;
    EXPECT_EQ(4u, OSAL_MSGQ_Receive(queue, 0, &in));
    EXPECT_EQ(1u, OSAL_MSGQ_Send(queue, nullptr));
    EXPECT_EQ(1u, OSAL_MSGQ_Receive(queue, 0, nullptr));

    // A queue made before a fork is shared: the child's messages reach us.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (u32 i = 1; i <= 3; ++i) {
            Message out = {i, "msg"};
            OSAL_MSGQ_Send(queue, &out);
        }
        // _exit ends the child here, so it does not run the remaining tests a second time.
        _exit(0);
    }
    for (u32 i = 1; i <= 3; ++i) {
        ASSERT_EQ(0u, OSAL_MSGQ_Receive(queue, -1, &in));
        EXPECT_EQ(i, in.number);
        EXPECT_STREQ("msg", in.text);
    }
    waitpid(child, nullptr, 0);

    // A datagram of another size is not a message.
    const char stray[3] = {1, 2, 3};
    ASSERT_EQ(3, send(queue->descriptors[1], stray, sizeof stray, 0));
    EXPECT_EQ(12u, OSAL_MSGQ_Receive(queue, 0, &in));
    EXPECT_EQ(0u, OSAL_MSGQ_Destroy(queue));
}

// The list stores a copy of as many bytes as were given at creation, so the values added need not
// outlive the call. Asking an empty list for a node gives 10.
TEST(OsalCore, ListsKeepCopiesInOrder)
{
    OSAL_LIST* list = nullptr;
    ASSERT_EQ(0u, OSAL_LIST_Create(&list, "CMD_List", sizeof(u32)));
    OSAL_LIST_Node* node = nullptr;
    EXPECT_EQ(10u, OSAL_LIST_NodeGetFirst(list, &node));
    for (u32 value : {10u, 20u, 30u}) {
        EXPECT_EQ(0u, OSAL_LIST_NodeAdd(list, &value));   // a copy: value goes out of scope
    }
    EXPECT_EQ(1u, OSAL_LIST_NodeAdd(list, nullptr));
    EXPECT_EQ(3u, list->count);

    std::vector<u32> walked;
    ASSERT_EQ(0u, OSAL_LIST_NodeGetFirst(list, &node));
    for (; node; node = node->next)
        walked.push_back(*static_cast<u32*>(node->data));
    EXPECT_EQ((std::vector<u32>{10, 20, 30}), walked);

    // Taken, a walk and a removal are one step: the operations do not wait
    // for the lock this thread holds.
    ASSERT_EQ(0u, OSAL_LIST_Take(list));
    ASSERT_EQ(0u, OSAL_LIST_NodeGetFirst(list, &node));
    // Removes 20 while the node before it is still in hand. The links on both sides must be
    // closed, so that 30 stays the last node and 10 the first.
    EXPECT_EQ(0u, OSAL_LIST_NodeRemove(list, node->next));   // the middle one
    ASSERT_EQ(0u, OSAL_LIST_NodeGetLast(list, &node));
    EXPECT_EQ(30u, *static_cast<u32*>(node->data));
    EXPECT_EQ(0u, OSAL_LIST_Take(list));                       // again: no deadlock
    EXPECT_EQ(0u, OSAL_LIST_Release(list));

    ASSERT_EQ(0u, OSAL_LIST_NodeGetFirst(list, &node));
    EXPECT_EQ(nullptr, node->previous);
    EXPECT_EQ(0u, OSAL_LIST_NodeRemove(list, node));
    ASSERT_EQ(0u, OSAL_LIST_NodeGetFirst(list, &node));
    EXPECT_EQ(0u, OSAL_LIST_NodeRemove(list, node));           // the last node
    EXPECT_EQ(nullptr, list->first);
    EXPECT_EQ(nullptr, list->last);
    EXPECT_EQ(0u, list->count);
    // The high-water mark keeps the greatest length reached, here 3, although the list is empty
    // again.
    EXPECT_EQ(3u, list->highWater);
    EXPECT_EQ(10u, OSAL_LIST_NodeGetFirst(list, &node));

    for (u32 value : {1u, 2u})
        OSAL_LIST_NodeAdd(list, &value);
    EXPECT_EQ(0u, OSAL_LIST_NodeRemoveAll(list));
    EXPECT_EQ(0u, list->count);
    // Any u32 will do as contents: this leaves one node in the list, so that Destroy has something
    // to free.
    OSAL_LIST_NodeAdd(list, &list->count);
    EXPECT_EQ(0u, OSAL_LIST_Destroy(&list));                   // frees what is left
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(1u, OSAL_LIST_Destroy(&list));
}

namespace {

// Shared by the tests and the functions their tasks run. A task signals started once it has stored
// what the test will look at; never is not signalled by anyone, so a wait on it lasts until the
// task is cancelled.
struct TaskProbe {
    OSAL_SEM* started = nullptr;
    OSAL_SEM* never = nullptr;
    std::atomic<const void*> argument{nullptr};
    std::atomic<u32> firstWord{0};
};
TaskProbe gProbe;
// Global because the task must destroy itself through the same variable that the test watches with
// OSAL_TASK_WaitClose.
OSAL_TASK* gSelfEnding = nullptr;

// Both values are stored before the signal, so the test may read them once its wait is over. With
// a null argument firstWord keeps its earlier value.
void recordArgument(void* argument)
{
    gProbe.argument = argument;
    if (argument)
        gProbe.firstWord = *static_cast<u32*>(argument);
    OSAL_SEM_Signal(gProbe.started);
}

void endThroughOwnHandle(void*)
{
    OSAL_TASK_Destroy(&gSelfEnding);   // does not return
    ADD_FAILURE() << "returned from destroying itself";
}

void waitForever(void* argument)
{
    (void)argument;
    // Read before the test may go on: it destroys the semaphore once this
    // task is gone, and a cancelled task's end is not seen by the sanitizer.
    OSAL_SEM* never = gProbe.never;
    OSAL_SEM_Signal(gProbe.started);
    OSAL_SEM_Wait(never);
}

// The directory has one entry for each live thread of the process, including any that belong to a
// sanitizer.
size_t threadCount()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

} // namespace

// Copy mode hands the task a private copy of the given size, pointer mode the caller's own
// address, and no-argument mode null, even if a pointer was passed.
TEST(OsalCore, TaskArgumentModes)
{
    ASSERT_EQ(0u, OSAL_SEM_Create(&gProbe.started, 0));
    u32 words[2] = {7, 8};
    OSAL_TASK* task = nullptr;

    ASSERT_EQ(0u, OSAL_TASK_Create(&task, "copy", recordArgument, OSAL_TASK_ARG_COPY, words, sizeof words));
    // The copy is made inside OSAL_TASK_Create. The task must therefore see 7, whether it runs
    // before or after this change.
    words[0] = 99;   // the task has its own copy
    ASSERT_EQ(0u, OSAL_SEM_WaitTimeout(gProbe.started, 30000));
    EXPECT_NE(static_cast<const void*>(words), gProbe.argument.load());
    EXPECT_EQ(7u, gProbe.firstWord.load());
    EXPECT_EQ(0u, OSAL_TASK_Destroy(&task));   // after the function returned
    EXPECT_EQ(nullptr, task);
    // The handle is null by now and destroying it again succeeds, whereas passing no handle
    // variable at all is refused with 1 further down.
    EXPECT_EQ(0u, OSAL_TASK_Destroy(&task));

    ASSERT_EQ(0u, OSAL_TASK_Create(&task, "pointer", recordArgument, OSAL_TASK_ARG_POINTER, words, 0));
    ASSERT_EQ(0u, OSAL_SEM_WaitTimeout(gProbe.started, 30000));
    EXPECT_EQ(static_cast<const void*>(words), gProbe.argument.load());
    OSAL_TASK_Destroy(&task);

    ASSERT_EQ(0u, OSAL_TASK_Run("none", recordArgument, OSAL_TASK_ARG_NONE, words, 0));
    ASSERT_EQ(0u, OSAL_SEM_WaitTimeout(gProbe.started, 30000));
    EXPECT_EQ(nullptr, gProbe.argument.load());
    ASSERT_EQ(0u, OSAL_TASK_Run("odd mode", recordArgument, 7, words, 0));   // not refused: no argument
    ASSERT_EQ(0u, OSAL_SEM_WaitTimeout(gProbe.started, 30000));
    EXPECT_EQ(nullptr, gProbe.argument.load());

    // Mode 4 is refused, although 7 was accepted above as a mode without argument. A missing name
    // and a missing function are refused in the same way.
    EXPECT_EQ(1u, OSAL_TASK_Create(&task, "bad mode", recordArgument, 4, words, 0));
    EXPECT_EQ(1u, OSAL_TASK_Create(&task, nullptr, recordArgument, 0, nullptr, 0));
    EXPECT_EQ(1u, OSAL_TASK_Run("no function", nullptr, 0, nullptr, 0));
    EXPECT_EQ(1u, OSAL_TASK_Destroy(nullptr));
    OSAL_SEM_Destroy(&gProbe.started);
}

TEST(OsalCore, TaskEndsThroughItsOwnHandleAndWaitCloseSeesIt)
{
    Tolvane::TestClock clock;   // the wait must end by the task, not by time
    ASSERT_EQ(0u, OSAL_TASK_Create(&gSelfEnding, "selfEnding", endThroughOwnHandle, OSAL_TASK_ARG_NONE, nullptr, 0));
    // The wait is over when the task's destroy clears this variable. The clock stands still, so
    // the 60000 cannot run out and hide a handle that was not cleared.
    OSAL_TASK_WaitClose(&gSelfEnding, 60000);
    EXPECT_EQ(nullptr, gSelfEnding);

    // Without a task to end it, the wait ends with its time-out.
    static int token;
    // The address of an int serves as a handle that is not null. No task belongs to it, so nobody
    // clears it and just the time-out can end the wait.
    OSAL_TASK* stays = reinterpret_cast<OSAL_TASK*>(&token);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        OSAL_TASK_WaitClose(&stays, 1000);
        done = true;
    });
    EXPECT_TRUE(advanceUntil(clock, done, 500));
    waiter.join();
}

TEST(OsalCore, TaskDestroyedFromAnotherThreadEndsAtItsWait)
{
    ASSERT_EQ(0u, OSAL_SEM_Create(&gProbe.started, 0));
    ASSERT_EQ(0u, OSAL_SEM_Create(&gProbe.never, 0));
    // A sanitizer starts a thread of its own with the process's first one:
    // let that happen before counting.
    std::thread([] {}).join();
    const size_t before = threadCount();
    u32 argument[4] = {1, 2, 3, 4};
    OSAL_TASK* task = nullptr;
    // The task blocks on a semaphore that nobody signals, so OSAL_TASK_Destroy has to end it in
    // the middle of its wait.
    ASSERT_EQ(0u, OSAL_TASK_Create(&task, "waitForever", waitForever, OSAL_TASK_ARG_COPY, argument, sizeof argument));
    ASSERT_EQ(0u, OSAL_SEM_WaitTimeout(gProbe.started, 30000));
    EXPECT_EQ(before + 1, threadCount());
    EXPECT_EQ(0u, OSAL_TASK_Destroy(&task));
    EXPECT_EQ(nullptr, task);
    // Its copy of the argument goes with it (the leak check would say otherwise).
    EXPECT_TRUE(pavo_test::eventually([&] { return threadCount() == before; }, 30000));
    OSAL_SEM_Destroy(&gProbe.never);
    OSAL_SEM_Destroy(&gProbe.started);
}

namespace {

std::vector<u32> gSignalIds;

void recordSignal(u32 id, siginfo_t*, void*)
{
    gSignalIds.push_back(id);   // raised synchronously on this thread
}

int gFaultPipe = -1;

// Runs inside a signal handler, so it does no more than a single write, which is allowed there.
// The id is sent as one digit, which holds for ids from 0 to 9.
void reportFault(u32 id, siginfo_t*, void*)
{
    const char byte = static_cast<char>('0' + id);
    (void)!write(gFaultPipe, &byte, 1);
}

} // namespace

// Until a handler is registered, initialising the signal layer must leave SIGTERM deadly. The
// expected status is 128 + 15 = 143; a swallowed signal would show as 0.
TEST(OsalCore, SigtermBeforeAHandlerIsRegisteredEndsTheProcess)
{
    EXPECT_CHILD(128 + SIGTERM, inChild(CLONE_NEWPID, [] {
        OSAL_SIGNAL_Init();
        kill(getpid(), SIGTERM);
        return 0;   // still here: the signal was swallowed
    }));
}

TEST(OsalCore, RegisteredHandlerGetsTheLayersIdsAndQuietSignalsAreDropped)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWPID, [] {
        gSignalIds.reserve(16);   // nothing is allocated inside the handler
        OSAL_SIGNAL_Init();
        CHILD_CHECK(1, OSAL_SIGNAL_RegisterHandler(nullptr) == 1);
        CHILD_CHECK(2, OSAL_SIGNAL_RegisterHandler(recordSignal) == 0);
        // raise returns after the handler has run, so the ids are there when they are checked.
        // SIGHUP, SIGUSR1 and SIGALRM would end the process by default; here they must neither do
        // that nor reach the handler.
        for (int signal : {SIGTERM, SIGQUIT, SIGINT, SIGPIPE, SIGHUP, SIGUSR1, SIGALRM})
            raise(signal);
        CHILD_CHECK(3, (gSignalIds == std::vector<u32>{OSAL_SIGNAL_TERM, OSAL_SIGNAL_QUIT, OSAL_SIGNAL_INT,
                                                       OSAL_SIGNAL_PIPE}));
        return 0;
    }));
}

TEST(OsalCore, FaultReachesTheHandlerAndThenEndsTheProcess)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    gFaultPipe = fds[1];
    // The handler must run first and the process must still die of the fault, with 128 + 11 = 139.
    // A handler that let the program go on would show as 0.
    EXPECT_CHILD(128 + SIGSEGV, inChild(CLONE_NEWPID, [] {
        OSAL_SIGNAL_RegisterHandler(reportFault);
        raise(SIGSEGV);
        return 0;
    }));
    // Closed before the read: if the handler wrote nothing, the read then meets the end of the
    // pipe and returns 0, where an open end would keep it waiting.
    close(fds[1]);
    char id = 0;
    EXPECT_EQ(1, read(fds[0], &id, 1));
    EXPECT_EQ('0' + OSAL_SIGNAL_SEGV, id);
    close(fds[0]);
}

TEST(OsalCore, SendKillsOnlyOneProcessAndOnlyWithKill)
{
    // The process numbers of the child form a space of their own, so if the call with -1 were
    // carried out, it could not reach processes outside.
    EXPECT_CHILD(0, inChild(CLONE_NEWPID, [] {
        const pid_t victim = fork();
        if (victim == 0) {
            pause();
            _exit(0);
        }
        CHILD_CHECK(1, OSAL_SIGNAL_Send(victim, 9) == 1);                     // only id 8
        CHILD_CHECK(2, OSAL_SIGNAL_Send(0, OSAL_SIGNAL_KILL) == 1);           // a process group
        CHILD_CHECK(3, OSAL_SIGNAL_Send(-1, OSAL_SIGNAL_KILL) == 1);          // everyone
        CHILD_CHECK(4, OSAL_SIGNAL_Send(victim, OSAL_SIGNAL_KILL) == 0);
        int status = 0;
        // The victim has to be collected before the last check. Until then its number still exists
        // and a signal to it would succeed.
        CHILD_CHECK(5, waitpid(victim, &status, 0) == victim);
        CHILD_CHECK(6, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        CHILD_CHECK(7, OSAL_SIGNAL_Send(victim, OSAL_SIGNAL_KILL) == 12);    // gone
        return 0;
    }));
}

TEST(OsalCore, SystemLogLinesAreInformationAndFailuresErrors)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [] {
        // A /dev of our own, with a log socket that plays the system logger.
        CHILD_CHECK(1, mount("tmpfs", "/dev", "tmpfs", 0, "size=1M") == 0);
        const int logger = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        CHILD_CHECK(2, bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        // Does not wait: a local datagram is in the receiving socket as soon as the send has
        // returned, so an empty string means that nothing was sent.
        auto next = [&] {
            char line[2048];
            const ssize_t got = recv(logger, line, sizeof line - 1, MSG_DONTWAIT);
            return got > 0 ? std::string(line, static_cast<size_t>(got)) : std::string();
        };
        OSAL_SYSLOG_Print("before %d\n", 1);
        CHILD_CHECK(3, next().empty());
        OSAL_SYSLOG_Init();
        OSAL_SYSLOG_Print("ready %d", 7);
        const std::string info = next();
        // The number is the facility times 8 plus the severity: user is 1 and informational 6, so
        // 1 * 8 + 6 = 14. An error has severity 3, which makes 11.
        CHILD_CHECK(4, info.rfind("<14>", 0) == 0);   // user facility, informational
        CHILD_CHECK(5, info.find("bist") != std::string::npos && info.find("ready 7") != std::string::npos);
        OSAL_SYSLOG_Error("failed %s", "x");
        const std::string error = next();
        CHILD_CHECK(6, error.rfind("<11>", 0) == 0);  // user facility, error
        // A message of 2000 characters must not be lost or overrun anything: at least its first
        // 1023 characters have to arrive.
        OSAL_SYSLOG_Print("%s", std::string(2000, 'a').c_str());
        CHILD_CHECK(7, next().find(std::string(1023, 'a')) != std::string::npos);
        OSAL_SYSLOG_Term();
        OSAL_SYSLOG_Print("after");
        CHILD_CHECK(8, next().empty());
        return 0;
    }));
}

TEST(OsalCore, ProcessorTimeAndFreeMemoryFromTheBoxsProcFiles)
{
    u64 total = 0;
    u64 idle = 0;
    EXPECT_EQ(1u, OSAL_CPU_GetTime(nullptr, &idle));
    EXPECT_EQ(9u, OSAL_CPU_GetTime(&total, &idle));   // this box has no /proc/stat yet
    // The total is the sum of the first line, 1 + 2 + ... + 8 = 36, and idle is its fourth number.
    // Adding the cpu0 line as well would give 72.
    writeBoxFile("/proc/stat", "cpu  1 2 3 4 5 6 7 8 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n");
    ASSERT_EQ(0u, OSAL_CPU_GetTime(&total, &idle));
    EXPECT_EQ(36u, total);
    EXPECT_EQ(4u, idle);
    // Too few numbers give 5, which is a different failure from the 9 of a file that is missing.
    writeBoxFile("/proc/stat", "cpu  1 2 3\n");
    EXPECT_EQ(5u, OSAL_CPU_GetTime(&total, &idle));
    writeBoxFile("/proc/stat", "cpu");
    EXPECT_EQ(5u, OSAL_CPU_GetTime(&total, &idle));

    u32 bytes = 0;
    EXPECT_EQ(1u, OSAL_MEM_Available(nullptr));
    // MemFree is found by its name, not by its place, and turned from kB into bytes: 1000 * 1024 =
    // 1024000.
    writeBoxFile("/proc/meminfo", "MemTotal: 900 kB\nMemFree:         1000 kB\n");
    ASSERT_EQ(0u, OSAL_MEM_Available(&bytes));
    EXPECT_EQ(1024000u, bytes);
    // 8388608 * 1024 is 2 to the power of 33. The result is held at the largest 32-bit value,
    // where a plain cut to 32 bits would give 0.
    writeBoxFile("/proc/meminfo", "MemFree: 8388608 kB\n");   // 8 GiB does not fit 32 bits
    ASSERT_EQ(0u, OSAL_MEM_Available(&bytes));
    EXPECT_EQ(0xFFFFFFFFu, bytes);
    writeBoxFile("/proc/meminfo", "MemTotal: 900 kB\n");
    EXPECT_EQ(12u, OSAL_MEM_Available(&bytes));
}

TEST(OsalCore, CommandChildRunsCallersCommandsSideBySide)
{
    APP_Init(APP_TYPE_SERVER);
    ASSERT_EQ(0u, OSAL_CMD_Init());
    EXPECT_TRUE(std::filesystem::is_directory(boxFile("/tmp/bistglobal")));
    EXPECT_TRUE(std::filesystem::is_directory(boxFile("/tmp/bistlog")));

    // Each waiting thread gets its own command's code back.
    std::vector<std::thread> callers;
    std::vector<u32> codes(6, 99);
    // The first command sleeps 0.6 seconds and exits with 0, the last sleeps 0.1 and exits with
    // 35. They tend to finish in the reverse order of their start, so answers handed out by order
    // would land with the wrong callers.
    for (u32 i = 0; i < codes.size(); ++i)
        callers.emplace_back([&, i] { codes[i] = OSAL_CMD_SystemCommand(0, "sleep 0.%u; exit %u", 6 - i, i * 7); });
    for (std::thread& caller : callers)
        caller.join();
    for (u32 i = 0; i < codes.size(); ++i)
        EXPECT_EQ(i * 7, codes[i]) << i;

    // Arguments reach the program as they are: no shell reads them.
    const char* const literal[] = {"sh", "-c", "test \"$0\" = 'a b;$(c)'", "a b;$(c)", nullptr};
    EXPECT_EQ(0u, OSAL_CMD_Execute(0, literal));
    EXPECT_EQ(0u, OSAL_CMD_Execute(1, literal));
    const char* const exits[] = {"sh", "-c", "exit 60", nullptr};
    // With 0 as first argument a failing program is reported as 12 whatever its exit code was;
    // with 1 the code itself comes back, 127 for a program that cannot be found.
    EXPECT_EQ(12u, OSAL_CMD_Execute(0, exits));
    EXPECT_EQ(60u, OSAL_CMD_Execute(1, exits));
    const char* const missing[] = {"/no/such/program", nullptr};
    EXPECT_EQ(12u, OSAL_CMD_Execute(0, missing));
    EXPECT_EQ(127u, OSAL_CMD_Execute(1, missing));
    const char* const none[] = {nullptr};
    EXPECT_EQ(1u, OSAL_CMD_Execute(0, none));
    const std::string longArgument(600, 'x');
    const char* const tooLong[] = {"echo", longArgument.c_str(), nullptr};
    // An argument of 600 characters is refused as a whole with 1 and not cut short.
    EXPECT_EQ(1u, OSAL_CMD_Execute(0, tooLong));

    EXPECT_EQ(0u, OSAL_CMD_Term());
    EXPECT_EQ(49u, OSAL_CMD_SystemCommand(0, "exit 49"));   // no child now: run here
    EXPECT_EQ(0u, OSAL_CMD_Term());
}

// A caller whose command is still running when the command child dies must get 12 back and not
// wait for an answer that cannot come.
TEST(OsalCore, DeadCommandChildFailsItsCallersWith12)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWPID, [] {
        APP_Init(APP_TYPE_SERVER);
        CHILD_CHECK(1, OSAL_CMD_Init() == 0);
        const std::string pidFile = boxFile("/tmp/commandchild");
        std::atomic<u32> waiting{99};
        std::thread caller([&] {
            // $PPID is the process that started the shell, which is the command child. The number
            // is written to a second file and then renamed, so the test does not read it half
            // written, and exec keeps the command running for 60 seconds.
            waiting = OSAL_CMD_SystemCommand(0, "echo $PPID > %s.new && mv %s.new %s; exec sleep 60", pidFile.c_str(),
                                             pidFile.c_str(), pidFile.c_str());
        });
        CHILD_CHECK(2, pavo_test::eventually([&] { return std::filesystem::exists(pidFile); }, 30000));
        const pid_t child = static_cast<pid_t>(std::stoi(readBoxFile("/tmp/commandchild")));
        // Numbers of 1 and below are ruled out first, since kill would take 0 or a negative number
        // as a whole group of processes.
        CHILD_CHECK(3, child > 1 && kill(child, SIGKILL) == 0);
        CHILD_CHECK(4, pavo_test::eventually([&] { return waiting != 99; }, 30000));
        caller.join();
        CHILD_CHECK(5, waiting == 12);
        // A dead child is not the same as one ended by OSAL_CMD_Term: after Term the same kind of
        // call runs the command here, but now it keeps failing with 12.
        CHILD_CHECK(6, OSAL_CMD_SystemCommand(0, "exit 0") == 12);
        CHILD_CHECK(7, OSAL_CMD_SystemCommand(1, "exit 5") == 5);   // run here still works
        OSAL_CMD_Term();
        return 0;
    }));
}

// A new network namespace starts with its loopback down, which the first check confirms. Otherwise
// the test could pass without OSAL_Init doing anything.
TEST(OsalCore, InitRaisesTheLoopbackOfANetworkOfItsOwn)
{
    EXPECT_CHILD(0, inChild(CLONE_NEWNET, [] {
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        CHILD_CHECK(1, ioctl(probe, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP));
        CHILD_CHECK(2, OSAL_Init() == 0);
        CHILD_CHECK(3, ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP));
        // The answer overwrites the flags, because both share one union in ifreq. The name "lo"
        // lies outside that union, so the request can be used again without setting it anew.
        CHILD_CHECK(4, ioctl(probe, SIOCGIFADDR, &request) == 0);
        const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
        CHILD_CHECK(5, address->sin_addr.s_addr == htonl(INADDR_LOOPBACK));
        close(probe);
        OSAL_Term();
        return 0;
    }));
}
