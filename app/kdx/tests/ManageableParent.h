#pragma once

#include "LocalDevice.h"
#include "TypeID.h"

namespace kdx_test {

// The root device the daemon's services hang off, unpublished: it gives
// them their device type, URLs and UDN and nothing else.
class ManageableParent : public pavo_upnp::RootDevice
{
public:
    ManageableParent()
    {
        setDevTypeID(new pavo_upnp::TypeID("ManageableDevice", "schemas-upnp-org", 1, true));
        makeURLs();
        makeUDN();
    }
};

} // namespace kdx_test
