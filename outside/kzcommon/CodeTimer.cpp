/*
 * Times a span in microseconds on the monotonic clock, from construction or the last restart(),
 * and logs it on destruction.
 */
#include "kz/CodeTimer.h"

#include "kz/Log.h"

#include <ctime>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

uint64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace

CodeTimer::CodeTimer(const char* name, int level) : mName(name), mLevel(level), mStartUs(nowUs()) {}

CodeTimer::~CodeTimer()
{
    // A null name turns the log line off; elapsedUs() still works.
    if (mName)
        KZ_LOG(mLevel, "%s took %llu us", mName, static_cast<unsigned long long>(elapsedUs()));
}

void CodeTimer::restart()
{
    mStartUs = nowUs();
}

uint64_t CodeTimer::elapsedUs() const
{
    return nowUs() - mStartUs;
}

} // namespace Tolvane
