/*
 * Drives the RF4CE control node in its test run mode against a simulated radio and checks results,
 * counters, events and queued frames. Each test opens the node, switches it to run mode 1 and sets
 * a channel, because the counters and the echo are refused until a channel is chosen. Carrier,
 * burst, reception, echo and scan start from there, and a running carrier or burst blocks a
 * channel change until it ends. Simulated time moves through advance(), so a burst runs its course
 * only when a test steps the clock.
 */
#include "Rf4ceBox.h"

#include <atomic>

using namespace oem_test;

namespace {

class Rf4ceTestMode : public Rf4ceBox
{
protected:
    // Returns void because gtest's ASSERT macros require it; a failure leaves this helper, not the
    // calling test.
    void enterTestMode()
    {
        openControl();
        ASSERT_EQ(0, ctl(RF4CE_CTRL_SET_RUN_MODE, 1ul));
        ASSERT_TRUE(rf::testRunning());
    }

    std::vector<uint32_t> stats()
    {
        // Preloaded with 9 so that a counter the request leaves unwritten cannot pass for a real
        // 0. In the tests below, word 0 counts frames that passed the filter and word 2 counts
        // frames sent.
        uint32_t words[4] = {9, 9, 9, 9};
        EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_GET_STATS, words));
        return std::vector<uint32_t>(words, words + 4);
    }

    // A data frame with short destination and long source addresses,
    // PAN compressed.
    static std::vector<uint8_t> macFrame(uint16_t pan, uint16_t dst, uint64_t src, uint8_t tag)
    {
        // Multi-byte fields go low byte first, here and in the address loop. Seven header bytes,
        // eight address bytes and the closing tag make 16, the length the reception test reads
        // back.
        std::vector<uint8_t> f = {0x41, 0xC8, tag, static_cast<uint8_t>(pan), static_cast<uint8_t>(pan >> 8),
                                  static_cast<uint8_t>(dst), static_cast<uint8_t>(dst >> 8)};
        for (int i = 0; i < 8; ++i)
            f.push_back(static_cast<uint8_t>(src >> (8 * i)));
        f.push_back(tag);
        return f;
    }
};

TEST_F(Rf4ceTestMode, EnteringAndTheStatesItGuards)
{
    openControl();
    uint32_t stat[4];
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 15ul));   // normal mode
    ASSERT_EQ(0, ctl(RF4CE_CTRL_SET_RUN_MODE, 1ul));
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_SET_RUN_MODE, 1ul));
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, stat));   // a normal-mode request

    int8_t caps[4] = {};
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_GET_CAPS, caps));
    EXPECT_EQ((std::vector<int8_t>{11, 26, -27, 3}), std::vector<int8_t>(caps, caps + 4));

    EXPECT_EQ(-1, ctl(RF4CE_CTRL_TEST_GET_STATS, stat));      // state 0
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_TEST_ECHO_START, 0ul));
    // 10 and 27 lie just outside the 11 to 26 that the capabilities reported.
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 10ul));
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 27ul));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 26ul));
    EXPECT_EQ(26, rf::testRadio().channel);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), stats());

    // -28 is one below the reported minimum of -27. Negative powers travel sign-extended in the
    // unsigned argument.
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_TEST_SET_TX_POWER, static_cast<unsigned long>(-28)));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_TX_POWER, static_cast<unsigned long>(-20)));
    // 0 is within the range of -27 to 3, so the -EFAULT comes from the radio reporting a power one
    // off from the one requested.
    rf::setReportedPowerOffset(1);
    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_TEST_SET_TX_POWER, 0ul));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_SELECT_ANTENNA, 2ul));

    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START, 3ul));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START, 2ul));
    EXPECT_EQ('M', rf::testRadio().carrier);
    // Both requests succeeded earlier in the same mode; only the running carrier makes them fail.
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 12ul));    // not while the carrier is on
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_SELECT_ANTENNA, 1ul));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP, 0ul));
    EXPECT_EQ('O', rf::testRadio().carrier);

    // Closing the node leaves the layer stopped.
    mControl.reset();
    EXPECT_FALSE(rf::testRunning());
    EXPECT_FALSE(rf::running());
}

TEST_F(Rf4ceTestMode, ABurstReturnsAtOnceAndReportsItsEnd)
{
    enterTestMode();
    ASSERT_EQ(0, ctl(RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x100000ul));
    ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 15ul));
    uint8_t request[132] = {};
    // 100 frames at an interval of 10 ms take 1000 ms, exactly what the clock is stepped by below.
    const uint32_t count = 100;
    const uint16_t interval = 10;
    std::memcpy(request, &count, 4);
    std::memcpy(request + 4, &interval, 2);
    // The payload starts at byte 6 and has room for 125 bytes, up to byte 130; byte 131 holds its
    // length. That is why a length of 126 is refused further down.
    request[6] = 0xAB;
    request[131] = 5;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_TRANSMIT_START, request));
    EXPECT_TRUE(rf::testRadio().transmitting);
    EXPECT_EQ(0u, events());
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 16ul));   // busy transmitting
    advance(1000);
    EXPECT_EQ(0x100000u, events());
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 100, 0}), stats());
    // The radio model records the whole burst as one entry holding the payload, while the counter
    // shows all 100 frames.
    ASSERT_EQ(1u, rf::testRadio().bursts.size());
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0, 0, 0, 0}), rf::testRadio().bursts[0]);

    // A frame longer than the radio sends is refused.
    request[131] = 126;
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_TEST_TRANSMIT_START, request));

    // A burst stopped early ends too.
    request[131] = 5;
    // The clock is not stepped before the stop, so the end event can only come from the stop
    // itself.
    ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_TRANSMIT_START, request));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_TRANSMIT_STOP, 0ul));
    EXPECT_FALSE(rf::testRadio().transmitting);
    EXPECT_EQ(0x100000u, events());
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 16ul));
}

