#include "kz/SystemClock.h"

#include "kz/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {
std::atomic<uint32_t> gRecorded{0};
std::atomic<unsigned> gRecordedCount{0};
} // namespace

bool setSystemClock(uint32_t secondsSinceEpoch)
{
#if PAVO_SIMULATED_BOX
    // The development machine's clock belongs to its owner, not to us.
    gRecorded = secondsSinceEpoch;
    ++gRecordedCount;
    KZ_LOG(4, "System clock set to %u (simulated box: recorded, not applied)", secondsSinceEpoch);
    return true;
#else
    struct timespec now = {};
    now.tv_sec = static_cast<time_t>(secondsSinceEpoch);
    if (clock_settime(CLOCK_REALTIME, &now) != 0) {
        const int error = errno;
        KZ_LOG(1, "Failed to set system clock to %u: %s; the clock keeps its time",
               secondsSinceEpoch, strerror(error));
        return false;
    }
    KZ_LOG(4, "System clock set to %u", secondsSinceEpoch);
    return true;
#endif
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
