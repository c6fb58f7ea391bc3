/*
 * Drives the board module's nodes through ordinary cdi_ calls on descriptors, with the kernel
 * modules loaded into the test process. A call goes from the simulator through the bridge to the
 * hosted module, and its effect is read back either from the call's result or from the chip model
 * beneath. Two kinds of time are in play: the modules' test clock moves only when a test advances
 * it, while the bridge's watcher threads run in real time, so waits on descriptors carry real
 * timeouts. Host, simulator and models are shared by the whole process, so the fixture resets them
 * around each test.
 */
#include "kmodbridge/KernelNodeBridge.h"

#include "kmodhost/ChipModel.h"
#include "kmodhost/KernelHost.h"
#include "kmodhost/Rf4ceModel.h"
#include "tremon_core.h"
#include "tremon_gpl.h"
#include "tremon_oem.h"

#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_power.h"
#include "cdi/cdi_rf4ce.h"
#include "cdi/cdi_sys.h"
#include "cdi/cdi_temperature.h"
#include "cdi/cdi_userinput.h"
#include "cdisim/Simulator.h"
#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("kmodbridge");

constexpr uint32_t kAllSize = 0x100000;

class KernelNodeBridge : public ::testing::Test
{
protected:
    // The order matters: the models and the flash are put in a known state first, then the clock
    // is made, then the modules load, and the nodes are bridged last because they need loaded
    // modules.
    void SetUp() override
    {
        kmodhost::reset();
        kmodhost::rf4ce::reset();
        storage::MtdDevice::powerCycle();
        ASSERT_TRUE(flashkeeper::FlashSim::format(Tolvane::getBoxRoot(), {flashkeeper::FlashSim::Partition("all", kAllSize)}));
        kmodhost::chip::setLineLevel(3, 3, 1);   // the key idles high
        mClock = std::make_unique<Tolvane::TestClock>();
        ASSERT_EQ(0, tremon_gpl_init());
        ASSERT_EQ(0, tremon_core_load(1));
        ASSERT_EQ(0, tremon_oem_init());
        // Reached only when all three loads succeeded, since a failed ASSERT returns from here.
        // gtest runs TearDown even then, and this flag tells it whether to unload.
        mLoaded = true;
        cdisim::Simulator::instance().reset();
        EXPECT_EQ(7u, kmodbridge::bridgeBoardNodes().size());
    }

    // Undoes SetUp backwards. The wait has to come before the unload, because a watcher thread
    // holds its hosted file until it ends, even after the descriptor is closed.
    void TearDown() override
    {
        cdisim::Simulator::instance().reset();
        kmodbridge::waitForClosedOpens();
        if (mLoaded) {
            tremon_oem_exit();
            tremon_core_unload();
        }
        mClock.reset();
        kmodhost::reset();
    }

    static int openNode(const char* node, int flags)
    {
        return cdi_open(Tolvane::boxPath(node).c_str(), flags);
    }

    void advance(uint64_t ms)
    {
        mClock->advance(ms);
        kmodhost::settle();
    }

    // A timeout of 0 asks for the state right now. A longer one is real milliseconds, not test
    // clock time, and only an upper limit: the watcher thread raises POLLIN some time after the
    // module has data.
    static bool readable(int fd, int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
    }

    // Made before the modules load and dropped after they unload, so it outlives them.
    std::unique_ptr<Tolvane::TestClock> mClock;
    bool mLoaded = false;
};

TEST_F(KernelNodeBridge, IndicatorRequestsReachTheBoard)
{
    const int fd = openNode("/dev/vaz/fpindicator", O_RDWR);
    ASSERT_GE(fd, 0);
    FPIndicatorCaps_cdi caps{18, 0, 0};
    EXPECT_EQ(0, cdi_ioctl(fd, FP_INDICATOR_GET_CAPS, &caps));
    EXPECT_EQ(2u, caps.caps);
    EXPECT_EQ(100u, caps.levels);
    FPIndicatorControlEntry_cdi entry{22, 1, 60};
    FPIndicatorControl_cdi control{1, &entry};
    EXPECT_EQ(0, cdi_ioctl(fd, FP_INDICATOR_CONTROL, &control));
    // Looks at the chip model, not at another request, to show that the module acted: the entry's
    // 60 comes out as the on interval of PWM 2.
    EXPECT_EQ(1, kmodhost::chip::lineLevel(0, 43));
    EXPECT_EQ(60u, kmodhost::chip::pwm(2).onInterval);

    // The board's one unit: a second open is refused until the first ends.
    EXPECT_EQ(-1, openNode("/dev/vaz/fpindicator", O_RDWR));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(0, cdi_close(fd));
    const int again = openNode("/dev/vaz/fpindicator", O_RDWR);
    EXPECT_GE(again, 0);
    cdi_close(again);
}

