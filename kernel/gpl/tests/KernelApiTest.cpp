/*
 * Tests the kernel layer's devices, timers, threads, workers, semaphores, proc entries and dumps,
 * then the core that routes device nodes to class tables, runs board phases and keeps ring
 * buffers. Tests of devices and proc entries call start(), whose KAPI_init the fixture undoes
 * before the box goes; the routing, poll and phase tests call load() instead. Callbacks are plain
 * functions, so they report through their argument or through globals. A thread that must block is
 * seen asleep before the clock moves, a signal is sent or an event is set.
 */
#include "KernelBox.h"

#include "bos.h"
#include "kapi.h"

#include "pavotest/Eventually.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using kernel_test::KernelBox;
using kmodhost::UserFile;
using pavo_test::eventually;

namespace {

class KernelApi : public KernelBox
{
protected:
    // mApi is set only after a successful init, so tests that never start the layer, or call
    // KAPI_init themselves, get no second exit.
    void TearDown() override
    {
        if (mApi)
            KAPI_exit();
        KernelBox::TearDown();
    }

    void start()
    {
        ASSERT_EQ(0, KAPI_init());
        mApi = true;
    }

    bool mApi = false;
};

// Twenty-one drivers: the open records which node opened, the read says
// which driver's operations the file took on.
std::atomic<int> gOpenedMinor{0};

int driverOpen(kp_inode* inode, kp_file*)
{
    gOpenedMinor = static_cast<int>(kp_iminor(inode));
    return 0;
}

template <int N>
kp_ssize_t driverRead(kp_file*, char*, size_t, kp_loff_t*)
{
    // The count names the driver; the buffer stays untouched.
    return N;
}

template <int... N>
std::vector<kp_file_operations> drivers(std::integer_sequence<int, N...>)
{
    // The pack makes one table per number, each with a driverRead of its own: index 3 gets a read
    // that returns 3.
    return {kp_file_operations{driverOpen, nullptr, driverRead<N>, nullptr, nullptr, nullptr, nullptr}...};
}

TEST_F(KernelApi, RegistrationHandsOutTwentyMinorsAndOpensReachTheirDriver)
{
    start();
    const std::vector<kp_file_operations> fops = drivers(std::make_integer_sequence<int, 21>());
    // The first minor is 1, so node i gets i + 1 under major 17, and vaz/node3 has minor 4. A
    // refused registration returns 0.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ((17u << 16) | static_cast<unsigned>(i + 1),
                  KDEV_registerDevice(&fops[i], ("vaz/node" + std::to_string(i)).c_str()));
    EXPECT_EQ(0u, KDEV_registerDevice(&fops[0], "vaz/again"));   // these operations have a node
    EXPECT_FALSE(kmodhost::exists("/dev/vaz/again"));
    EXPECT_EQ(0u, KDEV_registerDevice(&fops[20], "vaz/node20"));   // the table is full
    EXPECT_FALSE(kmodhost::exists("/dev/vaz/node20"));

    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open("/dev/vaz/node3", UserFile::kRead, file));
    // Minor 4 in the open and 3 from the read show that node3 reached its own table, one index
    // below its minor.
    EXPECT_EQ(4, gOpenedMinor.load());
    char byte;
    EXPECT_EQ(3, file->read(&byte, 1));
    file.reset();

    const u32 third = (17u << 16) | 4;
    EXPECT_EQ(0, KDEV_unregisterDevice(third));
    // Already free, so -1; the same answer as for a number of another major.
    EXPECT_EQ(-1, KDEV_unregisterDevice(third));
    EXPECT_EQ(-1, KDEV_unregisterDevice((18u << 16) | 5));
    EXPECT_EQ(-ENOENT, UserFile::open("/dev/vaz/node3", UserFile::kRead, file));

    // A node of the major whose minor has no driver does not open.
    kp_class* other = kp_class_create("other");
    ASSERT_NE(nullptr, kp_device_create(other, 17, 4, "stray"));
    // The node exists, so this is the driver lookup failing, not -ENOENT as above.
    EXPECT_EQ(-1, UserFile::open("/dev/stray", UserFile::kRead, file));
    kp_class_destroy(other);

    // The freed minor goes to the next registration.
    EXPECT_EQ(third, KDEV_registerDevice(&fops[20], "vaz/late"));
}

