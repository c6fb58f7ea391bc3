/*
 * Checks the board's temperature sensor node and its video cable detection on a simulated chip.
 * For temperatures, a test sets the monitor words, steps the clock 1000 ms so that a measurement
 * takes them in, and reads the value by ioctl. For cables, a line level or a command written under
 * /proc moves the state between None, Composite and Component, and the tests compare the events
 * the core received with the state shown as JSON. A condition meant for start-up has to be set
 * before start().
 */
#include "OemBox.h"

#include "cdi/cdi_temperature.h"

using namespace oem_test;

namespace {

class TempSensorsDac : public OemBox
{
protected:
    // Monitor words that make `code`: (w1 - w2) / ((w2 - w3) / 10000).
    static void monitorCode(uint32_t code)
    {
        // With these words the divisor is (10000 - 0) / 10000 = 1 and the difference is `code`, so
        // the quotient is the code itself.
        kmodhost::chip::setMonitorWords(0, {0, code + 10000, 10000, 0});
    }

    static long temperature(kmodhost::UserFile& node, uint32_t key, uint32_t& value)
    {
        // The 0xDEAD filler shows whether the driver wrote the field, which matters for refused
        // keys that must read 0.
        TemperatureSensorReading_cdi reading{key, 0xDEAD};
        const long r = node.ioctl(TEMPERATURE_SENSORS_GET_TEMPERATURE, reinterpret_cast<unsigned long>(&reading));
        value = reading.temperature;
        return r;
    }

    static std::string dacState()
    {
        std::string out;
        EXPECT_TRUE(kmodhost::readFile("/proc/tremon/cdi/dacdetect/json", 4096, out));
        return out;
    }
};

TEST_F(TempSensorsDac, CodesConvertThroughTheCalibration)
{
    start();
    auto node = openNode("/dev/vaz/temperaturesensors");
    ASSERT_TRUE(node);
    // The codes sit on both sides of a rounding step: 1429 still gives 0 and 1430 gives 1, 10564
    // gives 42 and 10565 gives 43. Codes below 1350 stay at 0 and those above 180360 stay at 125,
    // the ends of the reported range.
    const struct {
        uint32_t code;
        uint32_t celsius;
    } cases[] = {{1000, 0}, {1349, 0}, {1350, 0}, {1429, 0}, {1430, 1}, {10127, 42}, {10564, 42},
                 {10565, 43}, {180359, 124}, {180360, 125}, {200000, 125}};
    for (const auto& c : cases) {
        monitorCode(c.code);
        advance(1000);   // one measurement
        uint32_t value = 0;
        EXPECT_EQ(0, temperature(*node, 2, value)) << c.code;
        EXPECT_EQ(c.celsius, value) << c.code;
    }
    EXPECT_TRUE(kmodhost::chip::monitorRunning(0));
}

TEST_F(TempSensorsDac, MonitorWithoutScaleKeepsTheLastReading)
{
    start();
    auto node = openNode("/dev/vaz/temperaturesensors");
    ASSERT_TRUE(node);
    monitorCode(10127);
    advance(1000);
    // 4000 / 10000 is 0 in integer arithmetic, which would be a division by zero. The measurement
    // is dropped with a log line and the earlier 42 stays.
    kmodhost::chip::setMonitorWords(0, {0, 5000, 4000, 0});   // (w2 - w3) / 10000 is 0
    advance(1000);
    uint32_t value = 0;
    EXPECT_EQ(0, temperature(*node, 2, value));
    EXPECT_EQ(42u, value);
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("gave no scale"));
}

