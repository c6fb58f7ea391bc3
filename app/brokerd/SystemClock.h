#pragma once

#include <cstdint>

// The box's real-time clock, as the broker sets it when a process posts the
// time it learnt from the server.
//
// A build for the box (the platform built without the simulated box) sets
// the kernel clock. A build for the simulated box runs on a development
// machine whose clock is not ours: the time is recorded and logged, never
// applied.

namespace brokerd {

// Sets the clock to whole seconds since 1970-01-01 UTC. False when the
// system refused.
bool setSystemClock(uint32_t secondsSinceEpoch);

// On the simulated box: the last time recorded, and how many times one was.
uint32_t recordedSystemClock();
unsigned recordedSystemClockCount();

} // namespace brokerd