// The major and the class are each taken beforehand in turn. When the class fails, the major got
// before it has to be returned, and KAPI_exit after a failed init must do no harm.
TEST_F(KernelApi, InitReportsATakenMajorOrClass)
{
    static const kp_file_operations theirs{};
    ASSERT_EQ(0, kp_register_chrdev(17, "theirs", &theirs));
    EXPECT_EQ(-EBUSY, KAPI_init());
    EXPECT_EQ(0u, KDEV_registerDevice(&theirs, "vaz/x"));
    KAPI_exit();
    kp_unregister_chrdev(17, "theirs");

    kp_class* cdi = kp_class_create("cdi");
    EXPECT_EQ(-ENOMEM, KAPI_init());
    EXPECT_EQ(0, kp_register_chrdev(17, "theirs", &theirs));   // given back
    kp_unregister_chrdev(17, "theirs");
    KAPI_exit();
    kp_class_destroy(cdi);
}

struct Ticks {
    std::atomic<int> count{0};
    // Filled after the create and before the first arm; the callback needs it only to cancel
    // itself.
    kos_timer* self = nullptr;
    bool cancelFromCallback = false;
};

void tick(void* argument)
{
    auto* t = static_cast<Ticks*>(argument);
    ++t->count;
    if (t->cancelFromCallback)
        KOS_Timer_cancel(t->self);
}

TEST_F(KernelApi, APeriodicTimerFiresEveryPeriodUntilCancelled)
{
    Ticks ticks;
    kos_timer* timer = nullptr;
    ASSERT_EQ(0, KOS_Timer_create(&timer, tick, &ticks));
    ticks.self = timer;
    ASSERT_EQ(0, KOS_Timer_arm(timer, 100, KOS_TIMER_PERIODIC));
    advance(99);
    EXPECT_EQ(0, ticks.count.load());
    // The clock stands at 99, so 1 ms brings the first run; the others follow 100 ms apart.
    for (int expected = 1; expected <= 4; ++expected) {
        advance(expected == 1 ? 1 : 100);
        EXPECT_EQ(expected, ticks.count.load());
    }
    EXPECT_EQ(0, KOS_Timer_cancel(timer));
    advance(500);
    EXPECT_EQ(4, ticks.count.load());

    ASSERT_EQ(0, KOS_Timer_arm(timer, 100, 0));   // once
    advance(300);
    EXPECT_EQ(5, ticks.count.load());

    // Cancelled from its own callback, in timer context.
    ticks.cancelFromCallback = true;
    ASSERT_EQ(0, KOS_Timer_arm(timer, 100, KOS_TIMER_PERIODIC));
    advance(100);
    // The first run has cleared the marks, so timer_expired does not restart the timer and the
    // second 100 ms bring nothing.
    advance(100);
    EXPECT_EQ(6, ticks.count.load());

    EXPECT_EQ(0, KOS_Timer_destroy(&timer));
    EXPECT_EQ(nullptr, timer);
    // The first destroy set the handle to null, which makes a second one an error, not a double
    // free.
    EXPECT_EQ(-EINVAL, KOS_Timer_destroy(&timer));
    EXPECT_EQ(-EINVAL, KOS_Timer_arm(nullptr, 1, 0));
}

struct Named {
    std::string comm;
    kp_waitq stop{};
};

bool stopAsked(void*)
{
    return kp_kthread_should_stop();
}

int untilStopped(void* argument)
{
    auto* named = static_cast<Named*>(argument);
    // Written by the thread and read by the test only after KOS_Task_destroy, which waits for the
    // thread to end; so no lock.
    named->comm = kp_current_comm();
    // No time limit: the stop wakes the thread, stopAsked then holds and the wait ends.
    kp_wait_event(&named->stop, stopAsked, nullptr, -1, 0);
    return KOS_Task_shouldExit() ? 0 : -1;
}

