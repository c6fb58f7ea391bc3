/*
 * Keeps the cache of remote devices and tells the registered listeners as devices come and go.
 * Public calls and downloader results are posted as events to the matching do methods, so the
 * lists are worked on by one selector without a lock. An announcement passes the own-device,
 * filter and host checks, then renews its cache entry or starts a download; doComplete or doFailed
 * settles that entry, and handleTick ages it out. Listeners are called in the middle of these
 * steps and may change the lists, hence the copies and fresh lookups.
 */
#include "SearchManager.h"

#include <climits>
#include <strings.h>

#include "ControlPointLimits.h"
#include "Controller.h"
#include "LocalDevice.h"
#include "SearchEnabledInterface.h"
#include "XMLDownloader.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

namespace {

// The queued event holds the device by SmartPtr, while doComplete receives it as a raw pointer.
typedef Tolvane::AsyncCastableEventAgent1<SearchManager, RemoteDevice*, Tolvane::SmartPtr<RemoteDevice>>
    CompleteAgent;

// Clamps a max-age to the signed countdown in DevCache: 1800 stays 1800, while 4000000000 becomes
// INT_MAX instead of turning negative and expiring at the next tick.
int secondsOf(unsigned int maxAge)
{
    return maxAge > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(maxAge);
}

} // namespace

std::atomic<SearchManager*> SearchManager::sRunning(nullptr);

SearchManager::SearchManager(Tolvane::Selector* selector, const Tolvane::vector<RootDevice*>& roots,
                             SearchSender sender, DeviceFilter filter)
    : mSelector(selector), mRoots(roots), mSender(sender), mFilter(filter), mRegistrations(32),
      mPeriodicSearches(32), mCache(32), mDownloader(new XMLDownloader()), mDropped(0),
      mDroppedThisSecond(false)
{
    sRunning.store(this);
}

SearchManager::~SearchManager()
{
    SearchManager* self = this;
    // Clears the pointer only if it still names this object, so a manager created since then stays
    // registered.
    sRunning.compare_exchange_strong(self, nullptr);
    // No result can arrive once the downloader is gone; what it queued here
    // is dropped with our other events.
    delete mDownloader;
    mDownloader = nullptr;
    mSelector->removeAgentsByReceiver(this);
    mCache.clear();
}

// ---------------------------------------------------------------------------
// Registrations, from any thread

void SearchManager::registerSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                                   bool listenOnly)
{
    (new Tolvane::SyncEventAgent4<SearchManager, const std::string&, ISearchListener*, unsigned int, bool>(
         this, &SearchManager::doRegisterSearch, target, listener, mx, listenOnly))
        ->send(mSelector);
}

void SearchManager::doRegisterSearch(const std::string& target, ISearchListener* listener, unsigned int mx,
                                     bool listenOnly)
{
    // A null listener is dropped here, because SendSearch calls the listener without checking it.
    if (!listener)
        return;
    // Registered before the search goes out, so that the answers find the listener. Devices
    // already in the cache are not reported now, but at their next matching alive or answer.
    mRegistrations.push_back(SearchCache{target, listener});
    if (!listenOnly && mSender)
        mSender(target, mx);
}

void SearchManager::cancelSearch(std::string target, ISearchListener* listener)
{
    (new Tolvane::SyncEventAgent2<SearchManager, const std::string&, ISearchListener*>(
         this, &SearchManager::doCancelSearch, target, listener))
        ->send(mSelector);
}

void SearchManager::doCancelSearch(const std::string& target, ISearchListener* listener)
{
    // The index stays put after an erase because the next entry moves into its place; duplicates
    // of the same target and listener all go.
    for (unsigned int i = 0; i < mRegistrations.size();) {
        if (mRegistrations[i].target == target && mRegistrations[i].listener == listener)
            mRegistrations.erase(i);
        else
            ++i;
    }
}

unsigned int SearchManager::startPeriodicSearch(const std::string& target, unsigned int periodSeconds)
{
    return (new Tolvane::SyncRetEventAgent2<SearchManager, unsigned int, const std::string&, unsigned int>(
                this, &SearchManager::doStartPeriodicSearch, target, periodSeconds))
        ->send(mSelector);
}

