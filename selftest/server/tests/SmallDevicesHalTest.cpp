// The small devices on their simulated nodes: the reset that only gets
// recorded, the core voltage text, the temperature sensors, the
// free-memory test with its stop and progress, the contiguous buffer and
// the version fields.

#include "KeyTesting.h"

#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"

#include "cdisim/NvramNode.h"
#include "cdisim/PowerNode.h"
#include "cdisim/TemperatureNode.h"
#include "cdisim/VersionNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>

using namespace selftest_test;

namespace {

// Sets a value on a simulated device node, calls the matching HAL function and compares the
// status, the output argument and often the node's closed state. The fixture resets the simulator
// and starts CDI before each test and undoes both afterwards. Outputs are filled with a marker
// such as 0xDEAD or 0xEE first, which shows whether a failing call left them alone. Calls that
// pause run on a second thread while the test moves a test clock, and the memory test takes its
// free memory from a file the fixture writes.
class SmallDevicesHal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset precedes CDI_Init, so CDI starts on a simulator without an earlier test's
        // settings.
        sim().reset();
        ASSERT_EQ(0u, CDI_Init());
    }

    void TearDown() override
    {
        // The buffer goes back while CDI is still up. A release with nothing allocated also
        // returns 0, so this suits tests that never made one.
        HAL_CONTIG_Release();
        CDI_Term();
        sim().reset();
    }

    // The free memory the test sees.
    static void freeMemory(unsigned mebibytes)
    {
        // The file counts in kB: 16 MiB is written as 16384.
        writeBoxFile("/proc/meminfo", "MemTotal: 1048576 kB\nMemFree: " + std::to_string(mebibytes * 1024) + " kB\n");
    }
};

} // namespace

TEST_F(SmallDevicesHal, ARecordedResetAnswersAfterFiveSecondsOfTheClock)
{
    // Made before the thread starts, so that the reboot's pauses run on this clock and not on real
    // time.
    auto clock = std::make_unique<Tolvane::TestClock>();
    // Atomic because the reboot's thread sets it while this one polls it; asking the future for
    // its answer would block.
    std::atomic<bool> done{false};
    auto reboot = std::async(std::launch::async, [&] {
        const u32 status = HAL_RESET_Reboot();
        done = true;
        return status;
    });
    auto* reset = sim().model<cdisim::ResetControlNode>("resetcontrol");
    // Small steps end as soon as the request is recorded, so little of the five-second wait is
    // used up before the next advance.
    ASSERT_TRUE(eventually([&] {
        clock->advance(50);   // through the settling pause, up to the request
        return reset->resets() == 1;
    }));
    clock->advance(4000);
    EXPECT_FALSE(done);       // still waiting for the box to go down
    ASSERT_TRUE(advanceUntil(*clock, done, 500));
    // The simulated box never goes down, so the call gives up with an error, although its one
    // request was made and not repeated.
    EXPECT_EQ(BIST_ERR_DRV_UNKNOWN, reboot.get());
    EXPECT_EQ(1u, reset->resets());
    EXPECT_EQ(0u, CDI_CheckState(CDI_DEVICE_RESET_CONTROL, 0, CDI_STATE_CLOSED));
}

TEST_F(SmallDevicesHal, CoreVoltageTextBecomesANumberOrAnError)
{
    struct Case { const char* text; u32 status; u32 value; };
    // Text starting with "off" means disabled even when a voltage follows it; empty or other
    // non-numeric text is unexpected.
    const Case cases[] = {
        {"1030", 0, 1030},
        {"off", HAL_ERR_AVS_DISABLED, 0},
        {"off (fixed 1.0 V)", HAL_ERR_AVS_DISABLED, 0},
        {"", HAL_ERR_DRV_UNEXPECTED, 0},
        {"n/a", HAL_ERR_DRV_UNEXPECTED, 0},
    };
    auto* power = sim().model<cdisim::PowerNode>("power");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        power->setProperty("CoreVoltage", c.text);
        u32 value = 0xDEAD;
        EXPECT_EQ(c.status, HAL_POWER_GetCoreVoltage(&value));
        // The table's value counts only for status 0; after an error the marker must still be
        // there.
        EXPECT_EQ(c.status == 0 ? c.value : 0xDEADu, value);
        // Checked after the failing cases too, so an error path that kept the device open would
        // show.
        EXPECT_EQ(0u, CDI_CheckState(CDI_DEVICE_POWER, 0, CDI_STATE_CLOSED));
    }
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_POWER_GetCoreVoltage(nullptr));
}

