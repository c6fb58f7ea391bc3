/*
 * Builds the SSDP messages and decides which names a device or service announces or answers with.
 * The entry functions pair a target with its USN, and the make functions put such a pair into a
 * NOTIFY or a search answer. Announcements carry the target as NT, answers as ST. Nothing is sent
 * here; the caller gets the finished message and chooses socket, address and timing.
 */
#include "SsdpMessages.h"

#include <cstdio>

#include "Controller.h"
#include "IDevice.h"
#include "IService.h"
#include "TypeID.h"
#include "UpnpProtocol.h"

namespace pavo_upnp {

namespace {

// The fields every announcement and answer starts with, after HOST for an
// announcement.
void addBaseFields(pavo_http::WebHeaderBase& header)
{
    header.addDateField();
    header.addField("Cache-Control", kSsdpCacheControl);
    header.addField("Ext", "");
    header.addField("Server", Controller::getInstance()->getServerString());
}

Tolvane::SmartPtr<pavo_http::WebRequest> makeNotify()
{
    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(kSsdpUrl, "NOTIFY", "HTTP/1.1"));
    // SSDP requests are addressed to "*" and not to a resource, so the request line must not show
    // a path from the URL.
    request->setPath("*");
    addBaseFields(*request);
    return request;
}

} // namespace

// Gives three entries for a root device and two for any other. The senders pick their failure
// texts by this order and count, so a change here must be made there too.
std::vector<SsdpEntry> deviceEntries(IDevice* device)
{
    std::vector<SsdpEntry> entries;
    const std::string& udn = device->getUDN();
    // For the UDN uuid:X the root entry has the USN uuid:X::upnp:rootdevice, while the UDN entry
    // uses uuid:X for both parts.
    if (device->getIsRoot())
        entries.push_back({kSsdpRootDevice, udn + "::" + kSsdpRootDevice});
    entries.push_back({udn, udn});
    entries.push_back({device->getDevTypeIDString(), device->getUSN()});
    return entries;
}

SsdpEntry serviceEntry(IService* service)
{
    const std::string type = service->getServiceTypeIDString();
    const std::string parentUdn = service->getParentDev() ? service->getParentDev()->getUDN() : "";
    return {type, parentUdn + "::" + type};
}

std::vector<SsdpEntry> deviceAnswers(IDevice* device, const std::string& searchTarget)
{
    std::vector<SsdpEntry> answers;
    const bool all = searchTarget == kSsdpAll;
    const std::string& udn = device->getUDN();
    // The tests are independent: ssdp:all brings every answer that applies, whereas a search for
    // upnp:rootdevice or for a UDN is meant for just one of them.
    if (device->getIsRoot() && (all || searchTarget == kSsdpRootDevice))
        answers.push_back({kSsdpRootDevice, udn + "::" + kSsdpRootDevice});
    if (all || searchTarget == udn)
        answers.push_back({udn, udn});
    const TypeID* type = device->getDevTypeID();
    // A device without a type id matches no specific type.
    if (all || (type && type->isCompatibleWith(searchTarget)))
        answers.push_back({searchTarget, device->getUSN()});
    return answers;
}

bool serviceAnswer(IService* service, const std::string& searchTarget, SsdpEntry& answer)
{
    SsdpEntry entry = serviceEntry(service);
    // On a mismatch the caller's answer is left untouched.
    if (searchTarget != kSsdpAll && searchTarget != entry.target)
        return false;
    answer = entry;
    return true;
}

std::string locationFor(IDevice* device, const Tolvane::Socket::Address& address, int port)
{
    IDevice* root = device->getRootDevice();
    // The path comes from the root device, since embedded devices are described in the root's
    // document. Without a root it is just "/".
    const std::string path = root ? root->getDescriptionURL().getPath() : "/";
    char authority[64];
    snprintf(authority, sizeof(authority), "%s:%d", address.toString().c_str(), port);
    return std::string("http://") + authority + path;
}

Tolvane::SmartPtr<pavo_http::WebRequest> makeAlive(const SsdpEntry& entry, const std::string& location,
                                                   const IDevice* ids)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> request = makeNotify();
    request->addField("LOCATION", location);
    request->addField("NT", entry.target);
    request->addField("NTS", kSsdpAlive);
    request->addField("USN", entry.usn);
    if (ids) {
        request->addFieldUnsigned("CONFIGID.UPNP.ORG", ids->getConfigId());
        request->addFieldUnsigned("BOOTID.UPNP.ORG", ids->getBootId());
    }
    return request;
}

Tolvane::SmartPtr<pavo_http::WebRequest> makeByebye(const SsdpEntry& entry)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> request = makeNotify();
    request->addField("NT", entry.target);
    request->addField("NTS", kSsdpByebye);
    request->addField("USN", entry.usn);
    return request;
}

// A search carries none of the date, cache and server fields that announcements and answers share.
Tolvane::SmartPtr<pavo_http::WebRequest> makeSearch(const std::string& target, unsigned int mx)
{
    Tolvane::SmartPtr<pavo_http::WebRequest> request(
        new pavo_http::WebRequest(kSsdpUrl, "M-SEARCH", "HTTP/1.1"));
    request->setPath("*");
    // The quotes belong to the value and must go out with it.
    request->addField("MAN", "\"ssdp:discover\"");
    request->addField("ST", target);
    request->addFieldUnsigned("MX", mx);
    return request;
}

Tolvane::SmartPtr<pavo_http::WebResponse> makeAnswer(const SsdpEntry& entry, const std::string& location)
{
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse(200));
    addBaseFields(*response);
    response->addField("LOCATION", location);
    response->addField("ST", entry.target);
    response->addField("USN", entry.usn);
    return response;
}

} // namespace pavo_upnp
