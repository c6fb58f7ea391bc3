#pragma once

#include "cdisim/NodeModel.h"

#include <vector>

namespace cdisim {

// The infrared blaster: keeps the IR format it was configured with.
class IrBlasterNode : public NodeModel
{
public:
    // --- control (each takes the simulator's lock)
    // The ten words, the two pulse words and the three last words of every
    // configuration given, in order.
    std::vector<std::vector<uint32_t>> configurations() const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    std::vector<std::vector<uint32_t>> mConfigurations;
};

} // namespace cdisim
