#include "StatusManager.h"
#include "StatusManagerProxy.h"

// Every process reaches brokerd through the proxy.
StatusManager* createProcessStatusManager()
{
    return new StatusManagerProxy();
}