TEST_F(SmallDevicesHal, TemperaturesAreReportedLessTheBoardOffset)
{
    auto* sensors = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    sensors->setCaps(0x4 | 0x2 | 0x10);   // indexes 0, 1 and 5
    // The offset is 17: 57 is reported as 40, and 17 as 0.
    sensors->setTemperature(0x4, 57);
    sensors->setTemperature(0x10, 17);

    u8 flags[HAL_TEMPERATURE_SENSORS];
    ASSERT_EQ(0u, HAL_TEMPERATURE_GetCaps(flags));
    const u8 expected[HAL_TEMPERATURE_SENSORS] = {1, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(0, memcmp(expected, flags, sizeof flags));

    struct Case { u32 sensor; u32 status; u8 degrees; };
    // Index 2 is valid but missing from the caps, which gives another status than the invalid
    // indexes 4 and 8.
    const Case cases[] = {
        {0, 0, 40},
        {5, 0, 0},
        {2, HAL_ERR_DRV_NO_CAPS, 0xEE},   // the box has no such sensor
        {4, BIST_ERR_PARAMETER, 0xEE},    // no sensor has index 4
        {8, BIST_ERR_PARAMETER, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        u8 degrees = 0xEE;
        EXPECT_EQ(c.status, HAL_TEMPERATURE_Get(c.sensor, &degrees));
        EXPECT_EQ(c.degrees, degrees);
    }
    EXPECT_EQ(0u, CDI_CheckState(CDI_DEVICE_TEMPERATURE_SENSORS, 0, CDI_STATE_CLOSED));
}

TEST_F(SmallDevicesHal, MemoryTestChecksItsSettingsAndRunsBothPatterns)
{
    u8 percent = 0xEE;
    u32 blocks = 0xDEAD, elapsed = 0xDEAD;
    ASSERT_EQ(0u, HAL_MEMORY_TestProgress(&percent, &blocks, &elapsed));
    EXPECT_EQ(0u, percent);   // before any test
    EXPECT_EQ(0xDEADu, blocks);

    // Each entry breaks one setting: the first field is 3, the pattern is 2, or the loop count is
    // 0.
    const HAL_MEMORY_TEST bad[] = {
        {3, 0, 1, 0, 100, 0}, {0, 2, 1, 0, 100, 0}, {0, 0, 0, 0, 100, 0},
    };
    for (const HAL_MEMORY_TEST& t : bad)
        EXPECT_EQ(BIST_ERR_PARAMETER, testFreeMemory(&t));
    EXPECT_EQ(BIST_ERR_PARAMETER, testFreeMemory(nullptr));

    // 16 MiB free, 4 reserved, half of the rest: just under 6 MiB, 5 blocks.
    freeMemory(16);
    for (u32 pattern : {0u, 1u}) {
        SCOPED_TRACE(pattern);
        const HAL_MEMORY_TEST test = {0, pattern, 2, 4u << 20, 50, 0};
        EXPECT_EQ(0u, testFreeMemory(&test));
        ASSERT_EQ(0u, HAL_MEMORY_TestProgress(&percent, &blocks, &elapsed));
        EXPECT_EQ(100u, percent);
        // Blocks add up over the two loops: pattern 0 tests 5 - 2 = 3 each time, 6 in all, and
        // pattern 1 tests all 5, 10 in all.
        EXPECT_EQ(pattern == 0 ? 2u * 3u : 2u * 5u, blocks);   // pattern 0 keeps two reference blocks
    }

    // Too little to spare: the loop is skipped, not failed.
    freeMemory(5);
    // 5 MiB less the 4 reserved leaves 1 MiB, too little for a pattern that keeps two reference
    // blocks.
    const HAL_MEMORY_TEST skipped = {0, 0, 1, 4u << 20, 100, 0};
    EXPECT_EQ(0u, testFreeMemory(&skipped));
}

TEST_F(SmallDevicesHal, AStopDuringWalkingOnesEndsTheTestWithStopped)
{
    freeMemory(64);
    auto clock = std::make_unique<Tolvane::TestClock>();   // the pauses wait for it
    // The pause of 10 runs on a clock that stands still until the stop is made, so the three loops
    // cannot finish first.
    const HAL_MEMORY_TEST test = {0, 1, 3, 0, 100, 10};
    auto run = std::async(std::launch::async, [&] { return testFreeMemory(&test); });
    u8 percent = 0;
    u32 blocks = 0, elapsed = 0;
    // One counted block proves that the stop will meet a running test.
    ASSERT_TRUE(eventually([&] {
        HAL_MEMORY_TestProgress(&percent, &blocks, &elapsed);
        return blocks >= 1;
    }));
    EXPECT_EQ(0u, HAL_MEMORY_TestStop());
    std::atomic<bool> done{false};
    // A second thread collects the result, since waiting for it here would keep this thread from
    // advancing the clock.
    auto status = std::async(std::launch::async, [&] {
        const u32 s = run.get();
        done = true;
        return s;
    });
    ASSERT_TRUE(advanceUntil(*clock, done, 10));
    EXPECT_EQ(BIST_ERR_STOPPED, status.get());
    ASSERT_EQ(0u, HAL_MEMORY_TestProgress(&percent, &blocks, &elapsed));
    EXPECT_EQ(0u, percent);   // the stop dropped the remaining loops

    // The request holds until a reset, so that one made before a test's
    // task got going is not lost.
    const HAL_MEMORY_TEST quick = {0, 0, 1, 0, 10, 0};
    EXPECT_EQ(BIST_ERR_STOPPED, testFreeMemory(&quick));
    EXPECT_EQ(0u, HAL_MEMORY_TestReset());
    EXPECT_EQ(0u, testFreeMemory(&quick));
}

TEST_F(SmallDevicesHal, ContiguousBufferIsMappedUntilReleased)
{
    void* address = nullptr;
    u32 length = 0;
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_CONTIG_GetBuffer(&address, &length));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_CONTIG_Allocate(0, &address));

    ASSERT_EQ(0u, HAL_CONTIG_Allocate(0x10000, &address));
    ASSERT_NE(nullptr, address);
    // Writes the whole length, so a mapping shorter than asked for would fault here.
    memset(address, 0x5A, 0x10000);
    void* again = nullptr;
    ASSERT_EQ(0u, HAL_CONTIG_GetBuffer(&again, &length));
    EXPECT_EQ(address, again);
    EXPECT_EQ(0x10000u, length);

    // A new size replaces the old buffer.
    ASSERT_EQ(0u, HAL_CONTIG_Allocate(0x20000, &address));
    // The length tells the buffers apart; the new address is not compared with the old one.
    ASSERT_EQ(0u, HAL_CONTIG_GetBuffer(&again, &length));
    EXPECT_EQ(0x20000u, length);

    EXPECT_EQ(0u, HAL_CONTIG_Release());
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_CONTIG_GetBuffer(&again, &length));
    EXPECT_EQ(0u, HAL_CONTIG_Release());   // twice is harmless
}