TEST_F(KernelNodeBridge, KeysShowOnTheCallersDescriptor)
{
    const int fd = openNode("/dev/vaz/userinputfp", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));
    kmodhost::chip::setLineLevel(3, 3, 0);
    kmodhost::settle();
    advance(50);
    ASSERT_TRUE(readable(fd, 10000));
    uint32_t word = 0;
    EXPECT_EQ(4, cdi_read(fd, &word, sizeof word));
    EXPECT_EQ(0x1E000u, word);
    // No grace time is needed: the bridge's read polls the hosted node again and clears POLLIN
    // before it returns.
    EXPECT_FALSE(readable(fd, 0));

    uint32_t status = 0;
    EXPECT_EQ(0, cdi_ioctl(fd, USER_INPUT_GET_FP_BUTTON_STATUS, &status));
    EXPECT_EQ(0x800u, status);

    // A blocked reader gets the release.
    std::atomic<long> got{0};
    uint32_t release = 0;
    // Whether the thread reads before or after the line changes makes no difference: read first
    // looks for data and waits only if there is none.
    std::thread reader([&] { got = cdi_read(fd, &release, sizeof release); });
    kmodhost::chip::setLineLevel(3, 3, 1);
    kmodhost::settle();
    advance(50);
    reader.join();
    EXPECT_EQ(4, got.load());
    // Differs from the word of the press by one bit: 0x1E000 - 0xE000 = 0x10000.
    EXPECT_EQ(0xE000u, release);
    EXPECT_EQ(0, cdi_close(fd));
}

// The watcher sits in a hosted poll without a timeout, so close has to signal it. The next open
// then waits until the old hosted file is released.
TEST_F(KernelNodeBridge, ClosingEndsAWaitingOpen)
{
    const int fd = openNode("/dev/vaz/userinputfp", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    uint32_t word = 0;
    EXPECT_EQ(-1, cdi_read(fd, &word, sizeof word));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(0, cdi_close(fd));
    // The watcher of the closed open is gone: a new open sees the next key.
    const int next = openNode("/dev/vaz/userinputfp", O_RDONLY);
    ASSERT_GE(next, 0);
    kmodhost::chip::setLineLevel(3, 3, 0);
    kmodhost::settle();
    advance(50);
    ASSERT_TRUE(readable(next, 10000));
    EXPECT_EQ(4, cdi_read(next, &word, sizeof word));
    EXPECT_EQ(0, cdi_close(next));
}

TEST_F(KernelNodeBridge, SmallClassesAnswer)
{
    const int power = openNode("/dev/vaz/power", O_RDWR);
    ASSERT_GE(power, 0);
    PowerProperty_cdi property{"CoreVoltage", nullptr, 0};
    EXPECT_EQ(0, cdi_ioctl(power, POWER_GET_PROPERTY, &property));
    ASSERT_NE(nullptr, property.value);
    EXPECT_STREQ("1030", property.value);
    cdi_close(power);

    const int temperature = openNode("/dev/vaz/temperaturesensors", O_RDWR);
    ASSERT_GE(temperature, 0);
    uint32_t caps = 0;
    EXPECT_EQ(0, cdi_ioctl(temperature, TEMPERATURE_SENSORS_GET_CAPS, &caps));
    EXPECT_EQ(3u, caps);
    cdi_close(temperature);

    const int nvram = openNode("/dev/vaz/nvram0", O_RDWR);
    ASSERT_GE(nvram, 0);
    // 0x100000 - 16 = 1048560, so the read below asks for 64 bytes and gets the 16 that are left.
    EXPECT_EQ(static_cast<off_t>(kAllSize - 16), cdi_lseek(nvram, -16, SEEK_END));
    char bytes[64];
    EXPECT_EQ(16, cdi_read(nvram, bytes, sizeof bytes));
    EXPECT_EQ(-1, cdi_write(nvram, bytes, 1));
    EXPECT_EQ(ENODEV, errno);
    cdi_close(nvram);
}

} // namespace

