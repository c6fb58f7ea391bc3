#pragma once

#include "cdi/cdi_clocksync.h"
#include "cdisim/NodeModel.h"

#include <string>

namespace cdisim {

// The clock sync "/dev/vaz/clocksync0": it remembers the device it takes
// its clock from and the event value it was given. While its source is a
// demux clock filter its clock reads the 90 kHz base of the last program
// clock reference the filter passed; otherwise it reads 0.
class ClockSyncNode : public NodeModel
{
public:
    // --- control (each takes the simulator's lock)
    std::string source() const;          // "" until set
    ClockValue_cdi eventValue() const;

    // --- routing, with the simulator's lock held: a clock filter passes on
    // the PCR base of a packet on its PID.
    void takePcrLocked(const std::string& filterNode, uint64_t base);

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    std::string mSource;
    ClockValue_cdi mEventValue{};
    uint64_t mPcr = 0;
    bool mHasPcr = false;   // since the source was set
};

} // namespace cdisim
