#pragma once

#include "directcdi/Device.h"
#include "directcdi/backend/OutputTypes.h"

namespace DirectCDI {

// The composite video encoder ("/dev/vaz/avoutput0/denc0"). Remembers
// whether closed captions were last switched on, so that a change of TV
// standard, which reopens the node, keeps them.
//
// Threads: any; requests hold the device lock.
class DENC : public Device
{
public:
    DENC();
    ~DENC() override;

    bool initialize();
    bool setCvbsStandard(pavo_rendering::AnalogStandard standard);
    bool setAnalogStandard(pavo_rendering::AnalogStandard standard);
    bool enableVBICC(bool on);
    bool isVBICCEnabled() const { return mClosedCaptions; }

private:
    bool signalSetup();
    bool outputSetup();

    bool mClosedCaptions;
};

} // namespace DirectCDI