TEST_F(KernelApi, ThreadsKeepFifteenCharactersOfTheirNameAndStopWhenAsked)
{
    Named named;
    kos_thread* thread = nullptr;
    // Twenty characters go in, and fifteen remain beside the terminator.
    ASSERT_EQ(0, KOS_Task_create(&thread, untilStopped, &named, "abcdefghijklmnopqrst"));
    EXPECT_EQ(0, KOS_Task_destroy(&thread));
    EXPECT_EQ(nullptr, thread);
    EXPECT_EQ("abcdefghijklmno", named.comm);
    EXPECT_EQ(0, KOS_Task_shouldExit());   // not a kernel thread
}

void countWork(void* argument)
{
    ++*static_cast<std::atomic<int>*>(argument);
}

TEST_F(KernelApi, WorkersRunNowOrAfterTheirDelay)
{
    std::atomic<int> runs{0};
    kos_worker* worker = nullptr;
    ASSERT_EQ(0, KOS_Worker_create(&worker, countWork, &runs, "kapi_worker"));
    ASSERT_EQ(0, KOS_Worker_schedule(worker));
    kmodhost::settle();
    EXPECT_EQ(1, runs.load());

    ASSERT_EQ(0, KOS_Worker_scheduleDelayed(worker, 50));
    advance(49);
    EXPECT_EQ(1, runs.load());
    advance(1);
    EXPECT_EQ(2, runs.load());

    ASSERT_EQ(0, KOS_Worker_scheduleDelayed(worker, 50));
    // Cancelled before its 50 ms are over, so the 100 ms below add no run.
    ASSERT_EQ(0, KOS_Worker_cancelDelayed(worker));
    advance(100);
    EXPECT_EQ(2, runs.load());

    // Destroy lets what is queued run first.
    ASSERT_EQ(0, KOS_Worker_schedule(worker));
    EXPECT_EQ(0, KOS_Worker_destroy(&worker));
    // Read without settle: the destroy itself has waited for the queued run.
    EXPECT_EQ(3, runs.load());
    EXPECT_EQ(nullptr, worker);
}

TEST_F(KernelApi, AnInterruptedSemaphoreTakeGivesEAGAIN)
{
    kos_semaphore* sem = nullptr;
    ASSERT_EQ(0, KOS_Semaphore_Create(&sem, "table"));
    ASSERT_EQ(0, KOS_Semaphore_Take(&sem));
    std::atomic<int> pid{0};
    std::atomic<int> result{1};
    std::thread taker([&] {
        pid = kmodhost::currentPid();
        result = KOS_Semaphore_Take(&sem);
        kmodhost::clearSignal();
    });
    ASSERT_TRUE(eventually([&] { return pid.load() != 0 && kmodhost::isSleeping(pid); }));
    kmodhost::signal(pid);
    taker.join();
    EXPECT_EQ(-EAGAIN, result.load());
    EXPECT_EQ(0, KOS_Semaphore_Give(&sem));
    // The interrupted take has not used up the count, so one give is enough for this take.
    EXPECT_EQ(0, KOS_Semaphore_Take(&sem));
    EXPECT_EQ(0, KOS_Semaphore_Give(&sem));
    EXPECT_EQ(0, KOS_Semaphore_Destroy(&sem));
    EXPECT_EQ(-EINVAL, KOS_Semaphore_Take(&sem));
}

struct Entry {
    std::vector<std::string> written;
    std::string shown;
};

int showEntry(void* userData, kp_seq_file* seq)
{
    // The show may run more than once for one read, so it prints from the start each time and
    // keeps no state.
    const std::string& text = static_cast<Entry*>(userData)->shown;
    for (size_t at = 0; at < text.size(); at += 100)
        kapi_proc_addData(seq, "%s", text.substr(at, 100).c_str());
    return 0;
}

int writeEntry(void* userData, const char* text)
{
    static_cast<Entry*>(userData)->written.push_back(text);
    return 0;
}

