#pragma once

#include <string>

#include "RvuServerCache.h"
#include "ServerInfoFile.h"

class StatusManager;

namespace pavo_rvu_upnp {

// The blocking server search and the remembered server: the server chosen
// last is asked for first, at its remembered location, and only when it
// does not answer is the network searched. Whatever is found, filtered by
// the cache's policy, becomes the cache.
//
// Threads: findRvuServers blocks its caller (never the stack's thread) for
// up to about twice the time-out; the cache takes its own lock.
class RvuServerFinder
{
public:
    static constexpr unsigned int kMaxTimeoutSeconds = 120;
    static constexpr const char* kOperatorWord = "vexacom";

    // Without a status manager the process's own is asked when needed.
    RvuServerFinder(RvuServerCache& cache, StatusManager* status = nullptr);
    virtual ~RvuServerFinder();

    // The records of the whole cache after the search.
    Tolvane::vector<RvuServer> findRvuServers(unsigned int timeoutSeconds);

    std::string getCachedServerHost();
    bool clearKnownRvuServer();
    // Remembers the selected server when it is the operator's own; without
    // a selection the remembered one is forgotten.
    bool setKnownRvuServer(pavo_upnp::RemoteDevice* selected);

protected:
    // The network side, one blocking call each.
    virtual RemoteDeviceList findAtLocation(const Tolvane::URI& location, unsigned int seconds);
    virtual RemoteDeviceList searchNetwork(unsigned int seconds);

private:
    RvuServerFinder(const RvuServerFinder&) = delete;
    RvuServerFinder& operator=(const RvuServerFinder&) = delete;

    RvuServerCache& mCache;
    StatusManager* mStatus;   // not owned
    pavo_upnp::ServerInfoFile mServerInfo;
    unsigned int mSearchCalls;
};

} // namespace pavo_rvu_upnp
