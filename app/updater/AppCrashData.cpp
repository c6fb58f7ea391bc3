/*
 * Slides a window over the latest recovery times, so only their span decides a reboot.
 */
#include "AppCrashData.h"

namespace pavo_boot {

AppCrashData::AppCrashData() : mTotal(0)
{
    mTimes.reserve(32);
}

void AppCrashData::logAppCrash(int64_t nowSeconds)
{
    if (mTimes.size() >= kLimit)
        mTimes.erase(mTimes.begin());
    mTimes.push_back(nowSeconds);
    ++mTotal;
}

bool AppCrashData::shouldReset() const
{
    if (mTimes.size() < kLimit)
        return false;
    const int64_t oldest = mTimes.front();
    const int64_t newest = mTimes.back();
    // Times 0, 100, 239 give true; a last time of 240, or 0 after a clock step, gives false.
    return newest > oldest && newest - oldest < kWindowSeconds;
}

} // namespace pavo_boot
