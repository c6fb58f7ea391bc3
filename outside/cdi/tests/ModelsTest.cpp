/*
 * Checks a set of simulated device nodes against what a client of the driver sees: the front-panel
 * indicator, key input, temperature sensors, version text, NVRAM, reset control and HDMI. A test
 * typically opens a node by its path, looks up the model behind it by name, changes state on one
 * side and checks it on the other. Some nodes also keep a plain file, which is read here without
 * the driver calls. The fixture holds no descriptor, so each test opens and closes its own.
 */
#include "SimBox.h"

#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_hdmi.h"
#include "cdi/cdi_nvram.h"
#include "cdi/cdi_resetcontrol.h"
#include "cdi/cdi_sys.h"
#include "cdi/cdi_temperature.h"
#include "cdi/cdi_userinput.h"
#include "cdi/cdi_versioninfo.h"
#include "cdisim/FpIndicatorNode.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/NvramNode.h"
#include "cdisim/TemperatureNode.h"
#include "cdisim/VersionNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

class CdiModelsTest : public SimBox
{
protected:
    // Maps the device path into the box and returns what cdi_open returns, without asserting, so
    // that refused opens can be tested too.
    int openNode(const char* node, int flags = O_RDWR) { return cdi_open(path(node).c_str(), flags); }
};

