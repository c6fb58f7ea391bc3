#pragma once

#include <cstdint>

namespace Tolvane {
class Condition;
class Mutex;
} // namespace Tolvane

namespace pavo_boot {

// The time the boot supervisor waits on and records recoveries with. The
// box's clock runs at its own pace; one made with a divisor runs that many
// times faster, so that a process test sees a minute of supervision in
// seconds. Tests of the supervisor's logic put a clock here that only moves
// when they step it.
//
// Threads: any.
class SupervisorClock
{
public:
    explicit SupervisorClock(uint32_t divisor = 1);
    virtual ~SupervisorClock() = default;

    SupervisorClock(const SupervisorClock&) = delete;
    SupervisorClock& operator=(const SupervisorClock&) = delete;

    // Milliseconds on a monotonic scale.
    virtual uint64_t nowMs();
    // Seconds since the epoch, for the recovery record.
    virtual int64_t epochSeconds();
    // Waits on the condition, mutex held, until it is signalled or nowMs()
    // reaches the deadline; may return early, so callers test both again.
    virtual void waitUntil(Tolvane::Condition& condition, Tolvane::Mutex& mutex, uint64_t deadlineMs);
    virtual void sleepMs(uint32_t ms);

private:
    const uint32_t mDivisor;
    const uint64_t mStartRealMs;
    const int64_t mStartEpoch;
};

} // namespace pavo_boot
