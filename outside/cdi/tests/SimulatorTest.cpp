/*
 * Checks the simulator through the same cdi_ calls a driver client makes, and compares results,
 * errno and the recorded trace lines. Apart from the ready signal test, which needs no box, each
 * test starts from the fresh box of SimBox. Tests of delays switch to the step clock and put the
 * held call on a second thread, so that the test thread can move time or clear the rules
 * meanwhile.
 */
#include "SimBox.h"

#include "../src/ReadySignal.h"
#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_sys.h"
#include "cdi/cdi_userinput.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/SharedMemory.h"
#include "kz/Clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

using cdisim::Op;

namespace {

// Matches a whole line, result included, against the trace of all nodes.
bool inTrace(const std::string& line)
{
    for (const std::string& l : cdisim::Simulator::instance().traceLines())
        if (l == line)
            return true;
    return false;
}

} // namespace

TEST(CdiReadySignal, PollShowsExactlyTheStateSet)
{
    const int listenFd = cdisim::ReadySignal::listen();
    ASSERT_GE(listenFd, 0);
    auto signal = cdisim::ReadySignal::create(listenFd);
    ASSERT_TRUE(signal);

    struct Step { bool input, priority; short shown; };
    // Every transition between the four states, including the ones where
    // clearing data must not lose a pending urgent byte.
    const Step steps[] = {
        {false, true, POLLPRI}, {true, true, POLLIN | POLLPRI}, {true, false, POLLIN},
        {false, false, 0},      {true, false, POLLIN},          {true, true, POLLIN | POLLPRI},
        {false, true, POLLPRI}, {false, false, 0},              {false, true, POLLPRI},
        {false, true, POLLPRI}, {true, true, POLLIN | POLLPRI}, {false, false, 0},
    };
    int i = 0;
    // The signal is not reset between steps, so each row is also a transition from the row before
    // it, and reordering rows changes what is covered.
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        ASSERT_TRUE(signal->set(s.input, s.priority));
        pollfd p{signal->fd(), POLLIN | POLLPRI, 0};
        const int n = poll(&p, 1, 0);
        // revents counts only when poll reports the descriptor; otherwise the state shown is 0.
        EXPECT_EQ(s.shown, n > 0 ? p.revents : 0);
    }
    signal.reset();
    close(listenFd);
}

class CdiSimulatorTest : public SimBox {};