TEST_F(TempSensorsDac, SensorKeysRangesAndLimits)
{
    start();
    auto node = openNode("/dev/vaz/temperaturesensors");
    ASSERT_TRUE(node);
    uint32_t caps = 0;
    EXPECT_EQ(0, node->ioctl(TEMPERATURE_SENSORS_GET_CAPS, reinterpret_cast<unsigned long>(&caps)));
    // 3 sets bits 0 and 1, so the valid keys are 1 and 2.
    EXPECT_EQ(3u, caps);
    monitorCode(10127);
    advance(1000);

    // Every advertised key answers (bit 0 reads the board's one monitor);
    // any other is refused with a zero reading.
    const struct {
        // Key 5 contains the valid bit 0 but also bit 2, and is refused: the key must match as a
        // whole, not merely overlap the advertised bits.
        uint32_t key;
        long result;
        uint32_t value;
    } readings[] = {{2, 0, 42}, {1, 0, 42}, {5, -EINVAL, 0}, {4, -EINVAL, 0}};
    for (const auto& c : readings) {
        uint32_t value = 0;
        EXPECT_EQ(c.result, temperature(*node, c.key, value)) << c.key;
        EXPECT_EQ(c.value, value) << c.key;
    }

    TemperatureSensorRange_cdi range{2, 9, 9};
    EXPECT_EQ(0, node->ioctl(TEMPERATURE_SENSORS_GET_RANGE, reinterpret_cast<unsigned long>(&range)));
    EXPECT_EQ(0u, range.low);
    EXPECT_EQ(125u, range.high);
    // The 9s must be overwritten with zeros even though the request fails.
    range = {5, 9, 9};
    EXPECT_EQ(-EINVAL, node->ioctl(TEMPERATURE_SENSORS_GET_RANGE, reinterpret_cast<unsigned long>(&range)));
    EXPECT_EQ(0u, range.low);
    EXPECT_EQ(0u, range.high);

    for (uint32_t key : {2u, 1u}) {
        TemperatureSensorLimits_cdi limits{key, {0, 0, 0}};
        EXPECT_EQ(0, node->ioctl(TEMPERATURE_SENSORS_GET_LIMITS, reinterpret_cast<unsigned long>(&limits)));
        EXPECT_EQ(78u, limits.limits[0]);
        EXPECT_EQ(85u, limits.limits[1]);
        EXPECT_EQ(90u, limits.limits[2]);
    }
    TemperatureSensorLimits_cdi limits{8, {0, 0, 0}};
    EXPECT_EQ(-EINVAL, node->ioctl(TEMPERATURE_SENSORS_GET_LIMITS, reinterpret_cast<unsigned long>(&limits)));
}

TEST_F(TempSensorsDac, PendingCableIsToldAtRegistration)
{
    // A component cable (the line low) is read at start-up, before the core
    // listens: it leaves the start state composite, then enters component.
    kmodhost::chip::setLineLevel(kAon, kVideoDetectPin, 0);
    start();
    // Event 1 is composite leaving and 2 is component arriving; the core gets both although they
    // arose before it listened.
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), dacEvents());
    EXPECT_NE(std::string::npos, dacState().find("Component"));
    const auto* ops = static_cast<const dacdetect_ops*>(tremon_core_implementor(CDI_CLASS_DACDETECT));
    ASSERT_NE(nullptr, ops);
    uint32_t state = 0;
    EXPECT_EQ(0, ops->get_status(&state));
    EXPECT_EQ(2u, state);
}

TEST_F(TempSensorsDac, ProcCommandsMoveTheState)
{
    start();
    // Drops what start-up reported, so the first step sees only its own event.
    tremon_core_clear_dac_events();
    // The steps run in order and each starts from the state the previous one left. Toggle swaps
    // the two cables, reporting the removal before the arrival, but does nothing in None.
    // Repeating a state raises no event. Leading blanks and further words are ignored, yet the
    // first word must match in full, so "component_inside" does nothing.
    const struct {
        const char* command;
        std::vector<uint32_t> events;
        const char* state;
    } steps[] = {
        {"composite_out\n", {1}, "None"},
        {"toggle", {}, "None"},
        {"component_out", {}, "None"},
        {"composite_in\n", {0}, "Composite"},
        {"composite_in", {}, "Composite"},
        {"  toggle  now\n", {1, 2}, "Component"},
        {"toggle\n", {3, 0}, "Composite"},
        {"composite_out", {1}, "None"},
        {"component_in", {2}, "Component"},
        {"component_out", {3}, "None"},
        {"", {}, "None"},
        {"reboot", {}, "None"},
        {"component_inside", {}, "None"},
    };
    for (const auto& s : steps) {
        tremon_core_clear_dac_events();
        kmodhost::writeFile("/proc/tremon/cdi/dacdetect/command", s.command);
        EXPECT_EQ(s.events, dacEvents()) << s.command;
        // The quotes make the search match a whole JSON string rather than part of a longer word.
        EXPECT_NE(std::string::npos, dacState().find(std::string("\"") + s.state + "\"")) << s.command << dacState();
    }
    std::string usage;
    // Reading the command file returns usage text instead of the last command.
    EXPECT_TRUE(kmodhost::readFile("/proc/tremon/cdi/dacdetect/command", 4096, usage));
    EXPECT_NE(std::string::npos, usage.find("echo component_out > command"));
}

} // namespace
