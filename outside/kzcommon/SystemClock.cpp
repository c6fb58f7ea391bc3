#include "kz/SystemClock.h"

#include "kz/Log.h"

#include <atomic>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {
std::atomic<uint32_t> gRecorded{0};
std::atomic<unsigned> gRecordedCount{0};
} // namespace

// This library stands in for the platform's only on development machines,
// so the clock is never applied here.
bool setSystemClock(uint32_t secondsSinceEpoch)
{
    gRecorded = secondsSinceEpoch;
    ++gRecordedCount;
    KZ_LOG(4, "System clock set to %u (simulated box: recorded, not applied)", secondsSinceEpoch);
    return true;
}

uint32_t recordedSystemClock()
{
    return gRecorded;
}

unsigned recordedSystemClockCount()
{
    return gRecordedCount;
}

} // namespace Tolvane
