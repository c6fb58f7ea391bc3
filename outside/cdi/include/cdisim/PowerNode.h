#pragma once

#include "cdisim/NodeModel.h"

#include <map>
#include <vector>

namespace cdisim {

// The power device: the power mode the caller sets, and the board's
// property texts ("CoreVoltage", "InitialVoltageAdjust",
// "TrackingVoltageAdjust"; an unknown name gives an empty text).
class PowerNode : public NodeModel
{
public:
    PowerNode();

    // --- control (each takes the simulator's lock)
    uint32_t mode() const;
    std::vector<uint32_t> modeHistory() const;   // every mode set, in order
    void setProperty(const std::string& name, const std::string& value);

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    uint32_t mMode = 0;
    std::vector<uint32_t> mModes;
    std::map<std::string, std::string> mProperties;   // values stay put: callers keep pointers
    const std::string mEmpty;
};

} // namespace cdisim
