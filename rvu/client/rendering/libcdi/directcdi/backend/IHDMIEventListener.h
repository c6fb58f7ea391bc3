#pragma once

#include "directcdi/backend/OutputTypes.h"

namespace DirectCDI {

// Told of the HDMI sink coming and going, and asked which resolution and
// frame rate the output should take when a sink arrives. Called on the HDMI
// device's "pavodirectcdi::dvihdmi" thread (the two questions also on the
// thread that initialises the device).
class IHDMIEventListener
{
public:
    virtual void handleHDMIConnect() = 0;
    virtual void handleHDMIDisconnect() = 0;
    virtual pavo_rendering::VideoResolution handleGetResolution() = 0;
    virtual pavo_rendering::VideoFrameRate handleGetFrameRate() = 0;
    virtual ~IHDMIEventListener() {}
};

} // namespace DirectCDI
