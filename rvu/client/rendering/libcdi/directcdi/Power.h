#pragma once

#include "directcdi/Device.h"

namespace DirectCDI {

// The power device ("/dev/vaz/power") of the low-power set; the mode is a
// value the rendering service passes through.
class Power : public Device
{
public:
    Power();
    ~Power() override;

    bool setPowerMode(uint32_t* mode);
    bool getPowerMode(uint32_t* mode);
};

} // namespace DirectCDI
