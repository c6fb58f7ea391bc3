#pragma once

#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo {
namespace net {

// The network monitor of a box on a wired (MoCA or Ethernet) home network.
class MocaManagerFactory
{
public:
    // A new monitor each call; the caller holds the reference.
    static Tolvane::SmartPtr<INetworkInterfaceMonitor> getMocaManager();
};

} // namespace net
} // namespace pavo
