#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_clocksync.h"

namespace DirectCDI {

// The clock sync ("/dev/vaz/clocksync0"): which device audio and video are
// presented against. The demux manager points it at the video decoder, or
// at its clock filter for a timestamped stream.
//
// Threads: any; every request holds the device lock.
class ClockSync : public Device
{
public:
    ClockSync();

    bool subscribeEvents(int mask);
    bool getEvents(int* events);
    bool getValue(ClockValue_cdi* value);
    bool setEventValue(ClockValue_cdi* value);
    // deviceName: the source's node path, as its getDeviceName() gives it.
    bool setSource(const char* deviceName);
};

} // namespace DirectCDI