unsigned int SearchManager::doStartPeriodicSearch(const std::string& target, unsigned int periodSeconds)
{
    const unsigned int id = Controller::cookie();
    // The countdown starts at the full period, so the first search goes out one period from now,
    // not at once.
    mPeriodicSearches.push_back(PeriodicSearch{target, periodSeconds, id, periodSeconds});
    return id;
}

bool SearchManager::cancelPeriodicSearch(unsigned int id)
{
    return (new Tolvane::SyncRetEventAgent1<SearchManager, bool, unsigned int>(
                this, &SearchManager::doCancelPeriodicSearch, id))
        ->send(mSelector);
}

bool SearchManager::doCancelPeriodicSearch(unsigned int id)
{
    for (unsigned int i = 0; i < mPeriodicSearches.size(); ++i) {
        if (mPeriodicSearches[i].id == id) {
            mPeriodicSearches.erase(i);
            return true;
        }
    }
    return false;
}

void SearchManager::downloadRemoteDevice(const Tolvane::URI& location)
{
    (new Tolvane::SyncEventAgent1<SearchManager, const Tolvane::URI&>(
         this, &SearchManager::doDownloadRemoteDevice, location))
        ->send(mSelector);
}

void SearchManager::doDownloadRemoteDevice(const Tolvane::URI& location)
{
    // Asked for by our own users, one location at a time: not held to the
    // limits, so that a flood from elsewhere cannot keep a known server out.
    doDownload(location, "");
}

Tolvane::vector<DevCache> SearchManager::getCache()
{
    return (new Tolvane::SyncRetEventAgent0<SearchManager, Tolvane::vector<DevCache>>(
                this, &SearchManager::doGetCache))
        ->send(mSelector);
}

Tolvane::vector<DevCache> SearchManager::doGetCache()
{
    // The copy holds its own device references, so devices in it outlive their removal from the
    // cache.
    return mCache;
}

// ---------------------------------------------------------------------------
// On the selector

bool SearchManager::isOwnDevice(const std::string& usn) const
{
    // The whole tree of each root is tried, so the announcement of an embedded device of ours is
    // recognised too.
    for (RootDevice* root : mRoots) {
        MatchUDN match(usn);
        Controller::apply(root, &match, 0);
        if (match.matched())
            return true;
    }
    return false;
}

void SearchManager::handleAliveOrResponse(const Tolvane::URI& location, const std::string& usn,
                                          unsigned int maxAge, const std::string& sourceHost)
{
    if (isOwnDevice(usn))
        return;
    // An unset filter lets every USN through.
    if (mFilter && !mFilter(usn)) {
        KZ_LOG(7, "The following USN does not contain a valid device: %s", usn.c_str());
        return;
    }
    // Descriptions are fetched only from the host that announced them, so
    // that an announcement cannot send the box to another host or port.
    if (!location.isValid() || strcasecmp(location.getHost().c_str(), sourceHost.c_str()) != 0) {
        KZ_LOG(2, "[%s] announces a description at [%s]; not its own host, ignored", sourceHost.c_str(),
               location.getString().c_str());
        return;
    }
    for (unsigned int i = 0; i < mCache.size(); ++i) {
        if (mCache[i].location.getString() != location.getString())
            continue;
        // A null device means the download is running or has failed. Either way the announcement
        // is ignored until the entry times out, which also spaces out the retries after a failure.
        Tolvane::SmartPtr<RemoteDevice> device = mCache[i].device;
        if (!device) {
            KZ_LOG(7, "NOTIFY received for device we are already downloading at %s", location.getString().c_str());
            return;
        }
        // The USN may name any device in the tree, so an embedded device's announcement renews the
        // root's entry as well.
        MatchUDN match(usn);
        Controller::apply(device, &match, 0);
        if (match.matched()) {
            // Renewed before the listeners are told, as they may change the cache and make the
            // index stale. They are told online at each matching alive, not just the first.
            mCache[i].timeout = secondsOf(maxAge);
            applySearch(device, true);
            return;
        }
        KZ_LOG(0, "USN mismatch for cached location [%s] Incoming USN [%s]", location.getString().c_str(),
               usn.c_str());
        // Another device now answers at this location. The old entry goes without an offline
        // notice, and the location is then treated as new, limits included.
        mCache.erase(i);
        break;
    }
    if (!hasRoomFor(location)) {
        // Only the first drop of a flood is logged; handleTick reports the total and resets the
        // count.
        if (mDropped == 0)
            KZ_LOG(2, "[%s] from [%s] dropped: discovery is at its limits (%zu entries); "
                      "further new locations are dropped, counted and reported when it ends",
                   location.getString().c_str(), sourceHost.c_str(), static_cast<size_t>(mCache.size()));
        ++mDropped;
        mDroppedThisSecond = true;
        return;
    }
    doDownload(location, usn);
}

