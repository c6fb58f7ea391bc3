/*
 * Checks text-to-millisecond conversion, PTS byte packing and the extrapolated play position. The
 * NptTime tests run tables of cases through static functions, and outputs start from marker values
 * so that an untouched result differs from a written one. The TimeManager test is instead one
 * sequence on a stepped clock: its steps share one object, so their order matters.
 */
#include "NptTime.h"
#include "TimeManager.h"

#include "kz/Clock.h"

#include <gtest/gtest.h>

using pavo_streaming::NptTime;

TEST(NptTime, MillisecondsFromEachForm)
{
    struct Case { const char* text; bool ok; uint32_t ms; };
    // The largest accepted text is exactly the 32-bit maximum: 1193 hours, 2 minutes and 47
    // seconds are 4294967 s, and .295 makes 4294967295 ms. Fraction digits count by place, so .05
    // is 50 and .005 is 5.
    const Case cases[] = {
        {"npt=01:02:03.500", true, 3723500},
        {"npt=1.5", true, 1500},
        {"1.500", true, 1500},
        {"12", true, 12000},
        {"1:30", true, 5400000},       // hours and minutes
        {"0.005", true, 5},
        {"0.05", true, 50},
        {"2.1239", true, 2123},        // below the millisecond is dropped
        {"npt=1234.567", true, 1234567},
        {"1193:02:47.295", true, 4294967295u},
        // Past what 32 bits of milliseconds hold: refused, not wrapped.
        {"1193:02:47.296", false, 0},
        {"4294968", false, 0},
        {"4294967296", false, 0},      // the field itself passes 32 bits
        {"99999999999999999999:00", false, 0},
        {"1:", false, 0},              // a colon needs hours and minutes
        {"1.", false, 0},              // a point needs its fraction
        {"npt=", false, 0},
        {"abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t ms = 0xDEADBEEF;      // a rejected text leaves it alone
        EXPECT_EQ(c.ok, NptTime::getMilliseconds(c.text, ms));
        EXPECT_EQ(c.ok ? c.ms : 0xDEADBEEFu, ms);
    }
}

TEST(NptTime, RangesCountTheirParts)
{
    struct Case { const char* text; int parts; uint32_t start; uint32_t end; };
    // The returned count does not tell whether an end was given: 10.000-20.000/60.000 and
    // 10.000-/60.000 both return 2, and a missing end shows only as 0.
    const Case cases[] = {
        {"npt=10.000-20.000/60.000", 2, 10000, 20000},
        {"npt=10.000-", 1, 10000, 0},
        {"npt=10.000-/*", 2, 10000, 0},
        {"npt=10.000-/60.000", 2, 10000, 0},           // no end before the duration
        {"npt=0.000-5.000/*", 2, 0, 5000},
        {"npt=1.000-2.000/10.000 bytes=100-200/1000", 3, 1000, 2000},
        {"", 0, 0, 0},
        {"npt=x-20.000", 0, 0, 0},
        {"npt=10.000-x", 0, 10000, 0},                  // start read before the end failed
        {"npt=4294967296-", 0, 0, 0},
        {"npt=10.000-4294967.296", 0, 10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 77 matches no expected value, so the rows expecting 0 prove that both outputs are
        // written even when parsing fails, unlike in getMilliseconds.
        uint32_t start = 77, end = 77;
        EXPECT_EQ(c.parts, NptTime::getTimeRange(c.text, start, end));
        EXPECT_EQ(c.start, start);
        EXPECT_EQ(c.end, end);
    }
}

TEST(NptTime, TimeStringsKeepAllHourDigits)
{
    struct Case { uint32_t ms; const char* text; };
    const Case cases[] = {
        {0, "00:00:00.000"},
        {3723500, "01:02:03.500"},
        {36000000, "10:00:00.000"},
        {4294967295u, "1193:02:47.295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old content must be replaced, not appended to.
        std::string text = "old";
        NptTime::getTimeString(c.ms, text);
        EXPECT_EQ(c.text, text);
        uint32_t back = 0;
        EXPECT_TRUE(NptTime::getMilliseconds(text, back));
        EXPECT_EQ(c.ms, back);
    }
}

TEST(NptTime, PtsBytesRoundTripAndWrapTheirPosition)
{
    struct Case { uint64_t pts; uint8_t prefix; uint8_t at; uint8_t bytes[5]; };
    // The prefix fills the top four bits, then 3, 15 and 15 bits of the time stamp follow, each
    // group closed by a 1 bit. For 0x123456789 the top three bits are 100, so the first byte is
    // 0x20 | 4 << 1 | 1 = 0x29.
    const Case cases[] = {
        {0, 2, 0, {0x21, 0x00, 0x01, 0x00, 0x01}},
        {0x1FFFFFFFFull, 3, 10, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF}},      // all 33 bits
        {0x123456789ull, 2, 253, {0x29, 0x8D, 0x15, 0xCF, 0x13}},     // indexes wrap past 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pts);
        // 256 bytes cover every uint8_t index, so a start at 253 continues at 0 and 1 and leaves
        // the position at 2.
        uint8_t buffer[256] = {};
        uint8_t position = c.at;
        NptTime::writePts(buffer, c.prefix, c.pts, position);
        EXPECT_EQ(static_cast<uint8_t>(c.at + 5), position);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c.bytes[i], buffer[static_cast<uint8_t>(c.at + i)]) << "byte " << i;
        position = c.at;
        EXPECT_EQ(c.pts, NptTime::readPts(buffer, position));
        EXPECT_EQ(static_cast<uint8_t>(c.at + 5), position);
    }
}

// The position follows the monotonic clock, which a test clock steps.
TEST(TimeManager, ExtrapolatesFromTheStartAndSpeed)
{
    Tolvane::TestClock clock;
    pavo_mediatransfer::TimeManager time;
    EXPECT_EQ(0u, time.getStreamTime());

    // Speed is in thousandths: 1000 + 1500 * 2 = 4000.
    time.markStartPlay(2000, 1000);
    clock.advance(1500);
    EXPECT_EQ(4000u, time.getStreamTime());

    time.markStop();
    clock.advance(5000);
    EXPECT_EQ(4000u, time.getStreamTime());      // stopped: stays

    // 5000 - 8 * 1000 would be -3000, which an unsigned result cannot hold.
    time.markStartPlay(-8000, 5000);
    clock.advance(1000);
    EXPECT_EQ(0u, time.getStreamTime());         // reverse stops at the start, never wraps

    // The offset is truncated, not the position: -499.5 becomes -499, giving 4501 rather than
    // 4500.
    time.markStartPlay(-500, 5000);
    clock.advance(999);
    EXPECT_EQ(4501u, time.getStreamTime());      // truncated toward zero

    // A frame step pins the position, so the clock no longer moves it.
    time.markFrameStep(7000);
    clock.advance(1000);
    EXPECT_EQ(7000u, time.getStreamTime());

    time.newVideo();
    EXPECT_EQ(0u, time.getStreamTime());
}
