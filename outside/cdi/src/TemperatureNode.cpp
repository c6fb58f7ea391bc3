/*
 * Answers the ioctls of a simulated temperature device and lets a test change what its sensors
 * report. The set methods take the simulator's lock and alter the readings, limits or caps, while
 * ioctl reads the same state without locking, so its caller must already hold the lock. A sensor
 * is named by a single bit, and a request on one is honoured only while that bit is in mCaps.
 * Events arise in setTemperature alone, when a new value crosses the alarm or a limit.
 */
#include "cdisim/TemperatureNode.h"

#include "cdi/cdi_temperature.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>

namespace cdisim {

namespace {

std::string caps(const void* argument)
{
    return namedWordHex("caps", argument);
}

std::string sensorIn(const void* argument)
{
    return namedWordHex("sensor", argument);
}

std::string rangeOut(const void* argument)
{
    const auto* range = static_cast<const TemperatureSensorRange_cdi*>(argument);
    return "{sensor=" + hexValue(range->sensor) + ", low=" + std::to_string(range->low) +
           ", high=" + std::to_string(range->high) + "}";
}

std::string reading(const void* argument)
{
    if (!argument)
        return "null";
    const auto* r = static_cast<const TemperatureSensorReading_cdi*>(argument);
    return "{sensor=" + hexValue(r->sensor) + ", temperature=" + std::to_string(r->temperature) + "}";
}

std::string limitsOut(const void* argument)
{
    const auto* l = static_cast<const TemperatureSensorLimits_cdi*>(argument);
    return "{sensor=" + hexValue(l->sensor) + ", limits=" + std::to_string(l->limits[0]) + "/" +
           std::to_string(l->limits[1]) + "/" + std::to_string(l->limits[2]) + "}";
}

const RequestTable kRequests{
    {TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS, "TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {TEMPERATURE_SENSORS_GET_EVENTS, "TEMPERATURE_SENSORS_GET_EVENTS", nullptr, &showEvents},
    {TEMPERATURE_SENSORS_GET_CAPS, "TEMPERATURE_SENSORS_GET_CAPS", nullptr, &caps},
    {TEMPERATURE_SENSORS_GET_RANGE, "TEMPERATURE_SENSORS_GET_RANGE", &sensorIn, &rangeOut},
    {TEMPERATURE_SENSORS_GET_TEMPERATURE, "TEMPERATURE_SENSORS_GET_TEMPERATURE", &sensorIn, &reading},
    {TEMPERATURE_SENSORS_SET_ALARM, "TEMPERATURE_SENSORS_SET_ALARM", &reading, nullptr},
    {TEMPERATURE_SENSORS_GET_LIMITS, "TEMPERATURE_SENSORS_GET_LIMITS", &sensorIn, &limitsOut},
};

const NodeRegistration kNodes{
    {CDI_NODE_TEMPERATURE, [] { return std::make_shared<TemperatureNode>(); }},
};

} // namespace

// Maps a sensor to its safe, warning and shutdown event bits, in the order of mLimits. Sensor bits
// 0 to 6 get groups four bits apart: sensor 0x4 is k = 2 and yields bits 8, 9 and 10. Sensor
// 0x10000 falls outside that pattern and takes bits 28 to 30. For any other value all three stay
// 0, so no threshold event is raised.
void TemperatureNode::thresholdBits(uint32_t sensor, uint32_t bits[3])
{
    bits[0] = bits[1] = bits[2] = 0;
    for (unsigned k = 0; k <= 6; ++k) {
        if (sensor == (1u << k)) {
            for (unsigned i = 0; i < 3; ++i)
                bits[i] = 1u << (4 * k + i);
            return;
        }
    }
    if (sensor == 0x10000u) {
        for (unsigned i = 0; i < 3; ++i)
            bits[i] = 1u << (28 + i);
    }
}

// Safe again at 78, warning at 85, shutdown at 90 degrees Celsius.
TemperatureNode::TemperatureNode() : mCaps(0), mLimits{351, 358, 363}
{
    applyCapsLocked(0x3);
}

// The sensor must be exactly one bit and present in mCaps. With caps 0x3, sensor 0x2 passes, but
// 0x3 fails because 0x3 & 0x2 is not 0. The zero test is needed since 0 would pass the single-bit
// check.
bool TemperatureNode::knownLocked(uint32_t sensor) const
{
    return sensor != 0 && (sensor & (sensor - 1)) == 0 && (mCaps & sensor) != 0;
}

void TemperatureNode::setCaps(uint32_t caps)
{
    auto guard = lock();
    applyCapsLocked(caps);
}

// Takes no lock, so the constructor can use it too. Indexing the map creates a missing entry and
// leaves an existing one alone. Entries of withdrawn sensors stay behind with their temperature
// and alarm, hidden by knownLocked, and come back unchanged if the bit returns.
void TemperatureNode::applyCapsLocked(uint32_t caps)
{
    mCaps = caps;
    for (unsigned bit = 0; bit < 32; ++bit)
        if (caps & (1u << bit))
            mSensors[1u << bit];
}

// Events fire on the crossing, not on the level, so the old value is saved before it is
// overwritten. With the default limits, going from 350 to 364 raises warning and shutdown
// together, a further rise to 370 raises neither, and falling back to 351 raises safe. An unknown
// sensor is ignored.
void TemperatureNode::setTemperature(uint32_t sensor, uint32_t value)
{
    auto guard = lock();
    if (!knownLocked(sensor))
        return;
    Sensor& s = mSensors[sensor];
    const uint32_t old = s.temperature;
    s.temperature = value;

    uint32_t bits = 0;
    // An alarm of 0 means that none is set. The event bit of an alarm is the sensor's own bit.
    if (s.alarm != 0 && old < s.alarm && value >= s.alarm)
        bits |= sensor;
    uint32_t threshold[3];
    thresholdBits(sensor, threshold);
    if (old > mLimits[0] && value <= mLimits[0])
        bits |= threshold[0];
    if (old < mLimits[1] && value >= mLimits[1])
        bits |= threshold[1];
    if (old < mLimits[2] && value >= mLimits[2])
        bits |= threshold[2];
    raiseEvents(bits);
}

// Raises nothing by itself. The next setTemperature compares both old and new value with the new
// limits, so a sensor already at 355 when the warning limit drops to 350 gives no warning event on
// rising to 356.
void TemperatureNode::setLimits(uint32_t safe, uint32_t warning, uint32_t shutdown)
{
    auto guard = lock();
    mLimits[0] = safe;
    mLimits[1] = warning;
    mLimits[2] = shutdown;
}

void TemperatureNode::setThresholdSupport(bool supported)
{
    auto guard = lock();
    mThresholds = supported;
}

// Uses find so that asking about an unknown sensor does not create an entry. The result 0 stands
// for both no such entry and no alarm set.
uint32_t TemperatureNode::alarmTemperature(uint32_t sensor) const
{
    auto guard = lock();
    const auto it = mSensors.find(sensor);
    return it == mSensors.end() ? 0 : it->second.alarm;
}

int TemperatureNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case TEMPERATURE_SENSORS_GET_EVENTS:
        return giveEvents(file, argument);
    case TEMPERATURE_SENSORS_GET_CAPS:
        return fillRecord<uint32_t>(argument, mCaps);
    case TEMPERATURE_SENSORS_GET_RANGE: {
        if (!argument)
            return -EFAULT;
        auto* range = static_cast<TemperatureSensorRange_cdi*>(argument);
        if (!knownLocked(range->sensor))
            return -EINVAL;
        range->low = 273;    // 0 to 125 degrees Celsius
        range->high = 398;
        return 0;
    }
    case TEMPERATURE_SENSORS_GET_TEMPERATURE: {
        if (!argument)
            return -EFAULT;
        auto* r = static_cast<TemperatureSensorReading_cdi*>(argument);
        // The reading is cleared on failure, so a caller that ignores the error sees 0 and not its
        // own old memory.
        if (!knownLocked(r->sensor)) {
            r->temperature = 0;
            return -EINVAL;
        }
        r->temperature = mSensors[r->sensor].temperature;
        return 0;
    }
    case TEMPERATURE_SENSORS_SET_ALARM: {
        if (!argument)
            return -EFAULT;
        const auto* alarm = static_cast<const TemperatureSensorAlarm_cdi*>(argument);
        if (!knownLocked(alarm->sensor))
            return -EINVAL;
        mSensors[alarm->sensor].alarm = alarm->temperature;
        return 0;
    }
    case TEMPERATURE_SENSORS_GET_LIMITS: {
        // Without threshold support the request answers like an unknown one, even before the
        // argument is checked.
        if (!mThresholds)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        auto* limits = static_cast<TemperatureSensorLimits_cdi*>(argument);
        if (!knownLocked(limits->sensor))
            return -EINVAL;
        for (int i = 0; i < 3; ++i)
            limits->limits[i] = mLimits[i];
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