TEST_F(SmallDevicesHal, VersionFieldsComeFromTheInformationText)
{
    auto* version = sim().model<cdisim::VersionNode>("versioninformation");
    struct Case { const char* revision; u32 status; u8 major, minor; };
    // 255 is the largest minor a u8 holds, so 1.256 is refused and not wrapped to 0. Major 3 is
    // refused although it would fit.
    const Case cases[] = {
        {"1.7", 0, 1, 7},
        {"2.255", 0, 2, 255},
        {"3.0", HAL_ERR_DRV_UNEXPECTED, 0xEE, 0xEE},
        {"1.256", HAL_ERR_DRV_UNEXPECTED, 0xEE, 0xEE},
        {"rev B", HAL_ERR_DRV_UNEXPECTED, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        // The revision stands between other fields, so the reader must find its tag and stop at
        // the line's end.
        version->setText(std::string("ManufacturerID:3\nHardwareRevisionID:") + c.revision + "\nModel:X1\n");
        u8 major = 0xEE, minor = 0xEE;
        EXPECT_EQ(c.status, HAL_VERSION_GetHardwareRevision(&major, &minor));
        // For 1.256 the major must keep its marker too: a bad minor leaves neither half stored.
        EXPECT_EQ(c.major, major);
        EXPECT_EQ(c.minor, minor);
    }

    char text[80];
    ASSERT_EQ(0u, HAL_VERSION_GetField("Model", text, sizeof text));
    EXPECT_STREQ("X1", text);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VERSION_GetField("Model", text, 0x100));   // low 8 bits: 0

    // Without the tag the drivers' own version file answers.
    EXPECT_NE(0u, HAL_VERSION_GetDriverVersion(text, sizeof text));
    writeBoxFile("/opt/cdidrivers/VERSION.TXT", "cdi-4.2.1");
    // The size 6 includes the terminator, so five characters remain, and the cut text still counts
    // as success.
    ASSERT_EQ(0u, HAL_VERSION_GetDriverVersion(text, 6));
    EXPECT_STREQ("cdi-4", text);
    // The file is still there, so this shows that the tag wins over it.
    version->setText("DriverVersion:5.0.3\n");
    ASSERT_EQ(0u, HAL_VERSION_GetDriverVersion(text, sizeof text));
    EXPECT_STREQ("5.0.3", text);
}
