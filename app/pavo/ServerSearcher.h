#pragma once

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "mediarenderer/IServerSearcher.h"

namespace pavoapp {

// Searches the home network for RVU servers in the background while the
// server-selection screens are up: pass after pass of the UPnP controller's
// search until one finds a server or the search is stopped.
//
// Threads: public calls may come from any thread; all state lives on the
// searcher's own "localui::serverSearch" thread. startSearch and stopSearch
// return at once; the others (sync) wait for that thread, which a search
// pass keeps busy for up to kPassSeconds.
class ServerSearcher final : public pavo_rvu_upnp::IServerSearcher
{
public:
    explicit ServerSearcher(pavo_rvu_upnp::IRvuUPnPControl* control);   // holds a reference
    ~ServerSearcher();                                                  // shutdown, then the thread ends

    void shutdown() override;                                    // (sync)
    void startSearch() override;
    void stopSearch() override;
    bool isSearching() override;                                 // (sync)
    Tolvane::vector<pavo_rvu_upnp::RvuServer> getServers() override;   // (sync) a copy
    void clearServers() override;                                // (sync)

    static constexpr unsigned kPassSeconds = 5;

private:
    void searchServers();
    void postFound(bool found);

    Tolvane::vector<pavo_rvu_upnp::RvuServer> mServers;
    Tolvane::SmartPtr<pavo_rvu_upnp::IRvuUPnPControl> mControl;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ServerSearcher>> mSearchEvent;   // re-sent every pass
    Tolvane::EventThread mThread;
    bool mSearching;
};

} // namespace pavoapp