TEST_F(KernelApi, ManufacturerEntriesHandOverWhatIsWritten)
{
    start();
    // The layer's start leaves /proc/manufacturer in place, empty.
    EXPECT_TRUE(kmodhost::exists("/proc/manufacturer"));
    EXPECT_TRUE(kmodhost::listDirectory("/proc/manufacturer").empty());

    Entry entry;
    // The leading slash makes no difference: the entry lies below /proc/manufacturer like
    // info/board.
    kapi_proc_entry* rec = kapi_proc_createEntry("/info/leds", showEntry, writeEntry, &entry);
    ASSERT_NE(nullptr, rec);
    const std::string path = "/proc/manufacturer/info/leds";
    EXPECT_EQ(3, kmodhost::writeFile(path, "abc"));
    EXPECT_EQ(std::vector<std::string>{"abc"}, entry.written);

    // 5000 bytes are cut to one page: 4096 count as written, and the text is 4095 characters,
    // which leaves a byte for the terminator.
    EXPECT_EQ(4096, kmodhost::writeFile(path, std::string(5000, 'y')));
    EXPECT_EQ(std::string(4095, 'y'), entry.written.back());

    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open(path, UserFile::kWrite, file));
    EXPECT_EQ(-EFAULT, file->write(kmodhost::badUserAddress(), 3));
    EXPECT_EQ(-EINVAL, file->write(nullptr, 3));
    EXPECT_EQ(2u, entry.written.size());

    // Output past one page is shown again into a larger buffer.
    for (int i = 0; entry.shown.size() < 10000; ++i)
        entry.shown += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(entry.shown, read(path, 333));

    kapi_proc_entry* readOnly = kapi_proc_createEntry("info/board", showEntry, nullptr, &entry);
    ASSERT_NE(nullptr, readOnly);
    EXPECT_EQ(-1, kmodhost::writeFile("/proc/manufacturer/info/board", "x"));
    EXPECT_EQ(nullptr, kapi_proc_createEntry("info/board", showEntry, nullptr, &entry));   // taken
    // A path ending in a slash leaves no name for the entry.
    EXPECT_EQ(nullptr, kapi_proc_createEntry("info/", showEntry, nullptr, &entry));
    kapi_proc_destroyEntry(readOnly);
    kapi_proc_destroyEntry(rec);
    EXPECT_FALSE(kmodhost::exists(path));
}

TEST_F(KernelApi, DumpBufferPrintsSixteenBytesARow)
{
    const std::string rule(48, '-');
    kmodhost::clearKernelLog();
    KDEBUG_DumpBuffer("0123456789ABCDEF!!xy", 20, 0);
    EXPECT_EQ("", kmodhost::kernelLog());
    KDEBUG_DumpBuffer("0123456789ABCDEF!!xy", 20, 1);
    // Four bytes are left for the second row, so 12 * 3 spaces keep its text in line. Digits and
    // letters show as themselves, but ! (0x21) as a dot.
    EXPECT_EQ(rule + "\n" + "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  | 0123456789ABCDEF\n" +
                  "21 21 78 79 " + std::string(12 * 3, ' ') + " | ..xy\n" + rule + "\n",
              kmodhost::kernelLog());
}

TEST_F(KernelApi, KmemAllocNeverSleepsInAtomicContext)
{
    EXPECT_EQ(nullptr, KMEM_alloc(0));
    void* p = KMEM_alloc(16);
    EXPECT_NE(nullptr, p);
    KMEM_free(p);
    KMEM_free(nullptr);
    // KMEM_alloc picks its mode by this answer: 1 here, 0 with interrupts off under the lock.
    EXPECT_EQ(1, KOS_Context_May_Sleep());
    kp_spinlock lock{};
    const unsigned long flags = kp_spin_lock_irqsave(&lock);
    EXPECT_EQ(0, KOS_Context_May_Sleep());
    kp_spin_unlock_irqrestore(&lock, flags);
}

// ---- the core's side

struct Selftest {
    // Shows in the handlers' output which table reached them.
    int value;
};

struct Routed {
    std::vector<std::string> calls;
};
Routed gRouted;

