#pragma once

#include "cdi/cdi_clocksync.h"
#include "cdisim/NodeModel.h"

#include <string>

namespace cdisim {

// The clock sync "/dev/vaz/clocksync0": it remembers the device it takes
// its clock from and the event value it was given. Its clock reads 0: no
// model derives a system clock yet.
class ClockSyncNode : public NodeModel
{
public:
    // --- control (each takes the simulator's lock)
    std::string source() const;          // "" until set
    ClockValue_cdi eventValue() const;
    void raise(uint32_t bits);

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    std::string mSource;
    ClockValue_cdi mEventValue{};
};

} // namespace cdisim
