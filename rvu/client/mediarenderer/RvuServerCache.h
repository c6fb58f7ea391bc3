#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RemoteDevice.h"
#include "RemoteService.h"
#include "kz/Map.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"
#include "mediarenderer/IServerListListener.h"
#include "mediarenderer/RvuRecords.h"

namespace pavo_rvu_upnp {

typedef Tolvane::vector<Tolvane::SmartPtr<pavo_upnp::RemoteDevice>> RemoteDeviceList;
typedef Tolvane::map<std::string, remoteDeviceAllowedInterfaces> InterfacePolicy;

// The RVU servers known to the control: the address policy that keeps
// servers to the allowed networks, the removal of one server seen at two
// addresses, the cache fed by background discovery or replaced by a
// blocking search, the records handed to callers and the listeners told
// when discovery changes the cache.
//
// Threads: every operation takes the lock handed in (the control's
// recursive mutex); listeners hear of additions with it held, so they may
// call back in on the same thread, and of removals after it is released.
// A listener removed is not told again, and its removal returns only once no
// other thread is telling it, so its owner may free it.
class RvuServerCache
{
public:
    static constexpr const char* kSearchTarget = "urn:rvualliance-org:device:RVUServer:1";
    static constexpr const char* kLinkLocalMarker = "169.254";
    static constexpr const char* kVendorDomain = "schemas-vexacom-com";
    static constexpr const char* kUPnPDomain = "schemas-upnp-org";

    explicit RvuServerCache(Tolvane::Mutex& lock);
    ~RvuServerCache();

    void setPolicy(const InterfacePolicy& policy);

    // True when the policy forbids the device at its description address.
    bool isBlacklisted(pavo_upnp::RemoteDevice* device) const;
    // Drops forbidden devices, then duplicates.
    void filterDevices(RemoteDeviceList& list) const;
    // Of two entries with one UDN the link-local one stays; of two
    // link-local ones the later, of two others the earlier.
    static void filterDuplicates(RemoteDeviceList& list);

    // The server's ClientOverride service, in whichever of the two domains
    // it offers one (the vendor domain first); null when it has none.
    static pavo_upnp::RemoteService* findClientOverride(pavo_upnp::RemoteDevice* device);
    // Appends the device's record when it has a ClientOverride service;
    // servers without one are kept but never offered to callers.
    static bool makeServerRecord(pavo_upnp::RemoteDevice* device, Tolvane::vector<RvuServer>& result);

    // A blocking search's answer replaces the cache; listeners are not told.
    Tolvane::vector<RvuServer> replace(const RemoteDeviceList& found);
    Tolvane::vector<RvuServer> getRvuServers();
    void clear();
    unsigned size();
    // The cached device at the record's location, with a reference; null when none.
    Tolvane::SmartPtr<pavo_upnp::RemoteDevice> findByLocation(const Tolvane::URI& location);

    // Background discovery.
    void notifyDevice(pavo_upnp::RemoteDevice* device);
    void notifyDeviceOffline(pavo_upnp::RemoteDevice* device);
    void removeFromCache(const RvuServer* server);

    void addServerListListener(IServerListListener* listener);
    // (sync) Waits for a call of the listener under way on another thread;
    // from inside that call it cannot and returns at once. Not with the
    // control's lock held: the call may read the cache.
    void removeServerListListener(IServerListListener* listener);
    // For tests: runs on a removing thread about to wait for a call under way.
    void setRemovalWaitHook(std::function<void()> hook);

    static bool isLinkLocal(const Tolvane::URI& url);

private:
    RvuServerCache(const RvuServerCache&) = delete;
    RvuServerCache& operator=(const RvuServerCache&) = delete;

    void tellListeners();
    // Whether another thread than this one is telling the listener. With
    // mCallsLock held.
    bool toldElsewhereLocked(IServerListListener* listener) const;

    Tolvane::Mutex& mLock;
    RemoteDeviceList mCache;   // references held
    InterfacePolicy mPolicy;
    Tolvane::vector<IServerListListener*> mListeners;   // not owned
    // The listeners being told now, each with the thread telling it.
    std::mutex mCallsLock;
    std::condition_variable mCallEnded;
    std::vector<std::pair<IServerListListener*, std::thread::id>> mCalls;
    std::function<void()> mRemovalWaitHook;
};

} // namespace pavo_rvu_upnp
