/*
 * Checks the front panel indicator, temperature sensor, power and version classes one at a time,
 * each opened directly on its simulated node without a CDI manager. Most tests set the node's
 * state first, since open or configure reads capabilities from it, then compare the requests sent,
 * the values returned or the log. The temperature tests also run the other way: a change on the
 * node travels through the sensor to a listener, and the test waits for it before going on.
 * Platform settings, where a test uses them, must be in place before the device reads them.
 */
#include "CdiTest.h"

#include "directcdi/FrontPanelIndicator.h"
#include "directcdi/Power.h"
#include "directcdi/TempSensor.h"
#include "directcdi/VersionInfo.h"

#include "cdi/cdi_temperature.h"
#include "cdisim/FpIndicatorNode.h"
#include "cdisim/TemperatureNode.h"
#include "cdisim/VersionNode.h"

#include <fcntl.h>

#include <cerrno>

using cdisim::Op;

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class CdiPeripheralsTest : public CdiTest {};

// Configure asks for the count once and then for the capabilities of index 0 up to count - 1. A
// count of zero is a success that is merely logged, while a failed count request makes configure
// fail.
TEST_F(CdiPeripheralsTest, IndicatorConfigureAsksEveryIndicator)
{
    sim().model<cdisim::FpIndicatorNode>("fpindicator")->setCount(3);
    DirectCDI::FrontPanelIndicator leds;
    ASSERT_TRUE(leds.open(-1, O_RDWR));
    // Drops the open line, so the comparison covers configure's requests alone.
    sim().clearTrace();
    ASSERT_TRUE(leds.configure());
    EXPECT_EQ((std::vector<std::string>{
                  "ioctl /dev/vaz/fpindicator FP_INDICATOR_GET_COUNT('M' 0, read, 4) = 0 -> {count=3}",
                  "ioctl /dev/vaz/fpindicator FP_INDICATOR_GET_CAPS('M' 1, read-write, 12) {index=0} = 0 -> {index=0, caps=0, levels=0}",
                  "ioctl /dev/vaz/fpindicator FP_INDICATOR_GET_CAPS('M' 1, read-write, 12) {index=1} = 0 -> {index=1, caps=0, levels=0}",
                  "ioctl /dev/vaz/fpindicator FP_INDICATOR_GET_CAPS('M' 1, read-write, 12) {index=2} = 0 -> {index=2, caps=0, levels=0}",
              }),
              sim().traceLines());
    EXPECT_TRUE(logged(6, "Found [3] indicators"));

    sim().model<cdisim::FpIndicatorNode>("fpindicator")->setCount(0);
    EXPECT_TRUE(leds.configure());
    EXPECT_TRUE(logged(5, "no indicators found"));
    sim().failRequest("fpindicator", Op::Ioctl, FP_INDICATOR_GET_COUNT, EIO);
    EXPECT_FALSE(leds.configure());
}

// With N levels, a luminosity from 0 to 100 is sent as the integer part of luminosity x 0.01 x (N
// - 2), and -1 asks for the top level, N - 1. For 100 levels, 50 gives 0.5 x 98 = 49 and -1 gives
// 99. For the wider power LED the top is 366 whatever the node reports, so 50 gives 0.5 x 365 =
// 182.5, sent as 182. Another model setting or another LED goes back to the reported range.
TEST_F(CdiPeripheralsTest, LedLevelsScaleToTheIndicatorsRange)
{
    struct Case { const char* platform; uint32_t led, levels; bool on; int luminosity; uint32_t sent; };
    const Case cases[] = {
        {"", 22, 256, true, 50, 127},    // 50 x 0.01 x 254
        {"", 22, 256, true, 100, 254},
        {"", 22, 256, true, -1, 255},
        {"", 22, 256, false, 50, 0},
        {"", 22, 256, true, 0, 0},
        {"", 23, 100, true, 1, 0},        // 0.98: the integer part
        {"", 18, 100, true, 50, 49},
        // This maker's Q600 drives the power LED over a wider range.
        {"\"getManufacturer\": \"Corrin\"", 18, 100, true, 50, 182},
        {"\"getManufacturer\": \"Corrin\"", 18, 100, true, -1, 366},
        {"\"getManufacturer\": \"Corrin\", \"getModel\": \"Q610\"", 18, 100, true, -1, 99},
        {"\"getManufacturer\": \"Corrin\"", 22, 100, true, -1, 99},
        {"", 5, 0, true, 50, 0},          // no levels: nothing to scale into
    };
    auto* node = sim().model<cdisim::FpIndicatorNode>("fpindicator");
    DirectCDI::FrontPanelIndicator leds;
    ASSERT_TRUE(leds.open(-1, O_RDWR));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.led) + " " + std::to_string(c.luminosity) + " " + c.platform);
        setPlatform(c.platform);
        node->setCaps(c.led, 2, c.levels);
        // The level counts are read by configure, so it has to run again after each setCaps;
        // otherwise the scaling would use the previous row's range.
        ASSERT_TRUE(leds.configure());
        sim().clearTrace();
        EXPECT_TRUE(leds.setIndicator(c.led, c.on, c.luminosity));
        // The whole trace is compared, which also proves that one call sends exactly one control
        // request with one entry.
        EXPECT_EQ(std::vector<std::string>{"ioctl /dev/vaz/fpindicator FP_INDICATOR_CONTROL('M' 2, write, 8) "
                                           "{count=1, entries=[{index=" + std::to_string(c.led) + ", on=" +
                                           (c.on ? "1" : "0") + ", level=" + std::to_string(c.sent) + "}]} = 0"},
                  sim().traceLines());
    }
}

