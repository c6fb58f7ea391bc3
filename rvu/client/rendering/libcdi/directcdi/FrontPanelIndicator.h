#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_fpindicator.h"

#include <vector>

namespace DirectCDI {

// An indicator (LED) index as the driver numbers them; the input dispatcher
// drives 0, 18, 22 and 23.
using LEDs = uint32_t;

// The box's LEDs ("/dev/vaz/fpindicator").
//
// Threads: configure holds the device lock; setIndicator takes none (one
// request per call) and is meant for one caller, the input dispatcher.
class FrontPanelIndicator : public Device
{
public:
    FrontPanelIndicator();
    ~FrontPanelIndicator() override;

    // Reads the indicators and their luminosity levels.
    bool configure();
    // luminosity in percent of the indicator's range; -1 means full. Off, or
    // a luminosity of 0, sends 0.
    bool setIndicator(LEDs led, bool on, int luminosity);

    uint32_t getIndicatorCount() const { return mCount; }

private:
    uint32_t mCount;
    std::vector<FPIndicatorCaps_cdi> mCaps;   // one per indicator, by index
};

} // namespace DirectCDI
