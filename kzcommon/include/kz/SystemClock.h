#pragma once

#include <cstdint>
#include <sys/time.h>

namespace Tolvane {

// The box's real-time clock, set from the time a process learnt from the
// server. On the box this is the kernel's clock; the simulated box runs on a
// development machine whose clock is not ours, so there the time is only
// recorded and logged.
//
// Whole seconds since 1970-01-01 UTC; false when the system refused.
bool setSystemClock(uint32_t secondsSinceEpoch);

// The box's real-time clock as the programs read it; false (errno set) when
// the system refused. On the box this is the kernel's clock. The simulated
// box keeps a clock of its own that runs with the machine's: it starts at
// the machine's time, or, when "<root>/rtc" holds a number of seconds since
// the epoch, at that time (the first reading in the process), as a box
// without a battery-backed clock starts at 1970 with "0"; setSystemClock
// moves it.
bool readSystemClock(struct timeval& now);

// The last time recorded, and how many times one was (simulated box only).
uint32_t recordedSystemClock();
unsigned recordedSystemClockCount();

} // namespace Tolvane
