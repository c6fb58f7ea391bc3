#pragma once

#include <cstdint>
#include <vector>

namespace pavo_boot {

// The boot supervisor's record of its recoveries of the client application:
// the times of the most recent ones and how many there were in all. Too
// many within the window mean restarting the client no longer helps.
//
// Threads: the supervisor's recovery only.
class AppCrashData
{
public:
    AppCrashData();

    // Records a recovery at that time (seconds since the epoch); the oldest
    // time goes once the record holds the limit.
    void logAppCrash(int64_t nowSeconds);
    // True when the record holds the limit of times and they all lie within
    // less than the window.
    bool shouldReset() const;
    uint32_t total() const { return mTotal; }

    static constexpr uint32_t kLimit = 3;
    static constexpr int64_t kWindowSeconds = 240;

private:
    uint32_t mTotal;
    std::vector<int64_t> mTimes;   // oldest first
};

} // namespace pavo_boot
