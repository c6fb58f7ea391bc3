// The LED HAL on the simulated indicator node, and the LED commands through
// the registry: levels from percentages, patterns on their own task, and
// what the commands refuse.

#include "KeyTesting.h"

#include "server/hal/hal_led.h"
#include "server/main_client.h"
#include "server/main_parser.h"
#include "server/commands/cmd_common.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include "cdisim/FpIndicatorNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;

namespace {

cdisim::FpIndicatorNode* indicators()
{
    return sim().model<cdisim::FpIndicatorNode>("fpindicator");
}

class LedHal : public SimulatedDisplay
{
protected:
    void TearDown() override
    {
        HAL_LED_Term();
        SimulatedDisplay::TearDown();
    }

    // Steps of 33 percentages, all 255 but the ones given.
    static std::vector<u8> steps(std::initializer_list<std::vector<std::pair<u8, u8>>> perStep)
    {
        std::vector<u8> out;
        for (const auto& step : perStep) {
            std::vector<u8> values(HAL_LED_NUMBERS, HAL_LED_NOT_IN_STEP);
            for (auto [led, percent] : step)
                values[led] = percent;
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    }
};

} // namespace

TEST_F(LedHal, PercentagesBecomeLevelsOfTheMappedIndicator)
{
    struct Case {
        u32 led, percent, status, indicator;
        bool on;
        u32 level;
    } cases[] = {
        {20, 30, 0, 18, true, 29},  {20, 1, 0, 18, true, 1},    {25, 100, 0, 22, true, 99},
        {26, 50, 0, 23, true, 49},  {20, 0, 0, 18, false, 0},   {33, 50, 1, 0, false, 0},
        {20, 101, 1, 0, false, 0},  {22, 50, 1, 0, false, 0},   {15, 50, 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("led " + std::to_string(c.led) + " at " + std::to_string(c.percent));
        const size_t before = indicators()->switches(18);
        EXPECT_EQ(c.status, HAL_LED_SetLuminosity(c.led, c.percent));
        if (c.status != 0) {
            EXPECT_EQ(before, indicators()->switches(18));
            continue;
        }
        EXPECT_EQ(c.on, indicators()->led(c.indicator).on);
        EXPECT_EQ(c.level, indicators()->led(c.indicator).level);
    }
    // Opened for each request, closed again.
    EXPECT_EQ(0, sim().openCount("fpindicator"));
}

TEST_F(LedHal, AllLedsLeaveThePowerIndicatorUnlessAsked)
{
    ASSERT_EQ(0u, HAL_LED_SetLuminosity(20, 100));
    ASSERT_EQ(0u, HAL_LED_SetLuminosityAll(1, 0));
    EXPECT_EQ(99u, indicators()->led(18).level);
    EXPECT_EQ(1u, indicators()->led(22).level);   // raised from 0
    EXPECT_EQ(1u, indicators()->led(23).level);
    ASSERT_EQ(0u, HAL_LED_SetLuminosityAll(0, 1));
    EXPECT_FALSE(indicators()->led(18).on);
    EXPECT_FALSE(indicators()->led(22).on);
}

TEST_F(LedHal, NoIndicatorsIsNotSupportedAndAFailedOpenIsReturned)
{
    indicators()->setCount(0);
    EXPECT_EQ(259u, HAL_LED_SetLuminosityAll(50, 1));
    HAL_LED_Term();
    sim().setNodePresent("fpindicator", false);
    EXPECT_NE(0u, HAL_LED_SetLuminosity(20, 50));
    EXPECT_NE(0u, LED_Init());
}

TEST_F(LedHal, PatternPlaysItsStepsThenRestsLed20At30Percent)
{
    // 1 % inside a pattern is off, unlike a level set; LED 20 is lit by the
    // pattern and so rests at 30 % afterwards.
    const std::vector<u8> s = steps({{{25, 1}, {20, 100}}, {{25, 100}, {20, 0}}});
    const HAL_LED_PATTERN pattern{0, 3, 10, 2, 2, s.data()};
    ASSERT_EQ(0u, HAL_LED_PatternStart(&pattern));
    ASSERT_TRUE(eventually([] { return indicators()->switches(18) >= 6; }));
    ASSERT_TRUE(eventually([] {
        const auto led = indicators()->led(18);
        return led.on && led.level == 29;
    }));
    const auto h22 = indicators()->history(22);
    ASSERT_GE(h22.size(), 5u);
    EXPECT_FALSE(h22[0].on);   // 1 % is level 0 here
    EXPECT_EQ(0u, h22[0].level);
    EXPECT_EQ(99u, h22[1].level);
    EXPECT_FALSE(indicators()->led(22).on);   // the stop switches the first step's LEDs off
    EXPECT_EQ(5u, h22.size());                 // 2 passes of 2 steps, then the stop
    // The rest level shows as its request is made; the node closes after it.
    EXPECT_TRUE(eventually([] { return sim().openCount("fpindicator") == 0; }));
}

TEST_F(LedHal, PatternOfUnmappedLedsStartsNothing)
{
    ASSERT_EQ(0u, HAL_LED_SetLuminosity(20, 0));
    const size_t before = indicators()->switches(18);
    const std::vector<u8> s = steps({{{22, 100}, {30, 100}}, {{0, 50}, {15, 100}}});
    const HAL_LED_PATTERN pattern{0, 3, 10, 1, 2, s.data()};
    EXPECT_EQ(0u, HAL_LED_PatternStart(&pattern));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before, indicators()->switches(18));   // no rest at 30 % either
    EXPECT_EQ(1u, HAL_LED_PatternStart(nullptr));
    const HAL_LED_PATTERN noSteps{0, 3, 10, 1, 2, nullptr};
    EXPECT_EQ(1u, HAL_LED_PatternStart(&noSteps));
}

TEST_F(LedHal, RepeatZeroPlaysUntilStoppedAndAStartReplacesTheRunningPattern)
{
    const std::vector<u8> s = steps({{{25, 100}}, {{25, 0}}});
    const HAL_LED_PATTERN forever{0, 4, 5, 0, 2, s.data()};
    ASSERT_EQ(0u, HAL_LED_PatternStart(&forever));
    ASSERT_TRUE(eventually([] { return indicators()->switches(22) >= 10; }));
    // A second start stops the first; a long step does not hold up the stop.
    const HAL_LED_PATTERN slow{0, 5, 60000, 0, 2, s.data()};
    ASSERT_EQ(0u, HAL_LED_PatternStart(&slow));
    ASSERT_TRUE(eventually([] { return indicators()->led(22).on; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, HAL_LED_PatternStop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));   // the step is 60 s
    EXPECT_FALSE(indicators()->led(22).on);
    EXPECT_EQ(29u, indicators()->led(18).level);
    const size_t after = indicators()->switches(22);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after, indicators()->switches(22));
}
