#pragma once

#include <string>
#include <vector>

#include "WebRequest.h"
#include "WebResponse.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"

namespace pavo_upnp {

class IDevice;
class IService;

// What one SSDP message names: the NT of an announcement (or the ST of a
// search answer) and the USN that goes with it.
struct SsdpEntry
{
    std::string target;
    std::string usn;
};

// The announcements of a device, in the order they go out: upnp:rootdevice
// (root devices only), the UDN, the device type.
std::vector<SsdpEntry> deviceEntries(IDevice* device);
SsdpEntry serviceEntry(IService* service);

// The answers a device gives to a search target, each with the ST it sends
// back: the root answer, the UDN answer, and the type answer for a
// compatible type of at least the searched version (which echoes the search
// target).
std::vector<SsdpEntry> deviceAnswers(IDevice* device, const std::string& searchTarget);
// A service answers ssdp:all and its exact type.
bool serviceAnswer(IService* service, const std::string& searchTarget, SsdpEntry& answer);

// The device's description URL as seen from this endpoint address and the
// controller's HTTP port, e.g. http://192.168.1.10:63444/upnp/xml/devices/X1.xml.
std::string locationFor(IDevice* device, const Tolvane::Socket::Address& address, int port);

// Messages with the fields in wire order. `ids` gives the boot and
// configuration ids of a device announcement; a service's carries none.
Tolvane::SmartPtr<pavo_http::WebRequest> makeAlive(const SsdpEntry& entry, const std::string& location,
                                                   const IDevice* ids);
Tolvane::SmartPtr<pavo_http::WebRequest> makeByebye(const SsdpEntry& entry);
Tolvane::SmartPtr<pavo_http::WebRequest> makeSearch(const std::string& target, unsigned int mx);
Tolvane::SmartPtr<pavo_http::WebResponse> makeAnswer(const SsdpEntry& entry, const std::string& location);

} // namespace pavo_upnp
