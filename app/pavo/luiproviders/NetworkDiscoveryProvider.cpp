#include "NetworkDiscoveryProvider.h"

#include "kz/Log.h"

#include <chrono>
#include <thread>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {
// Between looks at the searcher, which itself blocks while a pass runs.
constexpr int kLookMs = 100;
} // namespace

NetworkDiscoveryProvider::NetworkDiscoveryProvider(LocalUI* localUI, pavo_rvu_upnp::IRvuUPnPControl* control)
    : LocalUIProvider(localUI, "NetworkDiscoveryProvider", {kNetworkConnecting_ScreenName}),
      mLocalUI(localUI),
      mControl(control)
{
}

bool NetworkDiscoveryProvider::abandoned()
{
    return mLocalUI->wantsToClose() || mLocalUI->inHibernation();
}

pavo_rvu_upnp::RvuServer NetworkDiscoveryProvider::waitForServerSelected(pavo_rvu_upnp::IServerSearcher* searcher)
{
    pavo_rvu_upnp::RvuServer chosen;
    if (!searcher)
        return chosen;
    const std::string remembered = mControl ? mControl->getCachedServerHost() : std::string();
    searcher->startSearch();
    while (!abandoned()) {
        if (!searcher->isSearching()) {
            const Tolvane::vector<pavo_rvu_upnp::RvuServer> servers = searcher->getServers();
            if (!servers.empty()) {
                chosen = servers[0];
                for (unsigned i = 0; i < servers.size(); ++i)
                    if (!remembered.empty() && servers[i].location.getHost() == remembered) {
                        chosen = servers[i];
                        break;
                    }
                KZ_LOG(5, "NetworkDiscoveryProvider: %s server %s at %s taken (%u found)",
                       chosen.location.getHost() == remembered ? "remembered" : "first",
                       chosen.friendlyName.c_str(), chosen.location.getString().c_str(), servers.size());
                break;
            }
            searcher->startSearch();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
    searcher->stopSearch();
    return chosen;
}

} // namespace pavo_localui
