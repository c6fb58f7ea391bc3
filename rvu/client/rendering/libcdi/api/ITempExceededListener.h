#pragma once

namespace pavo_rendering {

// Told when the box gets too hot or cools down again; called on the
// temperature sensor's thread.
class ITempExceededListener
{
public:
    virtual void handleTempExceeded() = 0;    // alarm temperature reached
    virtual void handleSafeTemp() = 0;
    virtual void handleWarnTemp() = 0;
    virtual void handleShutdownTemp() = 0;
    virtual ~ITempExceededListener() {}
};

} // namespace pavo_rendering
