#pragma once

namespace pavo_upnp {

class RemoteDevice;
class RemoteService;

// Told of remote devices and services that match a search registration
// (Controller::registerSearch) as they appear, answer again, or go away.
// Called on the stack's selector thread; a listener that blocks holds up
// all of the stack's network work.
class ISearchListener
{
public:
    virtual void notifyDevice(RemoteDevice* device) = 0;
    virtual void notifyService(RemoteService* service) = 0;
    virtual void notifyDeviceOffline(RemoteDevice* device) = 0;
    virtual void notifyServiceOffline(RemoteService* service) = 0;
    virtual ~ISearchListener() {}
};

} // namespace pavo_upnp
