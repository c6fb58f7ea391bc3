/*
 * Scales elapsed monotonic time by the divisor and turns scaled deadlines back into real waits.
 */
#include "SupervisorClock.h"

#include "kz/Mutex.h"

#include <ctime>
#include <thread>

namespace pavo_boot {

namespace {

uint64_t realMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace

SupervisorClock::SupervisorClock(uint32_t divisor)
    : mDivisor(divisor == 0 ? 1 : divisor), mStartRealMs(realMs()), mStartEpoch(static_cast<int64_t>(time(nullptr)))
{
}

uint64_t SupervisorClock::nowMs()
{
    // With divisor 60, one real second after construction reads as 60000 ms after the start.
    return mStartRealMs + (realMs() - mStartRealMs) * mDivisor;
}

int64_t SupervisorClock::epochSeconds()
{
    // Unscaled time follows changes to the system clock; scaled time counts on from the start
    // value.
    if (mDivisor == 1)
        return static_cast<int64_t>(time(nullptr));
    return mStartEpoch + static_cast<int64_t>((nowMs() - mStartRealMs) / 1000u);
}

void SupervisorClock::waitUntil(Tolvane::Condition& condition, Tolvane::Mutex& mutex, uint64_t deadlineMs)
{
    const uint64_t now = nowMs();
    if (now >= deadlineMs)
        return;
    // Rounded up: a wait cut short by rounding would wake before its deadline
    // and only go round once more.
    const uint64_t real = (deadlineMs - now + mDivisor - 1) / mDivisor;
    condition.Wait(mutex, static_cast<unsigned>(real > 0xFFFFFFFFu ? 0xFFFFFFFFu : real));
}

void SupervisorClock::sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds((ms + mDivisor - 1) / mDivisor));
}

} // namespace pavo_boot
