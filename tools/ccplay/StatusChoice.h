#pragma once

namespace ccplay {

// Before the first StatusManager::getInstance: statuses go through brokerd.
void useBrokerStatus();

} // namespace ccplay
