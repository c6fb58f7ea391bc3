#pragma once

#include "directcdi/Device.h"

namespace DirectCDI {

// The A/V mixer ("/dev/vaz/avoutput0/avmixer0"); initialising it reads one
// byte of the driver's, kept but not interpreted.
//
// Threads: any; requests hold the device lock.
class AVMixer : public Device
{
public:
    AVMixer();
    ~AVMixer() override;

    bool initialize();
    uint8_t getState() const { return mState; }

private:
    uint8_t mState;
};

} // namespace DirectCDI
