#pragma once

#include <cstdint>

namespace Tolvane {

// The box's real-time clock, set from the time a process learnt from the
// server. On the box this is the kernel's clock; the simulated box runs on a
// development machine whose clock is not ours, so there the time is only
// recorded and logged.
//
// Whole seconds since 1970-01-01 UTC; false when the system refused.
bool setSystemClock(uint32_t secondsSinceEpoch);

// The last time recorded, and how many times one was (simulated box only).
uint32_t recordedSystemClock();
unsigned recordedSystemClockCount();

} // namespace Tolvane
