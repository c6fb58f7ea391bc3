#pragma once

#include <stdint.h>

#include <string>

#include "DevIcon.h"
#include "kz/Map.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_rvu_upnp {

// Which addresses of a server matched by a policy entry may be used.
enum remoteDeviceAllowedInterfaces : uint32_t {
    kNoInterfaces = 0,       // never used
    kLinkLocalAddress = 1,   // only at 169.254 addresses
    kDHCP = 2,               // only at addresses that are not link-local
    kAllInterfaces = 3,
};

// One discovered server. Two records name the same server when their
// location texts are equal.
struct RvuServer
{
    Tolvane::URI location;   // its device description
    std::string friendlyName;
    std::string udn;
    Tolvane::vector<pavo_upnp::DevIcon> iconList;

    bool sameServer(const RvuServer& other) const { return location.getString() == other.location.getString(); }
};

// One entry of a server's compatible-UI list.
struct RemoteUI
{
    std::string uiID;
    std::string name;
    std::string description;
    std::string protocol;
    Tolvane::URI uri;
};

// Caption parameters by their ClientOverride names ("FontSize", "FontStyle",
// "FontColor", "FontOpacity", "PanelColor", "PanelOpacity", "EdgeColor",
// "EdgeType").
typedef Tolvane::map<std::string, std::string> CCParameters;

// The client's identity as its published media renderer shows it.
struct RvuDeviceInfo
{
    std::string friendlyName;   // prefix of the published friendly names
    std::string manufacturer;
    std::string modelName;
    std::string modelNumber;
    std::string modelDescription;
};

} // namespace pavo_rvu_upnp
