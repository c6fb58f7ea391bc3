#pragma once

#include "directcdi/Device.h"
#include "directcdi/backend/OutputTypes.h"

namespace DirectCDI {

// The HD DAC ("/dev/vaz/avoutput0/hddac0") for component video.
//
// Threads: any; requests hold the device lock.
class HDDAC : public Device
{
public:
    HDDAC();
    ~HDDAC() override;

    bool initialize(pavo_rendering::VideoResolution resolution);
    // 480i, 480p, 720p, 1080i and 1080p; anything else (2160p included) is
    // refused without a request.
    bool setResolution(pavo_rendering::VideoResolution resolution);
};

} // namespace DirectCDI
