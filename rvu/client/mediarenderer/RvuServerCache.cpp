/*
 * Keeps the list of discovered RVU servers and tells listeners when it changes. Background
 * discovery brings devices one at a time through notifyDevice, which applies the address policy
 * and the duplicate rules before storing; a blocking search has its whole list filtered by
 * filterDevices and then stored by replace. Records for callers are built from the cache at each
 * request, not stored. mLock guards the cache, the policy and the listener list, while mCallsLock
 * guards the calls under way and the test hook. Where both are needed, mLock is taken first.
 */
#include "RvuServerCache.h"

#include <algorithm>

#include "DevIcon.h"
#include "TypeID.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

using pavo_upnp::RemoteDevice;
using pavo_upnp::RemoteService;

namespace pavo_rvu_upnp {

// The lock is held by reference and must outlive the cache.
RvuServerCache::RvuServerCache(Tolvane::Mutex& lock) : mLock(lock), mCache(10), mListeners(32) {}

RvuServerCache::~RvuServerCache() {}

bool RvuServerCache::isLinkLocal(const Tolvane::URI& url)
{
    // A plain text match on the whole URL; the host is not parsed out.
    return url.getString().find(kLinkLocalMarker) != std::string::npos;
}

void RvuServerCache::setPolicy(const InterfacePolicy& policy)
{
    Tolvane::AutoLock hold(mLock);
    mPolicy = policy;
}

// The first policy key contained in the friendly name decides alone, since every case of the
// switch returns; later keys that would match too are not looked at.
bool RvuServerCache::isBlacklisted(RemoteDevice* device) const
{
    const std::string& name = device->getFriendlyName();
    const std::string& url = device->getDescriptionURL().getString();
    // notifyDevice calls in here with the lock already held, which works only because the mutex is
    // recursive.
    Tolvane::AutoLock hold(mLock);
    for (unsigned i = 0; i < mPolicy.size(); ++i) {
        const std::string& key = *mPolicy.getKey(i);
        // A case-sensitive substring test: the key "Living" matches "Living Room Server" but not
        // "living room".
        if (name.find(key) == std::string::npos)
            continue;
        KZ_LOG(7, "Device [%s] matched [%s]", name.c_str(), key.c_str());
        const uint32_t allowed = *mPolicy.get(i);
        const bool linkLocal = isLinkLocal(device->getDescriptionURL());
        switch (allowed) {
        case kNoInterfaces:
            KZ_LOG(2, "Device [%s] is blacklisted for kNoInterfaces, dropping [%s]", name.c_str(), url.c_str());
            return true;
        case kLinkLocalAddress:
            if (linkLocal) {
                KZ_LOG(5, "Allowing AutoIp address [%s] for device [%s] on interface kLinkLocalAddress", url.c_str(),
                       name.c_str());
                return false;
            }
            KZ_LOG(2, "Dropping DHCP address [%s] for device [%s] on interface kLinkLocalAddress", url.c_str(),
                   name.c_str());
            return true;
        case kDHCP:
            // Any address that is not link-local counts as a DHCP one.
            if (!linkLocal) {
                KZ_LOG(5, "Allowing DHCP address [%s] for device [%s] on interface kDHCP", url.c_str(), name.c_str());
                return false;
            }
            KZ_LOG(2, "Dropping LLA address [%s] for device [%s] on interface kHDCP", url.c_str(), name.c_str());
            return true;
        case kAllInterfaces:
            KZ_LOG(1, "All interfaces allowed for [%s]", name.c_str());
            return false;
        // An unknown value lets the device through, as does a name that no key matches.
        default:
            KZ_LOG(1, "Unknown allowed interfaces for [%s]: %u", name.c_str(), allowed);
            return false;
        }
    }
    return false;
}

void RvuServerCache::filterDevices(RemoteDeviceList& list) const
{
    // After an erase the next entry has moved into index i, so the index advances only when
    // nothing was removed.
    for (unsigned i = 0; i < list.size();) {
        if (isBlacklisted(list[i].get()))
            list.erase(i);
        else
            ++i;
    }
    // Must follow the policy pass. For a server allowed on kDHCP only and seen at both kinds of
    // address, the link-local entry is already gone here; with the order reversed it would push
    // out the DHCP entry and then be dropped itself, losing the server.
    filterDuplicates(list);
}

void RvuServerCache::filterDuplicates(RemoteDeviceList& list)
{
    for (unsigned i = 0; i < list.size();) {
        bool removedHere = false;
        for (unsigned j = 0; j < list.size(); ++j) {
            if (j == i || list[j]->getUDN() != list[i]->getUDN())
                continue;
            // The entry at j decides. With a DHCP entry at 0 and a link-local one at 1, entry 0 is
            // erased; with the two swapped, entry 1 is erased. Either way the link-local one
            // stays.
            if (isLinkLocal(list[j]->getDescriptionURL())) {
                KZ_LOG(7, "Removing duplicate server at %s from list", list[i]->getDescriptionURL().getString().c_str());
                list.erase(i);
                removedHere = true;
            } else {
                KZ_LOG(7, "Removing duplicate server at %s from list", list[j]->getDescriptionURL().getString().c_str());
                list.erase(j);
            }
            // One erase shifts the entries behind it, so this inner scan ends instead of going on
            // with stale indexes.
            break;
        }
        // When entry i itself went, another entry now sits at i and has to be checked too.
        if (!removedHere)
            ++i;
    }
}

RemoteService* RvuServerCache::findClientOverride(RemoteDevice* device)
{
    // Servers differ in the domain they publish ClientOverride under, so
    // each one is asked in both; what one server offers says nothing of the next.
    for (const char* domain : {kVendorDomain, kUPnPDomain}) {
        RemoteService* service = device->getRemoteService(pavo_upnp::TypeID("ClientOverride", domain, 1, false));
        if (service)
            return service;
    }
    return nullptr;
}

bool RvuServerCache::makeServerRecord(RemoteDevice* device, Tolvane::vector<RvuServer>& result)
{
    if (!findClientOverride(device)) {
        KZ_LOG(6, "Server [%s] at [%s] has no ClientOverride service", device->getFriendlyName().c_str(),
               device->getDescriptionURL().getString().c_str());
        return false;
    }
    RvuServer record;
    record.location = device->getDescriptionURL();
    record.friendlyName = device->getFriendlyName();
    record.udn = device->getUDN();
    const Tolvane::vector<pavo_upnp::DevIcon*>& icons = device->getIconList();
    for (unsigned i = 0; i < icons.size(); ++i) {
        // Null icons are skipped, as the copy dereferences the pointer.
        if (icons[i])
            record.iconList.push_back(*icons[i]);
    }
    result.push_back(record);
    return true;
}

Tolvane::vector<RvuServer> RvuServerCache::replace(const RemoteDeviceList& found)
{
    // Held until the records are built, so that they describe exactly the list just stored and
    // nothing discovered in between.
    Tolvane::AutoLock hold(mLock);
    mCache = found;
    Tolvane::vector<RvuServer> result;
    for (unsigned i = 0; i < mCache.size(); ++i)
        makeServerRecord(mCache[i].get(), result);
    return result;
}

Tolvane::vector<RvuServer> RvuServerCache::getRvuServers()
{
    Tolvane::AutoLock hold(mLock);
    Tolvane::vector<RvuServer> result;
    for (unsigned i = 0; i < mCache.size(); ++i)
        makeServerRecord(mCache[i].get(), result);
    return result;
}

void RvuServerCache::clear()
{
    RemoteDeviceList dropped;
    {
        Tolvane::AutoLock hold(mLock);
        dropped = mCache;
        mCache.clear();
    }
    // The last reference may delete a whole tree; that happens here, outside the lock.
}

unsigned RvuServerCache::size()
{
    Tolvane::AutoLock hold(mLock);
    return mCache.size();
}

// Compares the URLs as text, and the first match wins. The reference is taken under the lock, so
// the device stays alive for the caller even if it leaves the cache right after.
Tolvane::SmartPtr<RemoteDevice> RvuServerCache::findByLocation(const Tolvane::URI& location)
{
    Tolvane::AutoLock hold(mLock);
    for (unsigned i = 0; i < mCache.size(); ++i) {
        if (mCache[i]->getDescriptionURL().getString() == location.getString())
            return mCache[i];
    }
    return Tolvane::SmartPtr<RemoteDevice>();
}

// Runs under the lock from the policy check to the telling of the listeners, so no other thread
// can change the cache between the duplicate checks and the insertion. Listeners are told only
// when the cache did change.
void RvuServerCache::notifyDevice(RemoteDevice* device)
{
    if (!device)
        return;
    Tolvane::AutoLock hold(mLock);
    if (isBlacklisted(device))
        return;
    // A separate pass over the whole cache, before UDNs are compared: a device already cached at
    // this address must not reach the replacement below.
    for (unsigned i = 0; i < mCache.size(); ++i) {
        if (mCache[i].get() == device) {
            KZ_LOG(7, "Duplicate device (pointer), skipped");
            return;
        }
        if (mCache[i]->getDescriptionURL() == device->getDescriptionURL()) {
            KZ_LOG(7, "Duplicate device (URL), skipped");
            return;
        }
    }
    bool replaced = false;
    for (unsigned i = 0; i < mCache.size(); ++i) {
        if (mCache[i]->getUDN() != device->getUDN())
            continue;
        // Same preference as filterDuplicates: a link-local newcomer takes the slot of the cached
        // entry, even of another link-local one, while a DHCP newcomer is skipped.
        if (!isLinkLocal(device->getDescriptionURL())) {
            KZ_LOG(7, "Duplicate device (UDN), skipped");
            return;
        }
        KZ_LOG(2, "Duplicate device (UDN), better match, replaced");
        mCache[i] = device;
        replaced = true;
        break;
    }
    if (!replaced)
        mCache.push_back(Tolvane::SmartPtr<RemoteDevice>(device));
    tellListeners();
}

// Matches the very object, not the UDN. If a link-local twin has replaced this device in the
// cache, its going offline removes nothing and tells nobody.
void RvuServerCache::notifyDeviceOffline(RemoteDevice* device)
{
    // Keeps the device alive until the listeners have been told, and lets a last reference go
    // outside this function's lock.
    Tolvane::SmartPtr<RemoteDevice> removed;
    {
        Tolvane::AutoLock hold(mLock);
        for (unsigned i = 0; i < mCache.size(); ++i) {
            if (mCache[i].get() == device) {
                removed = mCache[i];
                mCache.erase(i);
                break;
            }
        }
    }
    if (removed)
        tellListeners();
}

void RvuServerCache::removeFromCache(const RvuServer* server)
{
    if (!server)
        return;
    // Holding a reference keeps the pointer valid between the two calls, as the lock is released
    // in between. If another thread removes the entry meanwhile, nothing more happens.
    Tolvane::SmartPtr<RemoteDevice> device = findByLocation(server->location);
    if (device)
        notifyDeviceOffline(device.get());
}

void RvuServerCache::addServerListListener(IServerListListener* listener)
{
    if (!listener)
        return;
    Tolvane::AutoLock hold(mLock);
    // A listener is listed once at most, so it hears each change once and a single removal is
    // enough.
    for (unsigned i = 0; i < mListeners.size(); ++i) {
        if (mListeners[i] == listener)
            return;
    }
    mListeners.push_back(listener);
}

// Works in two steps: off the list under mLock, then a wait under mCallsLock. tellListeners checks
// the list and records its call in one hold of mLock, so a call is either recorded before the
// removal and waited for, or never begins.
void RvuServerCache::removeServerListListener(IServerListListener* listener)
{
    {
        Tolvane::AutoLock hold(mLock);
        for (unsigned i = 0; i < mListeners.size(); ++i) {
            if (mListeners[i] == listener) {
                mListeners.erase(i);
                break;
            }
        }
    }
    std::unique_lock<std::mutex> calls(mCallsLock);
    // Calls on this same thread do not count; otherwise a listener removing itself from inside
    // serverListChanged would wait for itself forever.
    if (!toldElsewhereLocked(listener))
        return;
    if (mRemovalWaitHook) {
        // Copied and run with mCallsLock released, because the telling thread needs that lock to
        // finish its call.
        const std::function<void()> hook = mRemovalWaitHook;
        calls.unlock();
        hook();
        calls.lock();
    }
    // The condition is tested before sleeping, so a call that ended while the hook ran is not
    // missed.
    mCallEnded.wait(calls, [&] { return !toldElsewhereLocked(listener); });
}

void RvuServerCache::setRemovalWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> calls(mCallsLock);
    mRemovalWaitHook = std::move(hook);
}

