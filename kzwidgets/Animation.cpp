/*
 * Runs the start, step and stop cycle and turns clock readings into elapsed time for the subclass,
 * sending optional screen events at both ends.
 */
#include "Animation.h"

#include "ScreenManager.h"

#include "kz/Log.h"

#include <utility>

KZ_LOG_MODULE()

namespace kz_widgets {

Animation::Animation(pavo_rendering::RectSizeI size)
    : mRunning(false), mStarted(false), mStartTime(0), mSize(size), mScreenManager(nullptr)
{
}

Animation::~Animation() {}

void Animation::start(uint64_t nowMs)
{
    if (mRunning)
        return;
    mStartTime = nowMs;
    onStart();
    // Set after onStart, so a stop() from inside that hook is ignored.
    mRunning = true;
    mStarted = true;
}

void Animation::stop()
{
    if (!mRunning)
        return;
    // Cleared first, so an onStop that calls stop() again returns at once.
    mRunning = false;
    onStop();
}

void Animation::stepTo(uint64_t nowMs)
{
    // The unsigned subtraction would wrap: time 90 with start 100 would give an elapsed time near
    // 2^64.
    if (nowMs < mStartTime)
        return;
    onStepTo(nowMs - mStartTime);
}

void Animation::setStartScreenEvent(std::string event)
{
    mStartScreenEvent = std::move(event);
}

void Animation::setStopScreenEvent(std::string event)
{
    mStopScreenEvent = std::move(event);
}

void Animation::onStart()
{
    sendScreenEvent(mStartScreenEvent);
}

void Animation::onStop()
{
    sendScreenEvent(mStopScreenEvent);
}

void Animation::sendScreenEvent(const std::string& event)
{
    if (event.empty() || !mScreenManager)
        return;
    KZ_LOG(6, "animation %p sends screen event [%s]", static_cast<void*>(this), event.c_str());
    mScreenManager->notifyScreenEvent(event, false);
}

} // namespace kz_widgets
