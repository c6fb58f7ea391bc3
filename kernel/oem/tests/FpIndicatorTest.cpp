/*
 * Exercises the front-panel indicator class through its device node and its proc entry, and checks
 * the result on the simulated chip's GPIO lines and PWM channel 2. The fixture starts the board
 * module and holds the node open during each test, so a test that needs the unit closed must reset
 * mNode first. Start-up leaves the power LED lit at brightness 40, the state from which the
 * expected values follow. As the brightness is shared, many checks depend on the requests made
 * before them in the same test.
 */
#include "OemBox.h"

#include "chip_kernel.h"

#include "cdi/cdi_fpindicator.h"

using namespace oem_test;

namespace {

// Pin numbers, not indicator numbers: the requests below name indicators 18, 22 and 23, which
// drive pins 18, 43 and 42.
constexpr unsigned kPowerPin = 18;
constexpr unsigned kMocaoPin = 43;
constexpr unsigned kMocawPin = 42;

class FpIndicator : public OemBox
{
protected:
    void SetUp() override
    {
        OemBox::SetUp();
        if (!HasFailure())
            start();
        // Tried even when start-up was skipped after a failure, so tests that use the node assert
        // it first.
        mNode = openNode("/dev/vaz/fpindicator");
    }

    void TearDown() override
    {
        // The node is closed before the base class tears down what it was opened on.
        mNode.reset();
        OemBox::TearDown();
    }

    // The request points into the by-value vector, which lives until the ioctl has returned. An
    // empty vector makes a request with count 0.
    long control(std::vector<FPIndicatorControlEntry_cdi> entries)
    {
        FPIndicatorControl_cdi request{static_cast<uint32_t>(entries.size()), entries.data()};
        return mNode->ioctl(FP_INDICATOR_CONTROL, reinterpret_cast<unsigned long>(&request));
    }

    static unsigned brightness() { return kmodhost::chip::pwm(2).onInterval; }
    static int line(unsigned pin) { return kmodhost::chip::lineLevel(CHIP_GPIO_TYPE_STANDARD, pin); }

