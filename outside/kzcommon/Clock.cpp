#include "kz/Clock.h"

#include "EventDispatcherImpl.h"

#include <atomic>
#include <ctime>

namespace Tolvane {

namespace {

// Milliseconds of the installed test clock, or -1 for none.
std::atomic<int64_t> gTestNowMs{-1};

uint64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace

uint64_t Clock::nowMs()
{
    const int64_t test = gTestNowMs.load(std::memory_order_acquire);
    return test >= 0 ? static_cast<uint64_t>(test) : monotonicMs();
}

bool testClockInstalled()
{
    return gTestNowMs.load(std::memory_order_acquire) >= 0;
}

TestClock::TestClock()
{
    gTestNowMs.store(static_cast<int64_t>(monotonicMs()), std::memory_order_release);
    wakeAllDispatchers();   // sleepers timed against the real clock wait for the test's time now
}

TestClock::~TestClock()
{
    gTestNowMs.store(-1, std::memory_order_release);
    wakeAllDispatchers();
}

void TestClock::advance(uint64_t ms)
{
    gTestNowMs.fetch_add(static_cast<int64_t>(ms), std::memory_order_acq_rel);
    wakeAllDispatchers();
}

uint64_t TestClock::nowMs() const
{
    return static_cast<uint64_t>(gTestNowMs.load(std::memory_order_acquire));
}

} // namespace Tolvane