TEST_F(Rf4ceTestMode, ReceptionFiltersAndQueuesFrames)
{
    enterTestMode();
    ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 20ul));
    uint8_t filter[24] = {};
    // 5 sets bits 0 and 2, 10 sets bits 1 and 3, and 15 sets both pairs; each is refused. The
    // accepted value 9 takes one bit from each pair.
    const uint32_t refusedFlags[] = {5, 10, 15};
    for (uint32_t flags : refusedFlags) {
        SCOPED_TRACE(flags);
        std::memcpy(filter, &flags, 4);
        EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_TEST_RECEIVE_START, filter));
    }
    // The PAN and the second (source) long address must match.
    const uint32_t flags = 1 | 8;
    const uint16_t pan = 0x1234;
    std::memcpy(filter, &flags, 4);
    std::memcpy(filter + 4, &pan, 2);
    // The filter holds the address high byte first, the reverse of its order in the frame, so the
    // driver has to swap one of them before comparing.
    for (int i = 0; i < 8; ++i)
        filter[16 + i] = static_cast<uint8_t>(kRemoteA >> (8 * (7 - i)));
    ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_RECEIVE_START, filter));
    EXPECT_TRUE(rf::testRadio().rxOn);

    ASSERT_TRUE(rf::testFrame(0xD0, 0x70, macFrame(0x1234, 0x0001, kRemoteA, 1)));
    ASSERT_TRUE(rf::testFrame(0xD0, 0x70, macFrame(0x9999, 0x0001, kRemoteA, 2)));   // other PAN
    ASSERT_TRUE(rf::testFrame(0xD0, 0x70, macFrame(0x1234, 0x0001, kRemoteB, 3)));   // other sender
    ASSERT_TRUE(rf::testFrame(0xD0, 0x70, {0x41}));                                  // no header to speak of
    kmodhost::settle();
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 0, 0}), stats());

    uint8_t frame[148] = {};
    // A record is always 148 bytes: 22 bytes of signal values and addresses, a length byte at 22,
    // then room for 125 frame bytes. The address at 14 is high byte first again.
    EXPECT_EQ(148, mControl->read(frame, sizeof frame + 0));
    EXPECT_EQ(0xD0, frame[0]);
    EXPECT_EQ(0x70, frame[1]);
    EXPECT_EQ(0x34, frame[2]);
    EXPECT_EQ(0x12, frame[3]);
    EXPECT_EQ(0x01, frame[4]);
    EXPECT_EQ(0xFF, frame[6]);   // no first long address
    EXPECT_EQ(static_cast<uint8_t>(kRemoteA >> 56), frame[14]);
    EXPECT_EQ(16, frame[22]);
    EXPECT_EQ(0x41, frame[23]);
    // An empty queue reads as 0, which shows that the three rejected frames were not queued
    // either.
    EXPECT_EQ(0, mControl->read(frame, sizeof frame));

    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_RECEIVE_STOP, 0ul));
    EXPECT_FALSE(rf::testRadio().rxOn);
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_RESET_STATS, 0ul));
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), stats());
}

TEST_F(Rf4ceTestMode, EchoAndEnergyDetection)
{
    enterTestMode();
    ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 25ul));
    ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_ECHO_START, 0ul));
    ASSERT_TRUE(rf::testFrame(0xD0, 0x70, {1, 2, 3}));
    ASSERT_TRUE(rf::testFrame(0xD0, 0x70, {4, 5}));
    kmodhost::settle();
    advance(10);
    const auto bursts = rf::testRadio().bursts;
    ASSERT_EQ(2u, bursts.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), bursts[0]);
    EXPECT_EQ((std::vector<uint8_t>{4, 5}), bursts[1]);
    EXPECT_EQ(0, ctl(RF4CE_CTRL_TEST_ECHO_STOP, 0ul));

    // Results by the stack's interface version.
    const struct {
        // A version can fail and still leave results behind: the second case returns -EFAULT after
        // two bytes. Only the listed bytes are compared, so the empty list checks the result
        // alone.
        uint32_t version;
        long result;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {GP_RF4CE_INTERFACE_1_4_0_0, 0, {0x40, 0x41, 0x42}},
        {GP_RF4CE_INTERFACE_1_1_0_0, -EFAULT, {0x40, 0x41}},
        {0x01020000u, -EFAULT, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The version changes while the node is closed, and the fresh open needs run mode and
        // channel set again.
        mControl.reset();
        rf::setInterfaceVersion(c.version);
        ASSERT_EQ(0, kmodhost::UserFile::open("/dev/vaz/rf4ce/control", kmodhost::UserFile::kReadWrite, mControl));
        ASSERT_EQ(0, ctl(RF4CE_CTRL_SET_RUN_MODE, 1ul));
        ASSERT_EQ(0, ctl(RF4CE_CTRL_TEST_SET_CHANNEL, 25ul));
        // The request carries the result address in four bytes, so the buffer must lie where 32
        // bits can reach it.
        uint8_t* results = low(3);
        std::memset(results, 0xEE, 3);
        uint8_t request[8] = {3, 5, 0, 0};
        const uint32_t address = lowAddress(results);
        std::memcpy(request + 4, &address, 4);
        // The scan waits on the simulated clock, so it runs on its own thread while this one steps
        // time. 1 marks "no answer yet"; the expected results are 0 or negative, so they end the
        // loop.
        std::atomic<long> r{1};
        std::thread scan([&] { r = ctl(RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN, request); });
        while (r == 1) {
            advance(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        scan.join();
        EXPECT_EQ(c.result, r.load());
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(c.bytes[i], results[i]) << i;
    }
}

} // namespace
