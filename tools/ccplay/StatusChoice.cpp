// The status manager of ccplay: in the process by default, as a test box
// has it; brokerd's, reached through the proxy, when the caption manager
// plays a stream with the box's settings (--via-manager). Defined here, the
// factory takes the place of the one in libstatuslink.

#include "StatusChoice.h"

#include "StatusManager.h"
#include "StatusManagerProxy.h"

#include <cstdlib>

namespace {

bool gThroughBroker = false;
StatusManagerProxy* gProxy = nullptr;

class InProcessStatusManager final : public StatusManager
{
public:
    InProcessStatusManager() {}
};

// What is still queued for the broker reaches it before the process ends.
void closeProxyAtExit()
{
    if (gProxy)
        gProxy->shutdown();
}

} // namespace

namespace ccplay {

void useBrokerStatus()
{
    gThroughBroker = true;
}

} // namespace ccplay

StatusManager* createProcessStatusManager()
{
    if (!gThroughBroker)
        return new InProcessStatusManager();
    gProxy = new StatusManagerProxy();
    std::atexit(closeProxyAtExit);
    return gProxy;
}
