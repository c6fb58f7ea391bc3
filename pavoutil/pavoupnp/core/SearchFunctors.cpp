/*
 * Decides which registrations hear of a device or service, and whether a USN belongs to a device
 * tree. Both functors are applied to a tree one node at a time, and MatchUDN keeps its result
 * across the nodes.
 */
#include "SearchFunctors.h"

#include "IDevice.h"
#include "IService.h"
#include "ISearchListener.h"
#include "RemoteDevice.h"
#include "RemoteService.h"

namespace pavo_upnp {

void SendSearch::operator()(IDevice* device)
{
    RemoteDevice* remote = static_cast<RemoteDevice*>(device);
    for (unsigned int i = 0; i < mRegistrations.size(); ++i) {
        // Copied, since the listener may erase this registration during the call.
        const SearchCache registration = mRegistrations[i];
        // A listener registered for both "ssdp:all" and this UDN is told twice.
        if (registration.target == "ssdp:all" || registration.target == device->getDevTypeIDString() ||
            registration.target == device->getUDN() ||
            (registration.target == "upnp:rootdevice" && device->getIsRoot())) {
            if (mOnline)
                registration.listener->notifyDevice(remote);
            else
                registration.listener->notifyDeviceOffline(remote);
        }
    }
}

void SendSearch::operator()(IService* service)
{
    RemoteService* remote = static_cast<RemoteService*>(service);
    const std::string type = service->getServiceTypeIDString();
    for (unsigned int i = 0; i < mRegistrations.size(); ++i) {
        const SearchCache registration = mRegistrations[i];
        if (registration.target == "ssdp:all" || registration.target == type) {
            if (mOnline)
                registration.listener->notifyService(remote);
            else
                registration.listener->notifyServiceOffline(remote);
            return;
        }
    }
}

void MatchUDN::operator()(IDevice* device)
{
    const std::string& udn = device->getUDN();
    // An empty UDN would be found in any text, so it must not count.
    if (!udn.empty() && mText.find(udn) != std::string::npos)
        mMatched = true;
}

} // namespace pavo_upnp