namespace {

// A request that waits on the stack leaves the simulator free meanwhile.
TEST_F(KernelNodeBridge, WaitingRadioRequestsLeaveTheSimulatorFree)
{
    const int control = openNode("/dev/vaz/rf4ce/control", O_RDWR);
    ASSERT_GE(control, 0);
    kmodhost::rf4ce::offerRemote(0x0102030405060708ull);
    RF4CECtrlPairDevice pair{1, {0, 0}, 0};
    ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_PAIR_DEVICE, &pair));
    kmodhost::settle();
    uint32_t count = 0;
    EXPECT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &count));
    EXPECT_EQ(1u, count);

    // The argument is the value itself, cast to a pointer, not the address of one.
    ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_SET_RUN_MODE, reinterpret_cast<void*>(1ul)));
    ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_TEST_SET_CHANNEL, reinterpret_cast<void*>(15ul)));
    // An energy scan of 4 x 100 ms holds its caller until the clock moves.
    std::atomic<int> scan{1};
    // The record's address is 32 bits wide, as on the box.
    void* results = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(MAP_FAILED, results);
    std::thread waiter([&] {
        uint8_t request[8] = {4, 100, 0, 0};
        const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(results));
        std::memcpy(request + 4, &address, 4);
        scan = cdi_ioctl(control, RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN, request);
    });
    // Open and request would hang here if the scan kept the simulator's lock, as the clock that
    // ends the scan moves only further down.
    const int fp = openNode("/dev/vaz/fpindicator", O_RDWR);
    ASSERT_GE(fp, 0);
    FPIndicatorCaps_cdi caps{18, 0, 0};
    EXPECT_EQ(0, cdi_ioctl(fp, FP_INDICATOR_GET_CAPS, &caps));
    // The call returns 0 or -1, so the initial 1 means that no result has come yet.
    EXPECT_EQ(1, scan.load());   // still waiting
    // 400 ms take at least eight steps of 50. Looping until the result arrives also covers a
    // waiter that starts late, and the short real sleep lets its thread run.
    while (scan.load() == 1) {
        advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(0, scan.load());
    EXPECT_EQ(0x40, static_cast<uint8_t*>(results)[0]);
    EXPECT_EQ(0x43, static_cast<uint8_t*>(results)[3]);
    munmap(results, 4096);
    cdi_close(fp);
    cdi_close(control);
}

} // namespace

// The control node's events show as POLLPRI until a request takes them, and
// a reopen right after a close finds the radio running.
TEST_F(KernelNodeBridge, RadioEventsShowUntilTakenAndAReopenKeepsTheRadio)
{
    auto priority = [](int fd, int timeoutMs) {
        pollfd p{fd, POLLPRI, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLPRI);
    };
    // Each further round opens the node straight after a close, while the previous watcher may
    // still be letting go.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int control = openNode("/dev/vaz/rf4ce/control", O_RDWR);
        ASSERT_GE(control, 0);
        EXPECT_FALSE(priority(control, 0));
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_SUBSCRIBE_EVENTS, reinterpret_cast<void*>(0x3FFul)));
        // Nobody in pairing mode: the driver reports that.
        RF4CECtrlPairDevice pair{1, {0, 0}, 0};
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_PAIR_DEVICE, &pair));
        kmodhost::settle();
        ASSERT_TRUE(priority(control, 10000));
        EXPECT_TRUE(priority(control, 0));   // still there: nothing took it
        uint32_t events = 0;
        ASSERT_EQ(0, cdi_ioctl(control, RF4CE_CTRL_GET_EVENTS, &events));
        EXPECT_EQ(RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND, events);
        // Holds at once, because the bridge polls the hosted node after each request and updates
        // POLLPRI before the ioctl returns.
        EXPECT_FALSE(priority(control, 0));
        EXPECT_EQ(0, cdi_close(control));
    }
}