bool RvuServerCache::toldElsewhereLocked(IServerListListener* listener) const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& call : mCalls) {
        if (call.first == listener && call.second != self)
            return true;
    }
    return false;
}

void RvuServerCache::tellListeners()
{
    Tolvane::vector<IServerListListener*> listeners;
    {
        Tolvane::AutoLock hold(mLock);
        listeners = mListeners;
    }
    // A copy, so that a listener may add or remove listeners while it is
    // told; one removed meanwhile is skipped, and its removal waits for a
    // call already begun.
    const std::thread::id self = std::this_thread::get_id();
    for (unsigned i = 0; i < listeners.size(); ++i) {
        IServerListListener* listener = listeners[i];
        {
            // Taken again for each listener, as an earlier one may have removed this one. The call
            // is recorded before the lock is released, which is what removeServerListListener
            // relies on.
            Tolvane::AutoLock hold(mLock);
            bool listed = false;
            for (unsigned j = 0; j < mListeners.size() && !listed; ++j)
                listed = mListeners[j] == listener;
            if (!listed)
                continue;
            std::lock_guard<std::mutex> calls(mCallsLock);
            mCalls.emplace_back(listener, self);
        }
        // mCallsLock is free here, so the listener may add or remove listeners. mLock is still
        // held when the change came through notifyDevice.
        listener->serverListChanged();
        {
            std::lock_guard<std::mutex> calls(mCallsLock);
            // Erases a single pair. A listener that causes another change from inside its call is
            // recorded twice for this thread, and the outer entry must survive the inner call.
            mCalls.erase(std::find(mCalls.begin(), mCalls.end(), std::make_pair(listener, self)));
        }
        // Wakes every waiter, since several removals may be waiting for different listeners.
        mCallEnded.notify_all();
    }
}

} // namespace pavo_rvu_upnp
