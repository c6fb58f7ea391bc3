/*
 * Adds up time between starts and stops. start() and restart() note the clock, stop() adds the
 * interval since then to mElapsed, and getElapsedTime() includes a run in progress without ending
 * it. mLastStart counts only while mRunning is true.
 */
#include "pavocommon/Stopwatch.h"

#include "kz/Log.h"
#include "kz/Tracer.h"

KZ_LOG_MODULE()

namespace pavocommon {

Stopwatch::Stopwatch(std::string name) : mName(std::move(name)), mElapsed(0), mRunning(false), mLastStart{}
{
    KZ_TRACE(7);
}

Stopwatch::~Stopwatch()
{
    KZ_TRACE(7);
}

std::string Stopwatch::getName()
{
    KZ_TRACE(7);
    return mName;
}

void Stopwatch::start()
{
    KZ_TRACE(7);
    // A second start must not move mLastStart, or the time run so far would be lost.
    if (mRunning)
        return;
    mLastStart = now();
    mRunning = true;
}

void Stopwatch::stop()
{
    KZ_TRACE(7);
    if (!mRunning)
        return;
    mElapsed += runningInterval();
    mRunning = false;
}

// A run in progress is dropped, not added.
void Stopwatch::reset()
{
    KZ_TRACE(7);
    mElapsed = 0;
    mRunning = false;
}

void Stopwatch::restart()
{
    KZ_TRACE(7);
    mElapsed = 0;
    mLastStart = now();
    mRunning = true;
}

bool Stopwatch::isRunning()
{
    KZ_TRACE(7);
    return mRunning;
}

uint64_t Stopwatch::getElapsedTime()
{
    KZ_TRACE(7);
    if (!mRunning)
        return mElapsed;
    return mElapsed + runningInterval();
}

// Refers to the member itself, so writing to it shifts a running interval. Zero before the first
// start.
ct_timer_t& Stopwatch::getLastStartTime()
{
    KZ_TRACE(7);
    return mLastStart;
}

// A wall clock set back past the last start counts as no time, not as an
// interval wrapped round to half a million years.
uint64_t Stopwatch::runningInterval() const
{
    const uint64_t end = micros(now());
    const uint64_t begin = micros(mLastStart);
    return end > begin ? end - begin : 0;
}

uint64_t Stopwatch::micros(const ct_timer_t& t)
{
    // 1 s and 500000000 ns give 1500000; fractions of a microsecond are cut.
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

ct_timer_t Stopwatch::now()
{
    ct_timer_t t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

} // namespace pavocommon
