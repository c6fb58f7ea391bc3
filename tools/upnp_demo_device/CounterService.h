#pragma once

#include <string>

#include "Action.h"
#include "LocalService.h"

// A small service of the demo root device: an evented counter with a label,
// and an action that always fails, so control points see a UPnP error.
class CounterService : public pavo_upnp::LocalService
{
public:
    CounterService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);

    pavo_upnp::UPnPReturn getCount(unsigned int& count);
    pavo_upnp::UPnPReturn increment(unsigned int amount, unsigned int& newCount);
    pavo_upnp::UPnPReturn setLabel(std::string label, bool enabled);
    pavo_upnp::UPnPReturn fail(int code);
};