// A count of 20 makes 0 to 19 the valid indices. Switching on an LED outside them is refused
// before any request reaches the driver, and before configure the table has no entry even for LED
// 18.
TEST_F(CdiPeripheralsTest, LedOutsideTheReportedTableIsRefused)
{
    sim().model<cdisim::FpIndicatorNode>("fpindicator")->setCount(20);
    DirectCDI::FrontPanelIndicator leds;
    ASSERT_TRUE(leds.open(-1, O_RDWR));
    EXPECT_FALSE(leds.setIndicator(18, true, 50));   // not configured yet
    ASSERT_TRUE(leds.configure());
    sim().clearTrace();
    EXPECT_FALSE(leds.setIndicator(22, true, 50));
    EXPECT_TRUE(sim().traceLines().empty());
    EXPECT_TRUE(leds.setIndicator(22, false, 50));   // off needs no level
}

namespace {

// Turns each callback into a word in the waiter, so a test can block until a given number have
// arrived and then compare their order.
class Listener : public DirectCDI::ITempListener
{
public:
    void handleTempExceeded() override { waiter.note("exceeded"); }
    void handleSafeTemp() override { waiter.note("safe"); }
    void handleWarnTemp() override { waiter.note("warn"); }
    void handleShutdownTemp() override { waiter.note("shutdown"); }
    Waiter waiter;
};

} // namespace

