#include "StatusManager.h"
#include "StatusManagerProxy.h"

#include <cstdlib>
#include <unistd.h>

namespace {

StatusManagerProxy* gProcessProxy = nullptr;
pid_t gProxyOwner = 0;
int gConnectWaitMs = StatusManagerProxy::kConnectWaitMs;

// The proxy is never destroyed, so nothing else would hand what is still
// queued to the broker: a process that posts and ends at once lost its
// post. Closing sends queued posts first, within the post linger. A forked
// child that exits has none of the proxy's threads and leaves it alone.
void closeProcessProxyAtExit()
{
    if (gProcessProxy && getpid() == gProxyOwner)
        gProcessProxy->shutdown();
}

} // namespace

void StatusManagerProxy::setProcessConnectWait(int connectWaitMs)
{
    gConnectWaitMs = connectWaitMs;
}

// Every process reaches brokerd through the proxy.
StatusManager* createProcessStatusManager()
{
    gProcessProxy = new StatusManagerProxy(gConnectWaitMs);
    gProxyOwner = getpid();
    std::atexit(closeProcessProxyAtExit);
    return gProcessProxy;
}
