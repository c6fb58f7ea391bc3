#include "netmesh/MocaManagerFactory.h"

#include "netmesh/NetworkInterfaceMonitor.h"

namespace pavo {
namespace net {

Tolvane::SmartPtr<INetworkInterfaceMonitor> MocaManagerFactory::getMocaManager()
{
    // A wired link needs nothing beyond the interfaces themselves.
    return Tolvane::SmartPtr<INetworkInterfaceMonitor>(new NetworkInterfaceMonitor());
}

} // namespace net
} // namespace pavo