    std::unique_ptr<kmodhost::UserFile> mNode;
};

TEST_F(FpIndicator, CountAndCapabilities)
{
    ASSERT_TRUE(mNode);
    uint32_t count = 0;
    EXPECT_EQ(0, mNode->ioctl(FP_INDICATOR_GET_COUNT, reinterpret_cast<unsigned long>(&count)));
    EXPECT_EQ(32u, count);
    // Three wired LEDs, two indicators without an LED, and 32 as the first index out of range.
    const struct {
        uint32_t index;
        long result;
        uint32_t caps;
        uint32_t levels;
    } cases[] = {{18, 0, 2, 100}, {22, 0, 2, 100}, {23, 0, 2, 100}, {5, 0, 0, 0}, {31, 0, 0, 0}, {32, -EINVAL, 0, 0}};
    for (const auto& c : cases) {
        // The 7s make sure that an expected 0 was really written by the ioctl.
        FPIndicatorCaps_cdi caps{c.index, 7, 7};
        EXPECT_EQ(c.result, mNode->ioctl(FP_INDICATOR_GET_CAPS, reinterpret_cast<unsigned long>(&caps))) << c.index;
        if (c.result == 0) {
            EXPECT_EQ(c.caps, caps.caps) << c.index;
            EXPECT_EQ(c.levels, caps.levels) << c.index;
        }
    }
    uint32_t steps = 0;
    EXPECT_EQ(0, mNode->ioctl(FP_GET_PATTERN_MAX_STEPS, reinterpret_cast<unsigned long>(&steps)));
    EXPECT_EQ(24u, steps);
    // Filled with nonzero words, so the zeros checked below must come from the driver.
    FPIndicatorPatternCaps_cdi patternCaps{{1, 2, 3, 4, 5}};
    EXPECT_EQ(0, mNode->ioctl(FP_INDICATOR_GET_PATTERN_CAPS, reinterpret_cast<unsigned long>(&patternCaps)));
    for (uint32_t w : patternCaps.words)
        EXPECT_EQ(0u, w);
}

TEST_F(FpIndicator, LedsShareOneBrightness)
{
    ASSERT_TRUE(mNode);
    // The power LED is lit from start-up.
    EXPECT_EQ(1, line(kPowerPin));
    EXPECT_EQ(40u, brightness());
    const auto pwm = kmodhost::chip::pwm(2);
    EXPECT_TRUE(pwm.running);
    EXPECT_EQ(98u, pwm.period);
    EXPECT_EQ(0x8000u, pwm.control);
    EXPECT_EQ(CHIP_PWM_FREQ_CONSTANT, pwm.freqMode);
    EXPECT_EQ(1u, pwm.openDrain);

    // Raises the level for the power LED too, from 40 to 60.
    EXPECT_EQ(0, control({{22, 1, 60}}));
    EXPECT_EQ(1, line(kMocaoPin));
    EXPECT_EQ(60u, brightness());

    EXPECT_EQ(0, control({{22, 0, 0}}));
    EXPECT_EQ(0, line(kMocaoPin));
    EXPECT_EQ(60u, brightness());   // the power LED still shines at it

    // Every LED off in one request; an indicator without levels is passed over.
    EXPECT_EQ(0, control({{5, 1, 50}, {18, 0, 0}, {23, 0, 0}}));
    EXPECT_EQ(0, line(kPowerPin));
    // Had indicator 5 entered the on-mask, the brightness would have stayed at its 50.
    EXPECT_EQ(0u, brightness());

    // A full level lights as much as the channel's period allows.
    EXPECT_EQ(0, control({{23, 1, 100}}));
    EXPECT_EQ(1, line(kMocawPin));
    EXPECT_EQ(98u, brightness());

    // Index 32 is refused, while a request without entries succeeds.
    EXPECT_EQ(-EINVAL, control({{32, 1, 10}}));
    EXPECT_EQ(0, control({}));
}

TEST_F(FpIndicator, LedEntrySwitchesByName)
{
    // The rows build on one another: each starts from the LEDs and brightness the row before it
    // left. After "power0" the level stays 77 because mocaw is still lit, and the last three rows
    // must change nothing.
    const struct {
        const char* text;
        int mocaw;
        unsigned brightness;
    } cases[] = {
        {"mocaw1", 1, 1},
        {"mocaw0\n", 0, 1},     // the power LED still shines at the last level
        {"mocaw77\n", 1, 77},
        {"power0", 1, 77},
        {"mocawx", 1, 77},      // not a number: nothing happens
        {"moca", 1, 77},
        {"lamp142", 1, 77},
    };
    for (const auto& c : cases) {
        kmodhost::writeFile("/proc/manufacturer/fpindicator/led", c.text);
        EXPECT_EQ(c.mocaw, line(kMocawPin)) << c.text;
        EXPECT_EQ(c.brightness, brightness()) << c.text;
    }
}

TEST_F(FpIndicator, PatternsAreAcceptedWithoutEffect)
{
    ASSERT_TRUE(mNode);
    // 33 steps is one more than the driver accepts.
    FPIndicatorPattern_cdi pattern{{1, 2}, 33, {0, 0, 0}};
    EXPECT_EQ(-EINVAL, mNode->ioctl(FP_START_PATTERN, reinterpret_cast<unsigned long>(&pattern)));
    pattern.steps = 24;
    EXPECT_EQ(0, mNode->ioctl(FP_START_PATTERN, reinterpret_cast<unsigned long>(&pattern)));
    EXPECT_EQ(0, mNode->ioctl(FP_STOP_PATTERN, 0));
    // Still the start-up state: neither the accepted pattern nor the stop touched the LEDs.
    EXPECT_EQ(40u, brightness());
    EXPECT_EQ(1, line(kPowerPin));
}

TEST_F(FpIndicator, RequestsNeedOneOpenAndGoodAddresses)
{
    ASSERT_TRUE(mNode);
    std::unique_ptr<kmodhost::UserFile> second;
    // The fixture already holds the node, and the unit takes one opener.
    EXPECT_EQ(-EBUSY, kmodhost::UserFile::open("/dev/vaz/fpindicator", kmodhost::UserFile::kReadWrite, second));
    EXPECT_EQ(-ENOTTY, mNode->ioctl(0x80044D63u, 0));
    EXPECT_EQ(-EFAULT,
              mNode->ioctl(FP_INDICATOR_GET_COUNT, reinterpret_cast<unsigned long>(kmodhost::badUserAddress())));
    // The header itself is readable here; only the entries it points to are not, so the second
    // copy is the one that fails.
    FPIndicatorControl_cdi request{1, static_cast<const FPIndicatorControlEntry_cdi*>(kmodhost::badUserAddress())};
    EXPECT_EQ(-EFAULT, mNode->ioctl(FP_INDICATOR_CONTROL, reinterpret_cast<unsigned long>(&request)));

    // Closed, the unit answers nothing; the LEDs keep their state.
    mNode.reset();
    // With the node closed there is no file to send a request through, so the class's ioctl is
    // called directly.
    const auto* ops = static_cast<const fpindicator_ops*>(tremon_core_implementor(CDI_CLASS_FPINDICATOR));
    ASSERT_NE(nullptr, ops);
    uint32_t count = 0;
    EXPECT_EQ(-EINVAL, ops->ioctl(0, FP_INDICATOR_GET_COUNT, reinterpret_cast<unsigned long>(&count)));
    EXPECT_EQ(1, line(kPowerPin));
    mNode = openNode("/dev/vaz/fpindicator");
    EXPECT_TRUE(mNode);
}

TEST_F(FpIndicator, DeviceWorksWithoutBrightnessChannel)
{
    // The board module again, on a chip whose channel will not open.
    mNode.reset();
    // Unloaded and loaded again because the channel is opened only during start-up; the failure
    // must be set before tremon_oem_init runs. mStarted is cleared in between, so a failed reload
    // leaves it false.
    tremon_oem_exit();
    mStarted = false;
    kmodhost::chip::failPwmOpen(true);
    ASSERT_EQ(0, tremon_oem_init());
    mStarted = true;
    // A local node, closed when the test body ends and thus before TearDown.
    auto node = openNode("/dev/vaz/fpindicator");
    ASSERT_TRUE(node);
    FPIndicatorControlEntry_cdi entry{22, 1, 60};
    FPIndicatorControl_cdi request{1, &entry};
    EXPECT_EQ(0, node->ioctl(FP_INDICATOR_CONTROL, reinterpret_cast<unsigned long>(&request)));
    // The LED still lights by its GPIO line alone.
    EXPECT_EQ(1, kmodhost::chip::lineLevel(CHIP_GPIO_TYPE_STANDARD, kMocaoPin));
    EXPECT_FALSE(kmodhost::chip::pwm(2).open);
}

} // namespace