TEST_F(CdiModelsTest, IndicatorAsTheBoardDrivesIt)
{
    const int fd = openNode(CDI_NODE_FPINDICATOR);
    ASSERT_GE(fd, 0);
    // Cleared so that the EBUSY comes from this second open: the indicator takes one client at a
    // time.
    errno = 0;
    EXPECT_EQ(-1, openNode(CDI_NODE_FPINDICATOR));
    EXPECT_EQ(EBUSY, errno);

    // Index 18 has levels, 5 is a valid index without any, and 32 is refused, which leaves the
    // zeros set before the call.
    struct CapsCase { uint32_t index; int result; uint32_t caps, levels; };
    for (const CapsCase& c : {CapsCase{18, 0, 2, 100}, CapsCase{5, 0, 0, 0}, CapsCase{32, -1, 0, 0}}) {
        SCOPED_TRACE(c.index);
        FPIndicatorCaps_cdi caps{c.index, 0, 0};
        EXPECT_EQ(c.result, cdi_ioctl(fd, FP_INDICATOR_GET_CAPS, &caps));
        EXPECT_EQ(c.caps, caps.caps);
        EXPECT_EQ(c.levels, caps.levels);
    }

    auto* leds = sim().model<cdisim::FpIndicatorNode>("fpindicator");
    // Sends a request with one entry. Both live on the lambda's stack and are valid only during
    // the call; the cast is needed because the request is const.
    auto control = [fd](uint32_t index, uint32_t on, uint32_t level) {
        const FPIndicatorControlEntry_cdi entry{index, on, level};
        const FPIndicatorControl_cdi request{1, &entry};
        return cdi_ioctl(fd, FP_INDICATOR_CONTROL, const_cast<FPIndicatorControl_cdi*>(&request));
    };
    // Brightness belongs to the whole panel, not to one LED. It stays at 60 when 22 goes out and
    // falls to 0 only once 18 is out as well.
    EXPECT_EQ(0, control(22, 1, 60));
    EXPECT_TRUE(leds->led(22).on);
    EXPECT_EQ(60u, leds->brightness());
    EXPECT_EQ(0, control(22, 0, 0));
    EXPECT_EQ(60u, leds->brightness());   // the power LED is still lit
    EXPECT_EQ(0, control(18, 0, 0));
    EXPECT_EQ(0u, leds->brightness());
    // A skipped entry is no error: the call returns 0 and the LED stays off, whereas index 32
    // below fails the call.
    EXPECT_EQ(0, control(5, 1, 50));       // no levels: skipped
    EXPECT_FALSE(leds->led(5).on);
    EXPECT_EQ(-1, control(32, 1, 50));

    // A LED that blinks for as long as the box runs keeps only its newest
    // entries, and the count of all of them.
    const uint64_t before = leds->switches(23);
    // Odd rounds light the LED at level 41, even ones put it out at 40. The checks on the last
    // entry need an even number of blinks, so kHistoryKept has to stay even.
    const size_t blinks = cdisim::FpIndicatorNode::kHistoryKept + 10;
    for (size_t i = 0; i < blinks; ++i)
        ASSERT_EQ(0, control(23, i % 2, 40 + i % 2));
    EXPECT_EQ(before + blinks, leds->switches(23));
    const auto history = leds->history(23);
    ASSERT_EQ(cdisim::FpIndicatorNode::kHistoryKept, history.size());
    EXPECT_TRUE(history.back().on);   // the last one was lit
    EXPECT_EQ(41u, history.back().level);

    FPIndicatorPattern_cdi pattern{{0, 0}, 33, {}};
    EXPECT_EQ(-1, cdi_ioctl(fd, FP_START_PATTERN, &pattern));
    pattern.steps = 24;
    EXPECT_EQ(0, cdi_ioctl(fd, FP_START_PATTERN, &pattern));
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiModelsTest, KeyWordsReadWholeSplitOrAsABatch)
{
    const int fd = openNode(CDI_NODE_USERINPUT_REMOTE "0");
    ASSERT_GE(fd, 0);
    auto* keys = sim().model<cdisim::KeyInputNode>("userinputremote0");

    // The press is queued as word 0x0001E100, which reads as the bytes 00 E1 01 00.
    ASSERT_TRUE(keys->injectKey(0xE100, true));
    keys->setReadChunk(2);
    uint8_t bytes[4] = {};
    EXPECT_EQ(2, cdi_read(fd, bytes, 4));
    // Half a word is still waiting, so the node has to stay readable until the rest is fetched.
    EXPECT_EQ(POLLIN, events(fd));
    EXPECT_EQ(2, cdi_read(fd, bytes + 2, 2));
    EXPECT_EQ(0, events(fd));
    EXPECT_EQ(0x00, bytes[0]);
    EXPECT_EQ(0xE1, bytes[1]);
    EXPECT_EQ(0x01, bytes[2]);
    keys->setReadChunk(0);

    // The buffer holds 32 words; the batch takes as many as it has room for.
    for (uint32_t i = 0; i < 33; ++i)
        EXPECT_EQ(i < 32, keys->injectKey(0xE300 + i, i % 2 == 0));
    // The 33rd word found the buffer full; it is counted, and the 32 older ones stay.
    EXPECT_EQ(1u, keys->droppedWords());
    UserInputKeyEvent_cdi entries[20];
    // The count goes in as the room in entries and comes out as the number filled, so it is set to
    // 20 again before each call. The 32 words arrive as 20, then 12, then 0.
    UserInputKeyEvents_cdi batch{20, entries};
    EXPECT_EQ(0, cdi_ioctl(fd, USER_INPUT_GET_KEY_EVENTS, &batch));
    EXPECT_EQ(20u, batch.count);
    // Even rounds are presses and carry bit 0x10000 above the key, so 0xE300 becomes 0x1E300; the
    // release of 0xE301 stays bare.
    EXPECT_EQ(0x1E300u, entries[0].key);
    EXPECT_EQ(0xE301u, entries[1].key);
    batch.count = 20;
    EXPECT_EQ(0, cdi_ioctl(fd, USER_INPUT_GET_KEY_EVENTS, &batch));
    EXPECT_EQ(12u, batch.count);
    batch.count = 20;
    // An empty buffer is a success with a count of 0, not an error.
    EXPECT_EQ(0, cdi_ioctl(fd, USER_INPUT_GET_KEY_EVENTS, &batch));
    EXPECT_EQ(0u, batch.count);

    // The filter drops keys of other remotes.
    EXPECT_EQ(0, cdi_ioctl_value(fd, USER_INPUT_SET_FILTER, 0x1234));
    EXPECT_FALSE(keys->injectKey(0xE001, true, 0x9999));
    EXPECT_TRUE(keys->injectKey(0xE001, true, 0x1234));
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiModelsTest, TemperatureEventsReachSubscribersOnly)
{
    const int fd = openNode(CDI_NODE_TEMPERATURE);
    ASSERT_GE(fd, 0);
    auto* sensors = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    // Sensor 0x2: alarm bit 0x2, threshold bits 0x10 (safe), 0x20 (warning), 0x40 (shutdown).
    const TemperatureSensorAlarm_cdi alarm{0x2, 373};
    EXPECT_EQ(0, cdi_ioctl(fd, TEMPERATURE_SENSORS_SET_ALARM, const_cast<TemperatureSensorAlarm_cdi*>(&alarm)));

    sensors->setTemperature(0x2, 374);   // nothing subscribed yet
    EXPECT_EQ(0, events(fd));
    // Brought down again so that the step to 373 is a fresh rise. The subscription that follows
    // does not deliver what happened before it.
    sensors->setTemperature(0x2, 323);
    EXPECT_EQ(0, cdi_ioctl_value(fd, TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS, 0x2 | 0x20));
    // 373 is the alarm's own limit, so reaching it is enough. The pending word is 0x2 | 0x20 =
    // 0x22, as 0x40 was not subscribed.
    sensors->setTemperature(0x2, 373);   // alarm, warning and (unsubscribed) shutdown
    EXPECT_EQ(POLLPRI, events(fd));
    uint32_t pending = 0;
    EXPECT_EQ(0, cdi_ioctl(fd, TEMPERATURE_SENSORS_GET_EVENTS, &pending));
    EXPECT_EQ(0x22u, pending);
    EXPECT_EQ(0, events(fd));

    sensors->setTemperature(0x2, 343);   // safe: not subscribed
    EXPECT_EQ(0, events(fd));
    // 359 lies below the alarm at 373, so the warning comes alone.
    sensors->setTemperature(0x2, 359);
    EXPECT_EQ(0, cdi_ioctl(fd, TEMPERATURE_SENSORS_GET_EVENTS, &pending));
    EXPECT_EQ(0x20u, pending);

    TemperatureSensorReading_cdi reading{0x2, 0};
    EXPECT_EQ(0, cdi_ioctl(fd, TEMPERATURE_SENSORS_GET_TEMPERATURE, &reading));
    EXPECT_EQ(359u, reading.temperature);
    reading.sensor = 0x4;
    EXPECT_EQ(-1, cdi_ioctl(fd, TEMPERATURE_SENSORS_GET_TEMPERATURE, &reading));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiModelsTest, VersionTextReadsAsAFile)
{
    auto* version = sim().model<cdisim::VersionNode>("versioninformation");
    version->setText("Model:Q600\n");
    // The reported size is independent of the text: seeking to the end says 100, while reading
    // gives 11 bytes and then 0. A reader has to go by what read returns.
    version->setReportedSize(100);
    const int fd = openNode(CDI_NODE_VERSIONINFO, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(100, cdi_lseek(fd, 0, SEEK_END));
    EXPECT_EQ(0, cdi_lseek(fd, 0, SEEK_SET));
    // Zeroed, so the 11 bytes read are already terminated for the string comparison.
    char text[128] = {};
    EXPECT_EQ(11, cdi_read(fd, text, sizeof text));
    EXPECT_STREQ("Model:Q600\n", text);
    EXPECT_EQ(0, cdi_read(fd, text, sizeof text));
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiModelsTest, NodeFilesCarryWhatScriptsRead)
{
    // Opens the node's file in the box as an ordinary file, the way a script would, and returns
    // its whole content.
    auto fileOf = [this](const std::string& node) {
        std::ifstream in(path(node), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Position 0 means that the file begins with these lines; more text may follow.
    EXPECT_EQ(0u, fileOf(CDI_NODE_VERSIONINFO).find("ManufacturerID:100\nModel:Q600\n"));
    sim().model<cdisim::VersionNode>("versioninformation")->setText("ManufacturerID:700\n");
    EXPECT_EQ("ManufacturerID:700\n", fileOf(CDI_NODE_VERSIONINFO));

    auto* nvram = sim().model<cdisim::NvramNode>("nvram0");
    ASSERT_TRUE(nvram->store(0xDF008, {'1', '2', '3'}));
    // Two bytes starting at the last one would end one past the memory, so the store is refused.
    EXPECT_FALSE(nvram->store(cdisim::NvramNode::kSize - 1, {1, 2}));
    const std::string flash = fileOf(CDI_NODE_NVRAM "0");
    ASSERT_EQ(cdisim::NvramNode::kSize, flash.size());
    // The window starts one byte early to show untouched 0xFF on both sides. The literal is split
    // because the hex escape would otherwise take in the digits 123.
    EXPECT_EQ("\xFF" "123" "\xFF", flash.substr(0xDF007, 5));
    EXPECT_EQ("", fileOf("/dev/vaz/power"));   // the others only mark the node
}

TEST_F(CdiModelsTest, NvramReadsAsAReadOnlyWindowAndHigherUnitsAreAbsent)
{
    ASSERT_TRUE(sim().model<cdisim::NvramNode>("nvram0")->store(0x10, {0xAB}));
    const int fd = openNode(CDI_NODE_NVRAM "0", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<off_t>(cdisim::NvramNode::kSize), cdi_lseek(fd, 0, SEEK_END));
    // A position past the end is refused with EINVAL.
    EXPECT_EQ(-1, cdi_lseek(fd, 1, SEEK_END));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0x10, cdi_lseek(fd, 0x10, SEEK_SET));
    unsigned char bytes[2] = {};
    EXPECT_EQ(2, cdi_read(fd, bytes, sizeof bytes));
    EXPECT_EQ(0xAB, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    EXPECT_EQ(0, cdi_close(fd));

    const int rw = openNode(CDI_NODE_NVRAM "0", O_RDWR);
    ASSERT_GE(rw, 0);
    // Opening for writing succeeds; the refusal comes only with the write.
    EXPECT_EQ(-1, cdi_write(rw, bytes, 1));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(0, cdi_close(rw));

    // The file of unit 1 exists although the unit cannot be opened, so finding the file does not
    // mean that the unit is there.
    EXPECT_EQ(0, access(path(CDI_NODE_NVRAM "1").c_str(), F_OK));
    EXPECT_EQ(-1, openNode(CDI_NODE_NVRAM "1", O_RDONLY));
    EXPECT_EQ(ENODEV, errno);
}

TEST_F(CdiModelsTest, ResetIsRecordedAndHdmiAnswersUnderBothNames)
{
    const int fd = openNode(CDI_NODE_RESET_CONTROL);
    ASSERT_GE(fd, 0);
    // The reset is only counted and the test runs on; the model and the command report the same
    // count.
    EXPECT_EQ(0, cdi_ioctl(fd, RESET_CONTROL_RESET, nullptr));
    EXPECT_EQ(1u, sim().model<cdisim::ResetControlNode>("resetcontrol")->resets());
    std::string out;
    EXPECT_TRUE(sim().runCommand("resets", out));
    EXPECT_EQ("1", out);
    EXPECT_EQ(0, cdi_close(fd));

    // Both names lead to the same model object, so an open through either one is an open of the
    // same node.
    EXPECT_EQ(sim().findModel(CDI_NODE_HDMI), sim().findModel(CDI_NODE_HDMI "0"));
    const int hdmi = openNode(CDI_NODE_HDMI "0");
    ASSERT_GE(hdmi, 0);
    EXPECT_EQ(1, sim().openCount(CDI_NODE_HDMI "0"));
    EXPECT_EQ(0, cdi_close(hdmi));
}
