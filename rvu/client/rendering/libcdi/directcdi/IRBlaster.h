#pragma once

#include "directcdi/Device.h"

// The infrared blaster ("/dev/vaz/irblaster"), opened only for the length
// of one remote-programming exchange.
class IRBlaster : public DirectCDI::Device
{
public:
    // The IR formats the blaster is set up for; there is one.
    enum IRDeviceType { IRDevice };

    IRBlaster();
    ~IRBlaster() override;

    bool configure(IRDeviceType device);
};
