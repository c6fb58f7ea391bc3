#pragma once

namespace pavo_rvu_upnp {

// Told when background discovery adds or replaces a cached server and when
// a server leaves the cache; a blocking search that replaces the whole
// cache is not reported.
class IServerListListener
{
public:
    virtual void serverListChanged() = 0;
};

} // namespace pavo_rvu_upnp
