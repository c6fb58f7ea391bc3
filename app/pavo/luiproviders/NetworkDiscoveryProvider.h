#pragma once

#include "LocalUI.h"
#include "LocalUIProvider.h"

#include "kz/SmartPtr.h"
#include "mediarenderer/IRvuUPnPControl.h"
#include "mediarenderer/IServerSearcher.h"

namespace pavo_localui {

// The network-discovery screens in their least form: "NetworkConnecting"
// while the box looks for a server, and the server choice the client loop
// waits for, which takes the remembered server or else the first one the
// search finds.
//
// Threads: waitForServerSelected blocks its caller (the client loop).
class NetworkDiscoveryProvider final : public LocalUIProvider
{
public:
    static constexpr const char* kNetworkConnecting_ScreenName = "NetworkConnecting";

    NetworkDiscoveryProvider(LocalUI* localUI, pavo_rvu_upnp::IRvuUPnPControl* control);   // both borrowed

    // The chosen server; the empty record when the local UI closes or
    // hibernates first.
    pavo_rvu_upnp::RvuServer waitForServerSelected(pavo_rvu_upnp::IServerSearcher* searcher);

private:
    ~NetworkDiscoveryProvider() override = default;

    bool abandoned();

    LocalUI* mLocalUI;
    pavo_rvu_upnp::IRvuUPnPControl* mControl;
};

} // namespace pavo_localui
