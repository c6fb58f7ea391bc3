#pragma once

namespace DirectCDI {

// Told of the temperature sensor's events; implemented by the rendering
// service. Called on the sensor's "pavodirectcdi::tempsensor" thread.
class ITempListener
{
public:
    virtual void handleTempExceeded() = 0;    // alarm temperature reached
    virtual void handleSafeTemp() = 0;        // back under the safe threshold
    virtual void handleWarnTemp() = 0;        // warning threshold crossed
    virtual void handleShutdownTemp() = 0;    // shutdown threshold crossed
    virtual ~ITempListener() {}
};

} // namespace DirectCDI
