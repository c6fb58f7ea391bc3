// The status manager of a test process: the in-process store and dispatch,
// without the broker. Defined here, the factory takes the place of the one
// in libstatuslink that makes the broker proxy, so the code under test posts
// through StatusManager::getInstance(false) as it does on the box.

#include "StatusManager.h"

namespace {

class InProcessStatusManager final : public StatusManager
{
public:
    InProcessStatusManager() {}
};

} // namespace

StatusManager* createProcessStatusManager()
{
    return new InProcessStatusManager();
}
