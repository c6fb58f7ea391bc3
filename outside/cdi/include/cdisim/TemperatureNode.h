#pragma once

#include "cdisim/NodeModel.h"

#include <map>

namespace cdisim {

// The temperature sensors. Each sensor is named by its capability bit and
// has a reading, a range, three limits (safe, warning, shutdown) and an
// alarm temperature that the caller sets, all in kelvin as the driver
// reports them; a fresh box reads 313 K (40 degrees Celsius). A reading that reaches the alarm
// temperature raises the sensor's alarm event (the sensor bit itself); one
// that rises to the warning or shutdown limit, or falls back to the safe
// limit, raises that threshold event. Events reach the opens that
// subscribed to them and raise POLLPRI there.
class TemperatureNode : public NodeModel
{
public:
    TemperatureNode();

    // The three threshold event bits (safe, warning, shutdown) of a sensor
    // bit; all 0 for a sensor without threshold events.
    static void thresholdBits(uint32_t sensor, uint32_t bits[3]);

    // --- control (each takes the simulator's lock)
    void setCaps(uint32_t caps);
    // Moves a reading, raising the events it crosses.
    void setTemperature(uint32_t sensor, uint32_t value);
    void setLimits(uint32_t safe, uint32_t warning, uint32_t shutdown);
    // Without threshold support the limits request is not known (ENOTTY).
    void setThresholdSupport(bool supported);
    uint32_t alarmTemperature(uint32_t sensor) const;   // 0 until set
    // Events as the driver reports them: raise() and subscription() of
    // NodeModel.

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    struct Sensor {
        uint32_t temperature = 313;
        uint32_t alarm = 0;
    };

    bool knownLocked(uint32_t sensor) const;
    void applyCapsLocked(uint32_t caps);

    uint32_t mCaps;
    std::map<uint32_t, Sensor> mSensors;
    uint32_t mLimits[3];
    bool mThresholds = true;
};

} // namespace cdisim
