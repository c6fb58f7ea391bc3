/*
 * Works out the stream position on demand: while playing, each query recomputes it from the start
 * mark; otherwise it returns what the last stop, step or reset stored.
 */
#include "TimeManager.h"

#include "kz/Clock.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

TimeManager::TimeManager()
{
    newVideo();
}

void TimeManager::newVideo()
{
    mPlaying = false;
    mStartMs = 0;
    mStartStreamTime = 0;
    mSpeed = 0;
    mStreamTime = 0;
}

void TimeManager::markStartPlay(int32_t speed, uint32_t msec)
{
    KZ_LOG(5, "Start speed=%d, msec=%u", speed, msec);
    mSpeed = speed;
    mStartStreamTime = msec;
    mStartMs = Tolvane::Clock::nowMs();
    mPlaying = true;
}

void TimeManager::markFrameStep(uint32_t msec)
{
    mPlaying = false;
    mStreamTime = msec;
    KZ_LOG(6, "StreamTime=%u", mStreamTime);
}

uint32_t TimeManager::getStreamTime()
{
    if (!mPlaying)
        return mStreamTime;
    const int32_t elapsed = static_cast<int32_t>(Tolvane::Clock::nowMs() - mStartMs);
    // Multiplied in 64 bits, as elapsed times speed can outgrow 32: 1500 ms at -2000 gives -3000.
    const int64_t delta = static_cast<int64_t>(elapsed) * mSpeed / 1000;
    // Tested first because the unsigned result would wrap below zero: start 2000 with delta -3000
    // yields 0.
    if (delta < 0 && -delta > static_cast<int64_t>(mStartStreamTime))
        mStreamTime = 0;
    else
        mStreamTime = static_cast<uint32_t>(mStartStreamTime + delta);
    KZ_LOG(7, "StreamTime=%u", mStreamTime);
    return mStreamTime;
}

void TimeManager::markStop()
{
    // Called to store the position reached; once mPlaying is false it can no longer be computed.
    getStreamTime();
    mSpeed = 0;
    mPlaying = false;
    KZ_LOG(5, "StreamTime=%u", mStreamTime);
}

} // namespace pavo_mediatransfer
