#pragma once

#include "directcdi/Device.h"

namespace DirectCDI {

// Physically contiguous memory ("/dev/vaz/contiguousmemory<n>"). Only the
// node for now: the peripherals manager opens and closes it.
class ContigMem : public Device
{
public:
    ContigMem();
    ~ContigMem() override;
};

} // namespace DirectCDI
