/*
 * Finds servers with blocking searches and remembers where the chosen one was. findRvuServers asks
 * at the remembered location first, falls back to the whole network, filters the result through
 * the cache and stores it there. setKnownRvuServer writes the location that the next search starts
 * from, and a search that gets no answer there erases it.
 */
#include "RvuServerFinder.h"

#include <algorithm>
#include <cctype>

#include "RemoteBlockingSearch.h"
#include "StatusManager.h"
#include "kz/Log.h"

KZ_LOG_MODULE();

using pavo_upnp::RemoteDevice;

namespace pavo_rvu_upnp {

RvuServerFinder::RvuServerFinder(RvuServerCache& cache, StatusManager* status)
    : mCache(cache), mStatus(status), mSearchCalls(0)
{
}

RvuServerFinder::~RvuServerFinder() {}

RemoteDeviceList RvuServerFinder::findAtLocation(const Tolvane::URI& location, unsigned int seconds)
{
    pavo_upnp::RemoteBlockingSearch search;
    return search.findRemoteDevice(location, RvuServerCache::kSearchTarget, seconds);
}

RemoteDeviceList RvuServerFinder::searchNetwork(unsigned int seconds)
{
    pavo_upnp::RemoteBlockingSearch search;
    return search.deviceSearch(RvuServerCache::kSearchTarget, seconds);
}

Tolvane::vector<RvuServer> RvuServerFinder::findRvuServers(unsigned int timeoutSeconds)
{
    // Limits the time to 1 to 120 seconds: 0 becomes 1 and 500 becomes 120. Each of the two
    // searches may use the full time.
    const unsigned int seconds = std::min(std::max(timeoutSeconds, 1u), kMaxTimeoutSeconds);

    RemoteDeviceList found;
    if (mServerInfo.exists()) {
        std::string url;
        mServerInfo.getServerInformation(url);
        if (!url.empty())
            found = findAtLocation(Tolvane::URI(url), seconds);
    }
    // Also reached when no location was remembered. A remembered one that gave no answer is
    // forgotten here, so the next search does not spend its time on it again.
    if (found.size() == 0) {
        clearKnownRvuServer();
        found = searchNetwork(seconds);
    }
    mCache.filterDevices(found);
    KZ_LOG(2, "Found [%zu] servers", static_cast<size_t>(found.size()));
    if (found.size() == 0) {
        StatusManager* status = mStatus ? mStatus : StatusManager::getInstance(false);
        status->postEvent("KDX Tracked Parameter Event", "MSearch No Response", 0);
    }

    // Logs on the first call, the eleventh, the twenty-first and so on.
    if (mSearchCalls++ % 10 == 0)
        KZ_LOG(2, "sending M-SEARCH for [%s]", RvuServerCache::kSearchTarget);
    // Stored even when empty: a search without results empties the cache.
    return mCache.replace(found);
}

std::string RvuServerFinder::getCachedServerHost()
{
    if (!mServerInfo.exists()) {
        KZ_LOG(7, "no cached server info file");
        return std::string();
    }
    KZ_LOG(7, "cached info exists");
    std::string url;
    mServerInfo.getServerInformation(url);
    KZ_LOG(7, "url [%s]", url.c_str());
    const std::string host = Tolvane::URI(url).getHost();
    KZ_LOG(7, "returning cached host info [%s]", host.c_str());
    return host;
}

bool RvuServerFinder::clearKnownRvuServer()
{
    return mServerInfo.clear();
}

bool RvuServerFinder::setKnownRvuServer(RemoteDevice* selected)
{
    if (!selected) {
        KZ_LOG(2, "No server known at this time");
        return mServerInfo.clear();
    }
    std::string name = selected->getFriendlyName();
    // Lowered because kOperatorWord is in lower case and find() minds the case. The unsigned char
    // parameter matters, as tolower is undefined for negative values, which bytes beyond ASCII can
    // be.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Another server counts as success but leaves the remembered location as it was.
    if (name.find(kOperatorWord) == std::string::npos)
        return true;
    std::string url = selected->getDescriptionURL().getString();
    return mServerInfo.setServerInformation(url);
}

} // namespace pavo_rvu_upnp
