// The decoders of this test process post their error events to the status
// manager's stub, never to a broker.
#include "StatusManager.h"

namespace {

StatusManager* const kStatuses = StatusManager::getInstance(true);

} // namespace
