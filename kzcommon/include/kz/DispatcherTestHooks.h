#pragma once

// Hooks that let a test make a dispatcher's hand-offs happen at their worst
// moment every time. Nothing in the product sets them.

#include "kz/EventDispatcher.h"

#include <functional>

namespace Tolvane {

// Runs on the removing thread when the dispatcher's removeAgentsByReceiver is
// about to wait for an agent of the receiver under way, before it waits. An
// empty hook takes it away.
void setRemovalWaitHook(EventDispatcher& dispatcher, std::function<void()> hook);

} // namespace Tolvane
