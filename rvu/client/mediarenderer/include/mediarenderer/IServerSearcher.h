#pragma once

#include "mediarenderer/RvuRecords.h"
#include "kz/Vector.h"

namespace pavo_rvu_upnp {

// The application core's background server search; declared here so that
// the core and its users agree on the table.
class IServerSearcher
{
public:
    virtual void shutdown() = 0;
    virtual void startSearch() = 0;
    virtual void stopSearch() = 0;
    virtual bool isSearching() = 0;
    virtual Tolvane::vector<RvuServer> getServers() = 0;
    virtual void clearServers() = 0;
};

} // namespace pavo_rvu_upnp