// Where the caps offer two sensors, the rows expect the lower bit: 0x0C gives type 0x4. Threshold
// mode needs a driver that answers the limits request, a sensor with threshold bits and a platform
// that does not force the alarm; it subscribes three bits, 0x700 for sensor 0x4. Otherwise the
// mask is the sensor's own bit. An alarm temperature of 0 leaves nothing subscribed, yet open
// still succeeds, as it does when no sensor type is supported.
TEST_F(CdiPeripheralsTest, SensorAndMonitoringModeFollowCapsDriverAndPlatform)
{
    struct Case {
        uint32_t caps;
        bool thresholds;        // the driver answers the limits request
        const char* platform;
        uint32_t type;
        bool thresholdMode;
        uint32_t mask;          // 0: not subscribed
    };
    const Case cases[] = {
        {0x0C, true, "", 0x4, true, 0x700},
        {0x30000, true, "", 0x10000, true, 0x70000000},
        {0x20000, true, "", 0x20000, false, 0x20000},   // no threshold bits: the alarm
        {0x0C, false, "", 0x4, false, 0x4},
        {0x0C, true, "\"forceTempAlarmMonitoring\": true", 0x4, false, 0x4},
        {0x0C, false, "\"getTemperatureSensorAlarmTemp\": 0", 0x4, false, 0},
        {0x80, true, "", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        // Reset comes first because it would undo the settings below, and these must precede open,
        // which is where the sensor reads the caps and picks its mode.
        sim().reset();
        setPlatform(c.platform);
        auto* node = sim().model<cdisim::TemperatureNode>("temperaturesensors");
        node->setCaps(c.caps);
        node->setThresholdSupport(c.thresholds);
        DirectCDI::TempSensor sensor;
        ASSERT_TRUE(sensor.open(-1, O_RDWR));
        EXPECT_EQ(c.type, sensor.getSensorType());
        EXPECT_EQ(c.thresholdMode, sensor.isThresholdMode());
        EXPECT_EQ(c.mask, node->subscription());
        // The alarm temperature is written only in alarm mode with a live subscription, so the
        // other rows have nothing to compare.
        if (c.mask != 0 && !c.thresholdMode) {
            EXPECT_EQ(367u, node->alarmTemperature(c.type));
        }
    }
    // These messages come from different rows, and the log outlives sim().reset(), so they can be
    // checked together after the loop.
    EXPECT_TRUE(logged(1, "No supported temperature sensor types detected! Reported temp sensor caps: [0x80]"));
    EXPECT_TRUE(logged(1, "Invalid alarm temp platform setting, cannot configure alarm temperature!"));
    EXPECT_TRUE(logged(5, "Temperature threshold events supported but this platform forces alarm monitoring"));
    EXPECT_TRUE(logged(2, "Drivers support temperature threshold events but sensor type does not have threshold events"));
}

// Pins the order of requests in alarm mode. The limits are asked for even though the platform
// forces the alarm, and 367K is 94 + 273. Shutdown ends the subscription by subscribing to an
// empty mask, before the node is closed.
TEST_F(CdiPeripheralsTest, SensorOpenSubscribesAsTraced)
{
    setPlatform("\"forceTempAlarmMonitoring\": true");
    sim().model<cdisim::TemperatureNode>("temperaturesensors")->setCaps(0x4);
    {
        DirectCDI::TempSensor sensor;
        ASSERT_TRUE(sensor.open(-1, O_RDWR));
        EXPECT_TRUE(logged(5, "Setting alarm temperature to 367K (94C)"));
        sensor.shutdown();
        EXPECT_TRUE(sensor.close());
    }
    // Compared after the sensor is destroyed, so the single close line also shows that the
    // destructor does not close a second time.
    EXPECT_EQ((std::vector<std::string>{
                  "open /dev/vaz/temperaturesensors O_RDWR = fd",
                  "ioctl /dev/vaz/temperaturesensors TEMPERATURE_SENSORS_GET_CAPS('N' 2, read, 4) = 0 -> {caps=0x4}",
                  "ioctl /dev/vaz/temperaturesensors TEMPERATURE_SENSORS_GET_LIMITS('N' 8, read-write, 16) {sensor=0x4} = 0 -> {sensor=0x4, limits=351/358/363}",
                  "ioctl /dev/vaz/temperaturesensors TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS('N' 0, none, 4) 0x4 = 0",
                  "ioctl /dev/vaz/temperaturesensors TEMPERATURE_SENSORS_SET_ALARM('N' 5, write, 8) {sensor=0x4, temperature=367} = 0",
                  "ioctl /dev/vaz/temperaturesensors TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS('N' 0, none, 4) 0x0 = 0",
                  "close /dev/vaz/temperaturesensors = 0",
              }),
              sim().traceLines());
}

TEST_F(CdiPeripheralsTest, TemperatureEventsArriveThroughTheSelector)
{
    auto* node = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    node->setCaps(0x4);   // threshold bits 0x100 safe, 0x200 warning, 0x400 shutdown
    // Declared before the sensor and so destroyed after it, because the sensor is given only its
    // address.
    Listener listener;
    DirectCDI::TempSensor sensor;
    sensor.setTempListener(&listener);
    ASSERT_TRUE(sensor.open(-1, O_RDWR));
    ASSERT_TRUE(sensor.isThresholdMode());

    // The node's limits for this sensor are 351, 358 and 363: 359 passes the warning limit, 364
    // the shutdown limit, and 333 falls below the safe one. Waiting after each step keeps the
    // events apart, so the order of the notes is certain.
    node->setTemperature(0x4, 359);                // warning
    ASSERT_TRUE(listener.waiter.waitFor(1));
    node->setTemperature(0x4, 364);                // shutdown
    ASSERT_TRUE(listener.waiter.waitFor(2));
    node->setTemperature(0x4, 333);                // safe
    ASSERT_TRUE(listener.waiter.waitFor(3));
    // The alarm bit is not subscribed in threshold mode: only the threshold handler.
    node->raise(0x4 | 0x200, true);
    ASSERT_TRUE(listener.waiter.waitFor(4));
    EXPECT_EQ((std::vector<std::string>{"warn", "shutdown", "safe", "warn"}), listener.waiter.notes());

    uint32_t temperature = 0;
    EXPECT_TRUE(sensor.getTemperature(temperature));
    // The last temperature set was 333; raising event bits by hand did not change the reading.
    EXPECT_EQ(333u, temperature);
    sensor.shutdown();
}

// In alarm mode a raised bit 0x1 must be read as the alarm and not as a safe event, although the
// two share a value.
TEST_F(CdiPeripheralsTest, AlarmEventsCallOnlyTheAlarmHandler)
{
    // Sensor 0x1: its alarm bit is also its safe threshold bit.
    setPlatform("\"forceTempAlarmMonitoring\": true");
    auto* node = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    node->setCaps(0x1);
    Listener listener;
    DirectCDI::TempSensor sensor;
    ASSERT_TRUE(sensor.open(-1, O_RDWR));
    ASSERT_FALSE(sensor.isThresholdMode());

    node->setTemperature(0x1, 370);   // no listener yet
    // Waiting for the log line makes sure the first event has been dealt with before a listener
    // exists; otherwise it could reach the listener and add a second note.
    ASSERT_TRUE(waitForLog(2, "No temperature event listener configured!"));
    sensor.setTempListener(&listener);
    // Dropping below 367 lets the next rise to 368 cross the alarm temperature again. Staying
    // above the safe limit avoids raising the shared bit on the way down.
    node->setTemperature(0x1, 355);   // below the alarm, above the safe limit
    node->setTemperature(0x1, 368);
    ASSERT_TRUE(listener.waiter.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"exceeded"}, listener.waiter.notes());
    sensor.shutdown();
}

