#pragma once

#include <string>

namespace pavo_kdx {

// The identity under which the daemon publishes its manageable device.
struct UPnPDeviceInfo
{
    std::string friendlyName;
    std::string manufacturer;
    std::string spare;   // left empty; the device does not read it
    std::string modelName;
    std::string modelNumber;
    std::string modelDescription;
};

} // namespace pavo_kdx
