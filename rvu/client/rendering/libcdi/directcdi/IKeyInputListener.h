#pragma once

namespace pavo_rendering {

// What a key-input device tells its reader besides keys: an RF4CE vendor
// frame came and went (the frame itself went to the remote-control
// library). Called on the device's own thread.
class IKeyInputListener
{
public:
    virtual ~IKeyInputListener() {}
    virtual void notifyVendorData() = 0;
};

} // namespace pavo_rendering