// Counts the cache in total and for the location's host, ignoring case in the host name. Failed
// entries still take up cache room until they expire, but no longer count as downloads. All four
// counts must be below their limits, since one entry is about to be added.
bool SearchManager::hasRoomFor(const Tolvane::URI& location) const
{
    unsigned int entries = 0;
    unsigned int downloads = 0;
    unsigned int hostEntries = 0;
    unsigned int hostDownloads = 0;
    for (const DevCache& entry : mCache) {
        const bool sameHost = strcasecmp(entry.location.getHost().c_str(), location.getHost().c_str()) == 0;
        ++entries;
        hostEntries += sameHost;
        if (entry.downloading) {
            ++downloads;
            hostDownloads += sameHost;
        }
    }
    return entries < kRemoteMaxCacheEntries && downloads < kRemoteMaxDownloads &&
           hostEntries < kRemoteMaxCacheEntriesPerHost && hostDownloads < kRemoteMaxDownloadsPerHost;
}

void SearchManager::doDownload(const Tolvane::URI& location, const std::string& usn)
{
    // For example, "uuid:1::upnp:rootdevice" is kept as "uuid:1". A USN without "::" is kept
    // whole, and an empty one makes doComplete skip its identity check.
    const std::string::size_type separator = usn.find("::");
    // The entry is added before the download starts, so that the result finds it and repeated
    // announcements are held off.
    mCache.push_back(DevCache{nullptr, location, kCacheDownloadSeconds,
                              separator == std::string::npos ? usn : usn.substr(0, separator), true});
    KZ_LOG(6, "Attempting download at location: [%s]", location.getString().c_str());
    mDownloader->attemptDownload(location, this);
}

void SearchManager::complete(RemoteDevice* device)
{
    (new CompleteAgent(this, &SearchManager::doComplete, device))->send(mSelector);
}

void SearchManager::doComplete(RemoteDevice* device)
{
    Tolvane::SmartPtr<RemoteDevice> hold(device);
    KZ_LOG(6, "download succeeded, add new device to our cache - %s", device->getFriendlyName().c_str());
    // The entry may have expired during the download; then no location matches, and the device is
    // neither cached nor announced.
    for (unsigned int i = 0; i < mCache.size(); ++i) {
        if (!(mCache[i].location == device->getDescriptionURL()))
            continue;
        KZ_LOG(7, "Successful URL match found!");
        // MatchUDN keeps only a reference to its text, so this copy has to outlive it.
        const std::string prefix = mCache[i].usnPrefix;
        if (!prefix.empty()) {
            MatchUDN match(prefix);
            Controller::apply(device, &match, 0);
            if (!match.matched()) {
                KZ_LOG(0, "Downloaded device [%s] UDN [%s] does not match Cached UDN of [%s], removing Device",
                       mCache[i].location.getString().c_str(), device->getUDN().c_str(), prefix.c_str());
                mCache.erase(i);
                return;
            }
        }
        // The entry is complete before the listeners hear of it. The timeout set here holds until
        // a later announcement brings its own max-age.
        mCache[i].device = device;
        mCache[i].downloading = false;
        mCache[i].timeout = kCacheValidSeconds;
        applySearch(device, true);
        return;
    }
}

void SearchManager::failed(const Tolvane::URI& location)
{
    (new Tolvane::AsyncEventAgent1<SearchManager, const Tolvane::URI&>(this, &SearchManager::doFailed, location))
        ->send(mSelector);
}

