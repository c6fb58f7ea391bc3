#include "StatusManager.h"

namespace {

// Serves the process from the in-process store until the broker proxy takes
// this place.
class ProcessStatusManager final : public StatusManager
{
};

} // namespace

StatusManager* createProcessStatusManager()
{
    return new ProcessStatusManager();
}
