#pragma once

#include <string>

#include "Action.h"
#include "LocalService.h"

// A transport-like service of the demo's embedded device: its state is
// reported through LastChange, and a call for any instance but 0 fails.
class TransportService : public pavo_upnp::LocalService
{
public:
    TransportService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);

    pavo_upnp::UPnPReturn play(unsigned int instance, std::string speed);
    pavo_upnp::UPnPReturn stop(unsigned int instance);
    pavo_upnp::UPnPReturn getTransportInfo(unsigned int instance, std::string& state,
                                           std::string& speed);

private:
    void reportChanges();
};