void SearchManager::doFailed(const Tolvane::URI& location)
{
    KZ_LOG(6, "failed download at [%s]", location.getString().c_str());
    for (DevCache& entry : mCache) {
        if (entry.location == location) {
            // The entry stays, without a device, for this long, so that handleAliveOrResponse does
            // not fetch the location again at once.
            entry.timeout = kCacheFailedSeconds;
            entry.downloading = false;
        }
    }
    if (KZ_LOG_ON(6)) {
        KZ_LOG(6, "Active interfaces: ");
        for (const SearchEnabledInterface* endpoint : Controller::getInstance()->getInterfaces())
            KZ_LOG(6, "%s: %s", endpoint->getName().c_str(), endpoint->getAddress().toString().c_str());
    }
}

void SearchManager::handleByeBye(const std::string& usn, const std::string& sourceHost)
{
    for (unsigned int i = 0; i < mCache.size();) {
        Tolvane::SmartPtr<RemoteDevice> device = mCache[i].device;
        // Entries without a device are skipped, so a byebye does not stop a running download. The
        // USN must equal the device's own in full, unlike the search for a contained UDN used for
        // alives.
        if (!device || device->getUSN() != usn) {
            ++i;
            continue;
        }
        // Anyone can send a byebye; only the host the device was found on
        // may take it offline, as only its alives are followed.
        if (strcasecmp(mCache[i].location.getHost().c_str(), sourceHost.c_str()) != 0) {
            KZ_LOG(7, "[%s] says byebye for [%s], which was found on [%s]; ignored", sourceHost.c_str(),
                   usn.c_str(), mCache[i].location.getHost().c_str());
            ++i;
            continue;
        }
        KZ_LOG(5, "byebye matched usn for device [%s]", device->getFriendlyName().c_str());
        // The notice goes out while the entry is still cached; the entry is removed afterwards.
        SendSearch offline(mRegistrations, false);
        Controller::apply(device, &offline, 0);
        // Found again: a listener may have changed the cache meanwhile.
        for (unsigned int j = 0; j < mCache.size(); ++j) {
            if (mCache[j].device == device) {
                mCache.erase(j);
                break;
            }
        }
    }
}

void SearchManager::applySearch(RemoteDevice* device, bool online)
{
    Tolvane::SmartPtr<RemoteDevice> hold(device);   // the entry may go while listeners are told
    SendSearch search(mRegistrations, online);
    Controller::apply(device, &search, 0);
    if (online)
        return;
    // Looked up by device rather than by index, since the listeners just told may have moved or
    // removed entries.
    for (unsigned int i = 0; i < mCache.size(); ++i) {
        if (mCache[i].device.get() == device) {
            mCache.erase(i);
            return;
        }
    }
}

void SearchManager::handleTick()
{
    for (unsigned int i = 0; i < mCache.size();) {
        DevCache& entry = mCache[i];
        // A timeout of 3 survives two ticks and expires on the third; a max-age of 0 expires on
        // the next one.
        if (--entry.timeout >= 1) {
            ++i;
            continue;
        }
        // A download that never reported back, or a failed one, ends here. No listener was told of
        // it, so it goes without a notice.
        if (!entry.device) {
            mCache.erase(i);
            continue;
        }
        // The reference to the entry is not used past applySearch, which erases from the cache;
        // this copy keeps the device for the comparison below.
        Tolvane::SmartPtr<RemoteDevice> device = entry.device;
        KZ_LOG(5, "device [%s] timed out", device->getFriendlyName().c_str());
        applySearch(device, false);
        // Normally applySearch has removed the entry and the next one now sits at this index, so
        // it is left alone and the index is not advanced.
        if (i < mCache.size() && mCache[i].device == device)
            mCache.erase(i);
    }
    for (PeriodicSearch& search : mPeriodicSearches) {
        if (search.period == 0)
            continue;
        if (search.countdown > 0)
            --search.countdown;
        // With a period of 5 the countdown runs 4, 3, 2, 1, 0 and the search goes out on the fifth
        // tick, then starts again at 5.
        if (search.countdown == 0) {
            search.countdown = search.period;
            if (mSender)
                mSender(search.target, kPeriodicSearchMx);
        }
    }
    // Reported at the first tick with no drop since the tick before. If the last drop falls before
    // tick 1, that tick only clears the flag and tick 2 reports.
    if (mDropped > 0 && !mDroppedThisSecond) {
        KZ_LOG(2, "discovery dropped %u announcements of new locations while full; taking new ones again",
               mDropped);
        mDropped = 0;
    }
    mDroppedThisSecond = false;
}

} // namespace pavo_upnp
