#pragma once

#include <string>

#include "ISearchListener.h"
#include "RemoteDevice.h"
#include "RemoteService.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/URI.h"
#include "kz/Vector.h"

namespace pavo_upnp {

// Turns the controller's discovery into calls that wait a given number of
// seconds and return what was found: the devices or services of a type
// that answer a multicast search, or the device whose description lies at a
// known location. One object accumulates everything reported to it over
// its life; make one per search.
//
// Threads: the search calls block the caller, which must not be the stack's
// thread; the controller calls the listener operations on its thread. The
// controller may be shut down while a search waits: the search then ends
// at its time with what it had found.
class RemoteBlockingSearch : public ISearchListener
{
public:
    RemoteBlockingSearch();
    ~RemoteBlockingSearch() override;

    // Downloads the description at the location and returns as soon as its
    // root device is reported (of the type given), or after the seconds.
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> findRemoteDevice(const Tolvane::URI& location,
                                                                    const std::string& type,
                                                                    unsigned int seconds);
    // Searches with MX = seconds and returns after the seconds and 100 ms.
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> deviceSearch(const std::string& type, unsigned int seconds);
    Tolvane::vector<Tolvane::SmartPtr<RemoteService>> serviceSearch(const std::string& type, unsigned int seconds);

    void notifyDevice(RemoteDevice* device) override;
    void notifyService(RemoteService* service) override;
    void notifyDeviceOffline(RemoteDevice* device) override;
    void notifyServiceOffline(RemoteService* service) override;

private:
    RemoteBlockingSearch(const RemoteBlockingSearch&) = delete;
    RemoteBlockingSearch& operator=(const RemoteBlockingSearch&) = delete;

    Tolvane::vector<Tolvane::SmartPtr<RemoteService>> mServices;   // references held
    Tolvane::vector<Tolvane::SmartPtr<RemoteDevice>> mDevices;     // references held
    Tolvane::URI mTarget;   // set only during findRemoteDevice
    bool mTargetFound;
    Tolvane::Mutex mLock;
    Tolvane::Condition mFound;
};

} // namespace pavo_upnp
