#pragma once

#include "directcdi/Device.h"

#include "kz/Map.h"

namespace DirectCDI {

// The version text of the drivers ("/dev/vaz/versioninformation", opened
// read-only): name and value pairs, one per line.
class VersionInfo : public Device
{
public:
    VersionInfo();
    ~VersionInfo() override;

    // Appends every (name, value) pair in the text's order; names are not
    // merged. False when the text cannot be sized or read; the pairs found
    // before then stay in the map.
    bool getAllProperties(Tolvane::map<std::string, std::string>& properties);
};

} // namespace DirectCDI