TEST_F(CdiSimulatorTest, NodeFilesMarkWhatExists)
{
    EXPECT_TRUE(std::filesystem::exists(root() + "/dev/vaz/irblaster"));
    ASSERT_TRUE(sim().setNodePresent("irblaster", false));
    EXPECT_FALSE(std::filesystem::exists(root() + "/dev/vaz/irblaster"));
    errno = 0;
    EXPECT_EQ(-1, cdi_open(path("/dev/vaz/irblaster").c_str(), O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(inTrace("open /dev/vaz/irblaster O_RDWR = -1 ENOENT"));

    ASSERT_TRUE(sim().setNodePresent("irblaster", true));
    const int fd = cdi_open(path("/dev/vaz/irblaster").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, sim().openCount("irblaster"));
    EXPECT_EQ(0, cdi_close(fd));
    EXPECT_EQ(0, sim().openCount("irblaster"));
}

TEST_F(CdiSimulatorTest, OtherPathsAndDescriptorsGoToTheSystem)
{
    const std::string file = root() + "/data/plain";
    std::filesystem::create_directories(root() + "/data");
    std::ofstream(file) << "hello";
    // The file lies under the box root but is no node, so the calls reach the real file system and
    // leave the trace empty.
    const int fd = cdi_open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[8] = {};
    EXPECT_EQ(5, cdi_read(fd, text, sizeof text));
    EXPECT_STREQ("hello", text);
    EXPECT_EQ(0, cdi_close(fd));
    EXPECT_TRUE(sim().traceLines().empty());
}

TEST_F(CdiSimulatorTest, FaultsHitTheirCallsAndCountDown)
{
    const int fd = cdi_open(path("/dev/vaz/fpindicator").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t count = 0;

    // The first rule fails two calls and is then used up; the second, with -1, goes on failing on
    // whichever node is asked. The calls are interleaved to show that a call hit by one rule does
    // not use up the other: the third FP_INDICATOR_GET_COUNT passes while FP_STOP_PATTERN still
    // fails.
    sim().failRequest("fpindicator", Op::Ioctl, FP_INDICATOR_GET_COUNT, EIO, 2);
    sim().failRequest("*", Op::Ioctl, FP_STOP_PATTERN, ENXIO, -1);
    struct Call { unsigned long request; int error; };
    const Call calls[] = {
        {FP_INDICATOR_GET_COUNT, EIO}, {FP_STOP_PATTERN, ENXIO}, {FP_INDICATOR_GET_COUNT, EIO},
        {FP_INDICATOR_GET_COUNT, 0},   {FP_STOP_PATTERN, ENXIO}, {FP_STOP_PATTERN, ENXIO},
    };
    for (const Call& c : calls) {
        errno = 0;
        const int result = c.request == FP_STOP_PATTERN ? cdi_ioctl_value(fd, c.request, 0)
                                                        : cdi_ioctl(fd, c.request, &count);
        EXPECT_EQ(c.error ? -1 : 0, result);
        // errno is compared only for calls expected to fail, since a successful call need not
        // leave it at 0.
        EXPECT_EQ(c.error, c.error ? errno : 0);
    }
    // Filled in by the single call that got through.
    EXPECT_EQ(32u, count);
    EXPECT_TRUE(inTrace("ioctl /dev/vaz/fpindicator FP_INDICATOR_GET_COUNT('M' 0, read, 4) = -1 EIO"));
    EXPECT_TRUE(inTrace("ioctl /dev/vaz/fpindicator FP_INDICATOR_GET_COUNT('M' 0, read, 4) = 0 -> {count=32}"));

    // A failing close leaves the descriptor open, as the system's would not
    // but a driver's release may.
    sim().failRequest("fpindicator", Op::Close, 0, EIO);
    EXPECT_EQ(-1, cdi_close(fd));
    EXPECT_EQ(1, sim().openCount("fpindicator"));
    // The fault was set without a count and served one call, so this close succeeds.
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiSimulatorTest, DelaysRunOnTheStepClock)
{
    sim().useStepClock(true);
    const int fd = cdi_open(path("/dev/vaz/fpindicator").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    sim().delayRequest("fpindicator", Op::Ioctl, FP_INDICATOR_GET_COUNT, 500, 1);
    const uint64_t start = Tolvane::Clock::nowMs();

    auto call = std::async(std::launch::async, [fd] {
        uint32_t count = 0;
        return cdi_ioctl(fd, FP_INDICATOR_GET_COUNT, &count);
    });
    // Time may move only once the call is being held. Were the clock advanced earlier, the delay
    // would start from a later time and 500 ms would not end it.
    ASSERT_TRUE(sim().waitForDelayedCalls(1, kBoundMs));
    sim().advance(499);
    // These 50 ms are real time, giving a call released too early the chance to show itself; the
    // step clock stands at 499 of 500.
    EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(50)));
    sim().advance(1);
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, call.get());
    const auto entries = sim().trace();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(Op::Ioctl, entries.back().op);
    // The entry carries the time at which the delay ended, not the time the call was made.
    EXPECT_EQ(start + 500, entries.back().timeMs);
    EXPECT_EQ(0, cdi_close(fd));
}

// A delay ends with its rule: a call it holds goes on once the rules are
// cleared, long before its time.
TEST_F(CdiSimulatorTest, ClearingTheRulesEndsADelayUnderWay)
{
    sim().useStepClock(true);   // the delay's own time never comes
    const int fd = cdi_open(path("/dev/vaz/fpindicator").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    sim().delayRequest("fpindicator", Op::Ioctl, FP_INDICATOR_GET_COUNT, 500, 1);
    auto call = std::async(std::launch::async, [fd] {
        uint32_t count = 0;
        return cdi_ioctl(fd, FP_INDICATOR_GET_COUNT, &count);
    });
    ASSERT_TRUE(sim().waitForDelayedCalls(1, kBoundMs));
    sim().clearFaults();
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::milliseconds(kBoundMs)));
    // The released call completes normally instead of failing.
    EXPECT_EQ(0, call.get());
    EXPECT_EQ(0, sim().delayedCalls());
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiSimulatorTest, BlockingReadWakesOnDataAndOnClose)
{
    const int fd = cdi_open(path("/dev/vaz/userinputfp").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, events(fd));

    // The key may arrive before or after the read begins; the reader gets the same word either
    // way, so no synchronisation is needed.
    auto reader = std::async(std::launch::async, [fd] {
        uint32_t word = 0;
        const ssize_t n = cdi_read(fd, &word, sizeof word);
        return n == 4 ? word : 0u;
    });
    sim().model<cdisim::KeyInputNode>("userinputfp")->injectKey(0xE000, true);
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(10)));
    // The injected code 0xE000 with bit 16 set, for a key injected with true.
    EXPECT_EQ(0x1E000u, reader.get());
    // The read took the only word, so the node is no longer readable. The non-blocking read below
    // relies on this empty buffer.
    EXPECT_EQ(0, events(fd));

    // A non-blocking open does not wait.
    const int nb = cdi_open(path("/dev/vaz/userinputfp").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(nb, 0);
    uint32_t word;
    errno = 0;
    EXPECT_EQ(-1, cdi_read(nb, &word, sizeof word));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(0, cdi_close(nb));
    EXPECT_EQ(0, cdi_close(fd));
}

