/*
 * Checks the pixel colour type and the stopwatch. The colour tests cover the printed form, the
 * range check with its log entry, byte-order reversal and conversion between 8-bit and long double
 * channels. The stopwatch tests never sleep: runFor shifts the recorded start time, and the
 * elapsed microseconds are then held between bounds.
 */
#include "pavocommon/PixelColor.h"
#include "pavocommon/Stopwatch.h"

#include "platform/tests/TempBox.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using pavocommon::PixelColor;
using pavocommon::Stopwatch;

TEST(PixelColor, TextForms)
{
    EXPECT_EQ("PixelColor[1.000000, 0.500000, 0.000000, 0.000000]",
              PixelColor<float>(1.0f, 0.5f, 0.0f, 0.0f).to_string());
    EXPECT_EQ("PixelColor[255, 128, 0, 0]", PixelColor<unsigned char>(255, 128, 0, 0).to_string());
    EXPECT_EQ("PixelColor[0.250000, 1.000000, 0.000000, 0.750000]",
              PixelColor<long double>(0.25L, 1.0L, 0.0L, 0.75L).to_string());
    EXPECT_EQ("PixelColor[0, 0, 0, 0]", PixelColor<unsigned char>().to_string());
}

TEST(PixelColor, RangeCheckNamesTheFirstBrokenCondition)
{
    struct Case {
        std::array<float, 4> values;
        const char* broken;
    };
    // The third row breaks a minimum in channel 0 and a maximum in channel 3, and the maximum must
    // be the one reported. NaN is expected to pass, as no comparison finds it above or below a
    // limit.
    const Case cases[] = {
        {{1.5f, 0.0f, 0.0f, 0.0f}, "values[0] <= maximumPixelValue<T>()"},
        {{0.0f, -0.1f, 0.0f, 0.0f}, "minimumPixelValue<T>() <= values[1]"},
        {{-1.0f, 0.0f, 0.0f, 2.0f}, "values[3] <= maximumPixelValue<T>()"},   // maxima first
        {{NAN, 0.0f, 1.0f, 0.0f}, nullptr},
        {{0.0f, 1.0f, 0.5f, 0.0f}, nullptr},
    };
    for (const Case& c : cases) {
        TempBox box;
        const PixelColor<float> colour(c.values);
        EXPECT_EQ(c.broken == nullptr, colour.all_values_are_within_range());
        if (c.broken) {
            EXPECT_STREQ(c.broken, PixelColor<float>::brokenCondition(c.values));
            // Exactly one entry is allowed for construction, the check and the direct
            // brokenCondition call together.
            ASSERT_EQ(1u, box.log.size());
            EXPECT_NE(std::string::npos, box.log[0].message.find(c.broken));
        } else {
            EXPECT_TRUE(box.log.empty());
        }
    }
}

TEST(PixelColor, OpaqueSwapAndConversions)
{
    // Alpha is the first channel; full opacity is 255 for bytes and 1.0 for floats.
    EXPECT_FALSE(PixelColor<unsigned char>(254, 0, 0, 0).isFullyOpaque());
    EXPECT_TRUE(PixelColor<unsigned char>(255, 0, 0, 0).isFullyOpaque());
    EXPECT_TRUE(PixelColor<float>(1.0f, 0, 0, 0).isFullyOpaque());

    PixelColor<unsigned char> argb(1, 2, 3, 4);
    argb.swapByteOrder();
    EXPECT_EQ("PixelColor[4, 3, 2, 1]", argb.to_string());
    argb.swapByteOrder();
    EXPECT_EQ("PixelColor[1, 2, 3, 4]", argb.to_string());

    for (int v = 0; v < 256; ++v) {
        const auto c = static_cast<unsigned char>(v);
        const PixelColor<long double> wide = pavocommon::toLongDouble(PixelColor<unsigned char>(c, c, c, c));
        EXPECT_EQ(v / 255.0L, wide.red());
        EXPECT_EQ(c, pavocommon::toUnsignedChar(wide).red()) << v;
    }
    // 0.5 * 255 is 127.5 and must give 127, not 128.
    EXPECT_EQ(127, pavocommon::toUnsignedChar(std::array<long double, 4>{0.5L, 0.5L, 0.5L, 0.5L}).alpha());
}

// Moves the stopwatch's start back, as if it had been running that long.
void runFor(Stopwatch& watch, long seconds)
{
    // Writes through the returned reference into the watch itself. A negative count puts the start
    // in the future.
    watch.getLastStartTime().tv_sec -= seconds;
}

TEST(Stopwatch, AddsUpRuns)
{
    Stopwatch watch("decode");
    EXPECT_EQ("decode", watch.getName());
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(0u, watch.getElapsedTime());

    watch.start();
    runFor(watch, 2);
    watch.stop();
    const uint64_t afterFirst = watch.getElapsedTime();
    // Two seconds are 2000000 microseconds. The upper bound leaves a minute of slack for a slow
    // machine.
    EXPECT_GE(afterFirst, 2000000u);
    EXPECT_LT(afterFirst, 2000000u + 60000000u);
    EXPECT_EQ(afterFirst, watch.getElapsedTime());   // stopped: the total stays

    // A second stop must not add the same run again.
    watch.stop();
    EXPECT_EQ(afterFirst, watch.getElapsedTime());

    watch.start();
    runFor(watch, 3);
    EXPECT_GE(watch.getElapsedTime(), afterFirst + 3000000u);   // counts while running
    watch.stop();
    EXPECT_GE(watch.getElapsedTime(), 5000000u);
    EXPECT_LT(watch.getElapsedTime(), 5000000u + 60000000u);
}

TEST(Stopwatch, StartKeepsTheFirstStartAndRestartBeginsAgain)
{
    Stopwatch watch("t");
    watch.start();
    runFor(watch, 10);
    // A copy, so it can show that start on a running watch leaves the start time alone.
    const ct_timer_t first = watch.getLastStartTime();
    watch.start();
    EXPECT_EQ(first.tv_sec, watch.getLastStartTime().tv_sec);
    EXPECT_EQ(first.tv_nsec, watch.getLastStartTime().tv_nsec);

    watch.restart();
    EXPECT_TRUE(watch.isRunning());
    // Had the ten seconds from runFor survived the restart, the total would reach this bound.
    EXPECT_LT(watch.getElapsedTime(), 10000000u);

    watch.reset();
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(0u, watch.getElapsedTime());
}

TEST(Stopwatch, LongRunsAndAClockSetBack)
{
    Stopwatch watch("t");
    watch.start();
    runFor(watch, 5000);   // more than 2^32 microseconds
    watch.stop();
    // 5000 s are 5000000000 microseconds; a 32-bit count would have wrapped to 705032704.
    EXPECT_GE(watch.getElapsedTime(), 5000000000u);
    EXPECT_LT(watch.getElapsedTime(), 5000000000u + 60000000u);

    // The wall clock set back past the start: no time, not a wrapped count.
    Stopwatch back("t");
    back.start();
    runFor(back, -100);
    // Checked while running and again after stop, since both read a start that lies 100 s ahead.
    EXPECT_EQ(0u, back.getElapsedTime());
    back.stop();
    EXPECT_EQ(0u, back.getElapsedTime());
}

} // namespace
