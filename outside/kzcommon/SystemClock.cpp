/*
 * Sets and reads the wall clock. A normal build changes the kernel's clock; with
 * PAVO_SIMULATED_BOX the machine's clock is left alone, and readSystemClock adds an offset to it
 * instead. That offset comes from the latest set or, if a read comes first, from the start time in
 * the rtc file.
 */
#include "kz/SystemClock.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {
// Written in the simulated build alone; elsewhere both stay 0.
std::atomic<uint32_t> gRecorded{0};
std::atomic<unsigned> gRecordedCount{0};

#if PAVO_SIMULATED_BOX
// The simulated box's clock as an offset from the machine's, in seconds.
std::mutex gOffsetLock;
bool gOffsetKnown = false;
int64_t gOffset = 0;

// The offset a box with the start time in "<root>/rtc" has; 0 without one.
int64_t startOffset(time_t machineNow)
{
    std::ifstream in(boxPath("/rtc"));
    long long start = 0;
    if (!in || !(in >> start))
        return 0;
    // Keeps the start within what setSystemClock's 32-bit seconds can express.
    if (start < 0 || start > 0xFFFFFFFFll) {
        KZ_LOG(2, "Box clock start %lld in %s is out of range; the machine's time is used", start,
               boxPath("/rtc").c_str());
        return 0;
    }
    KZ_LOG(4, "Box clock starts at %lld", start);
    return static_cast<int64_t>(start) - static_cast<int64_t>(machineNow);
}
#endif
} // namespace

bool setSystemClock(uint32_t secondsSinceEpoch)
{
#if PAVO_SIMULATED_BOX
    // The development machine's clock belongs to its owner, not to us.
    gRecorded = secondsSinceEpoch;
    ++gRecordedCount;
    {
        std::lock_guard<std::mutex> guard(gOffsetLock);
        // Set to 5000 when the machine says 1000, the offset is 4000, and a read ten seconds later
        // gives 5010.
        gOffset = static_cast<int64_t>(secondsSinceEpoch) - static_cast<int64_t>(time(nullptr));
        gOffsetKnown = true;
    }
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

bool readSystemClock(struct timeval& now)
{
    if (gettimeofday(&now, nullptr) != 0)
        return false;
#if PAVO_SIMULATED_BOX
    std::lock_guard<std::mutex> guard(gOffsetLock);
    // Worked out once: the machine's time moves on, so working it out again would throw the box's
    // clock back to its start.
    if (!gOffsetKnown) {
        gOffset = startOffset(now.tv_sec);
        gOffsetKnown = true;
    }
    now.tv_sec = static_cast<time_t>(now.tv_sec + gOffset);
#endif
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
