// The devices of this test process post statuses and register for some:
// they reach the status manager's stub, never a broker.
#include "StatusManager.h"

namespace {

StatusManager* const kStatuses = StatusManager::getInstance(true);

} // namespace