int routedOpen(const void* table, unsigned unit, kp_file*)
{
    gRouted.calls.push_back("open " + std::to_string(static_cast<const Selftest*>(table)->value) + " unit " +
                            std::to_string(unit));
    return 0;
}

// Answers in two ways: value + unit through arg, such as 40 + 1 = 41, and the low byte of cmd as
// the result, 0x1234 giving 0x34.
long routedIoctl(const void* table, unsigned unit, kp_file*, unsigned cmd, unsigned long arg)
{
    *reinterpret_cast<int*>(arg) = static_cast<const Selftest*>(table)->value + static_cast<int>(unit);
    return static_cast<long>(cmd & 0xFF);
}

// A node needs both a router and an implementor. selftest sets the router first, nvram the
// implementor first; the node must appear either way.
TEST_F(KernelApi, TheCoreRoutesNodeCallsToTheClassOperationTable)
{
    load();
    gRouted = Routed();
    // Static, as the core keeps the address, which the implementor check below shows.
    static const Selftest table{40};
    static const tremon_node_router router{"vaz/selftest", 1, routedOpen, nullptr, nullptr, nullptr, routedIoctl,
                                           nullptr, nullptr};
    // %u takes the unit number: two units give nvram0 and nvram1.
    static const tremon_node_router units{"vaz/nvram%u", 2, routedOpen, nullptr, nullptr, nullptr, routedIoctl,
                                          nullptr, nullptr};
    ASSERT_EQ(0, tremon_core_route(CDI_CLASS_SELFTEST, &router));
    EXPECT_FALSE(kmodhost::exists("/dev/vaz/selftest"));   // no implementor yet
    ASSERT_EQ(0, selftest_implementor_set(&table));
    EXPECT_EQ(&table, tremon_core_implementor(CDI_CLASS_SELFTEST));

    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open("/dev/vaz/selftest", UserFile::kReadWrite, file));
    int out = 0;
    EXPECT_EQ(0x34, file->ioctl(0x1234, reinterpret_cast<unsigned long>(&out)));
    EXPECT_EQ(40, out);
    file.reset();

    ASSERT_EQ(0, nvram_implementor_set(&table));
    ASSERT_EQ(0, tremon_core_route(CDI_CLASS_NVRAM, &units));
    ASSERT_EQ(0, UserFile::open("/dev/vaz/nvram1", UserFile::kRead, file));
    EXPECT_EQ(0x78, file->ioctl(0x5678, reinterpret_cast<unsigned long>(&out)));
    EXPECT_EQ(41, out);
    file.reset();
    EXPECT_EQ((std::vector<std::string>{"open 40 unit 0", "open 40 unit 1"}), gRouted.calls);

    // A null router takes the nodes away again.
    ASSERT_EQ(0, tremon_core_route(CDI_CLASS_NVRAM, nullptr));
    EXPECT_FALSE(kmodhost::exists("/dev/vaz/nvram0"));
}

struct Ready {
    bos_event_rec* event = nullptr;
    std::atomic<bool> ready{false};
};
// Global, because nothing readyPoll is handed leads to it.
Ready gReady;

unsigned readyPoll(const void*, unsigned, kp_file* file, kp_poll_table* table)
{
    const bos_poll_ref ref{file, table};
    // Joins the event's waiters before ready is read; the other way round, a set between the two
    // would be missed.
    bos_event_poll_wait(gReady.event, &ref);
    return gReady.ready ? KP_POLLIN : 0;
}

