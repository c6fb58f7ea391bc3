#pragma once

namespace pavo_rendering {

// What a key-input device tells its reader besides keys: an RF remote calls
// it when a vendor frame has arrived, on the device's own thread.
class IKeyInputListener
{
public:
    virtual ~IKeyInputListener() {}
    virtual void notifyVendorData() = 0;
};

} // namespace pavo_rendering
