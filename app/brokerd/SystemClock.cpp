/*
 * Sets the kernel clock or only stores the requested time, as chosen at compile time; where the
 * kernel clock is set, both recorded values stay 0.
 */
#include "SystemClock.h"

#include "kz/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/time.h>

KZ_LOG_MODULE()

namespace brokerd {

namespace {
std::atomic<uint32_t> gRecorded{0};
std::atomic<unsigned> gRecordedCount{0};
} // namespace

bool setSystemClock(uint32_t secondsSinceEpoch)
{
#if defined(PAVO_SIMULATED_BOX) && !PAVO_SIMULATED_BOX
    // Compiled only when PAVO_SIMULATED_BOX is defined as 0; left undefined, the build records
    // instead.
    struct timeval now = {static_cast<time_t>(secondsSinceEpoch), 0};
    if (settimeofday(&now, nullptr) != 0) {
        // Copied first, since logging may overwrite errno.
        const int error = errno;
        KZ_LOG(0, "Failed to set system clock to %u: %s", secondsSinceEpoch, strerror(error));
        return false;
    }
    return true;
#else
    // Stored before the count rises, so a thread that sees the new count never reads an older
    // time.
    gRecorded = secondsSinceEpoch;
    ++gRecordedCount;
    KZ_LOG(4, "System clock set to %u (simulated box: recorded, not applied)", secondsSinceEpoch);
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

} // namespace brokerd