TEST_F(KernelApi, APollOnANodeSleepsUntilItsEventIsSet)
{
    load();
    ASSERT_EQ(0, bos_event_create(&gReady.event));
    gReady.ready = false;
    static const Selftest table{1};
    static const tremon_node_router router{"vaz/keys", 1, nullptr, nullptr, nullptr, nullptr, nullptr, readyPoll,
                                           nullptr};
    ASSERT_EQ(0, keypad_implementor_set(&table));
    ASSERT_EQ(0, tremon_core_route(CDI_CLASS_KEYPAD, &router));
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(0, UserFile::open("/dev/vaz/keys", UserFile::kRead, file));
    EXPECT_EQ(0, file->poll(KP_POLLIN, 0));

    // Time runs out on the step clock...
    std::atomic<int> result{-1};
    std::atomic<int> pid{0};
    std::thread poller([&] {
        pid = kmodhost::currentPid();
        result = file->poll(KP_POLLIN, 100);
    });
    ASSERT_TRUE(eventually([&] { return pid.load() != 0 && kmodhost::isSleeping(pid); }));
    advance(100);
    poller.join();
    EXPECT_EQ(0, result.load());

    // ...or the event comes first.
    pid = 0;
    poller = std::thread([&] {
        pid = kmodhost::currentPid();
        result = file->poll(KP_POLLIN, -1);
    });
    ASSERT_TRUE(eventually([&] { return pid.load() != 0 && kmodhost::isSleeping(pid); }));
    // Before the set, since the woken poll asks readyPoll again and must find it true.
    gReady.ready = true;
    bos_event_set(gReady.event);
    poller.join();
    EXPECT_EQ(static_cast<int>(KP_POLLIN), result.load());
    file.reset();
    bos_event_destroy(gReady.event);
}

std::vector<std::string> gPhases;

int phaseA(cdi_platform_settings* settings)
{
    gPhases.push_back(settings ? "A" : "A without settings");
    return 0;
}

int phaseB()
{
    gPhases.push_back("B");
    return 0;
}

int failingA(cdi_platform_settings*)
{
    gPhases.push_back("A fails");
    return -EIO;
}

TEST_F(KernelApi, TheCoreRunsTheBoardPhasesInOrder)
{
    load();
    gPhases.clear();
    // Order in the struct: both starts, then both cleanups; the cleanups must run in reverse, B
    // before A. The lambdas capture nothing, so they convert to plain function pointers.
    const cdi_oem_hooks hooks{phaseA, phaseB, [] { gPhases.push_back("cleanup A"); },
                              [] { gPhases.push_back("cleanup B"); }};
    ASSERT_EQ(0, cdi_module_register_oem_init_callback(&hooks));
    EXPECT_EQ(0, cdi_module_init());
    cdi_module_cleanup();
    EXPECT_EQ((std::vector<std::string>{"A", "B", "cleanup B", "cleanup A"}), gPhases);

    gPhases.clear();
    const cdi_oem_hooks failing{failingA, phaseB, nullptr, nullptr};
    ASSERT_EQ(0, cdi_module_register_oem_init_callback(&failing));
    // A's error is what init returns, and B is not run. The null cleanups are allowed.
    EXPECT_EQ(-EIO, cdi_module_init());
    cdi_module_cleanup();
    EXPECT_EQ(std::vector<std::string>{"A fails"}, gPhases);
}

TEST_F(KernelApi, CoreBuffersKeepTheirOrderAcrossTheWrap)
{
    bos_cbuf* buffer = bos_cbuf_create("keys", 8, 0);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(8u, bos_cbuf_write(buffer, "abcdefghij", 10));   // room for eight
    EXPECT_EQ(-EFAULT, bos_cbuf_read_to_user(buffer, kmodhost::badUserAddress(), 4));
    EXPECT_EQ(8u, bos_cbuf_get_used_bytes(buffer));            // nothing taken by the failed copy
    char out[9] = {};
    EXPECT_EQ(5u, bos_cbuf_read(buffer, out, 5));
    EXPECT_STREQ("abcde", out);
    // fgh is left, so five bytes fit and go on past the end of the storage: eight in use again.
    EXPECT_EQ(5u, bos_cbuf_write(buffer, "12345", 5));
    char user[9] = {};
    EXPECT_EQ(8, bos_cbuf_read_to_user(buffer, user, 8));
    EXPECT_STREQ("fgh12345", user);
    EXPECT_EQ(0u, bos_cbuf_get_used_bytes(buffer));
    bos_cbuf_write(buffer, "zz", 2);
    // Drops the two bytes unread, so the read below gives 0.
    bos_cbuf_flush(buffer);
    EXPECT_EQ(0u, bos_cbuf_read(buffer, out, 8));
    bos_cbuf_destroy(buffer);
}

} // namespace