TEST_F(CdiPeripheralsTest, PowerModeRoundTrip)
{
    DirectCDI::Power power;
    ASSERT_TRUE(power.open(-1, O_RDWR));
    uint32_t mode = 3;
    EXPECT_TRUE(power.setPowerMode(&mode));
    // Overwritten so that the 3 checked below can only have come back from the device.
    mode = 0;
    EXPECT_TRUE(power.getPowerMode(&mode));
    EXPECT_EQ(3u, mode);
    sim().failRequest("power", Op::Ioctl, 0, EIO);
    EXPECT_FALSE(power.setPowerMode(&mode));
    EXPECT_TRUE(logged(3, "ioctl failed"));
}

// Colons and white space both end a word, and the words are then taken two by two. "Name:two
// words" followed by "Version:2" gives Name, two, words, Version and 2, so the last word has no
// partner and is dropped. Repeated keys are both kept, in their order. A reported size larger than
// the text is accepted at 4096 but refused at 1 << 30, with no pairs returned.
TEST_F(CdiPeripheralsTest, VersionTextSplitsIntoPairs)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case { const char* text; long reported; bool ok; Pairs pairs; };
    const Case cases[] = {
        {"Model:Q600\nVersion:2\n", -1, true, {{"Model", "Q600"}, {"Version", "2"}}},
        {"Model: Q600\r\nModel:Q610", -1, true, {{"Model", "Q600"}, {"Model", "Q610"}}},
        // A value with a blank shifts every following pair.
        {"Name:two words\nVersion:2\n", -1, true, {{"Name", "two"}, {"words", "Version"}}},
        {"Model:Q600\nOdd", -1, true, {{"Model", "Q600"}}},
        // The node ends before the size it reported.
        {"Model:Q600\n", 4096, true, {{"Model", "Q600"}}},
        {"Model:Q600\n", 1 << 30, false, {}},
        {"", -1, true, {}},
    };
    auto* node = sim().model<cdisim::VersionNode>("versioninformation");
    DirectCDI::VersionInfo version;
    ASSERT_TRUE(version.open(-1, O_RDONLY));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        node->setText(c.text);
        node->setReportedSize(c.reported);
        // A fresh map for each row keeps the pairs of earlier rows out of the comparison.
        Tolvane::map<std::string, std::string> properties;
        EXPECT_EQ(c.ok, version.getAllProperties(properties));
        Pairs pairs;
        for (unsigned i = 0; i < properties.size(); ++i)
            pairs.emplace_back(*properties.getKey(i), *properties.get(i));
        EXPECT_EQ(c.pairs, pairs);
    }
    // Sizing is done with lseek before the read, so the two faults stop the call at different
    // steps and leave different messages.
    sim().failRequest("versioninformation", Op::Read, 0, EIO);
    node->setText("Model:Q600\n");
    node->setReportedSize(-1);
    Tolvane::map<std::string, std::string> properties;
    EXPECT_FALSE(version.getAllProperties(properties));
    EXPECT_TRUE(logged(2, "Couldn't read all properties"));
    sim().failRequest("versioninformation", Op::Lseek, 0, EIO);
    EXPECT_FALSE(version.getAllProperties(properties));
    EXPECT_TRUE(logged(1, "sizing versioninformation device"));
}