namespace {

// A node with memory, as surfaces and rings have.
class MemoryNode : public cdisim::NodeModel
{
public:
    // Two pages of 4096 bytes, so that a test can map the second one alone.
    MemoryNode() { mMemory.resize(8192); }
    int mmap(cdisim::OpenFile&, size_t length, int prot, int flags, off_t offset, void** address) override
    {
        return mMemory.map(length, prot, flags, offset, address);
    }
    unsigned char byte(size_t at) const
    {
        // Holds the lock while the byte is copied out. The index is not checked and must be below
        // 8192.
        auto guard = lock();
        return mMemory.data()[at];
    }

private:
    cdisim::SharedMemory mMemory;
};

} // namespace

TEST_F(CdiSimulatorTest, MappedMemoryIsShared)
{
    sim().addNode("/dev/vaz/testmemory0", std::make_shared<MemoryNode>());
    const int fd = cdi_open(path("/dev/vaz/testmemory0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* a = cdi_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // This view begins at the second page, so its byte 7 is byte 4103 of the memory, the one
    // written through the first view.
    void* b = cdi_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 4096);
    ASSERT_NE(MAP_FAILED, a);
    ASSERT_NE(MAP_FAILED, b);
    static_cast<unsigned char*>(a)[4096 + 7] = 0x5A;
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(b)[7]);
    EXPECT_EQ(0x5A, sim().model<MemoryNode>("testmemory0")->byte(4096 + 7));
    // One byte more than the node has.
    EXPECT_EQ(MAP_FAILED, cdi_mmap(nullptr, 8193, PROT_READ, MAP_SHARED, fd, 0));

    EXPECT_EQ(0, cdi_msync(static_cast<char*>(a) + 4096, 16, MS_SYNC));
    EXPECT_EQ(0, cdi_munmap(a, 8192));
    EXPECT_EQ(0, cdi_munmap(b, 4096));
    EXPECT_EQ(0, cdi_close(fd));
    // Descriptors and addresses are traced as the words fd and address, which lets the lines be
    // compared exactly. The refused mapping is listed too, while the write through the mapped
    // pointer leaves no line.
    const std::vector<std::string> expected = {
        "open /dev/vaz/testmemory0 O_RDWR = fd",
        "mmap /dev/vaz/testmemory0 8192 read-write shared 0 = address",
        "mmap /dev/vaz/testmemory0 4096 read shared 4096 = address",
        "mmap /dev/vaz/testmemory0 8193 read shared 0 = -1 EINVAL",
        "msync /dev/vaz/testmemory0 16 MS_SYNC = 0",
        "munmap /dev/vaz/testmemory0 8192 = 0",
        "munmap /dev/vaz/testmemory0 4096 = 0",
        "close /dev/vaz/testmemory0 = 0",
    };
    EXPECT_EQ(expected, sim().traceLines());
}

TEST_F(CdiSimulatorTest, NewRootIsAFreshBox)
{
    // Leaves a buffered key and an endless fault behind, both of which must be gone under the new
    // root.
    sim().model<cdisim::KeyInputNode>("userinputfp")->injectKey(0xE001, true);
    sim().failRequest("*", Op::Any, 0, EIO, -1);
    // Placed inside the first root so that TearDown removes it along with the rest.
    const std::string other = root() + "/other";
    std::filesystem::create_directories(other);
    Tolvane::setBoxRoot(other);
    EXPECT_EQ(0u, sim().model<cdisim::KeyInputNode>("userinputfp")->bufferedBytes());
    // Would fail with EIO if the rule for any operation on any node were still in force.
    const int fd = cdi_open(Tolvane::boxPath("/dev/vaz/userinputfp").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, cdi_close(fd));
    EXPECT_TRUE(std::filesystem::exists(other + "/dev/vaz/userinputfp"));
}
