#include "ScrollAreaAnimation.h"

#include "EasingCurve.h"
#include "Saturate.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstdlib>

KZ_LOG_MODULE()

namespace kz_widgets {

namespace {

using pavo_rendering::InputEventEnums::Keys;

// Index into a table of `last` + 1 entries at a time into a segment; the
// last entry from the segment's end on (also for a segment of no length).
uint64_t tableIndex(uint64_t last, uint64_t elapsedMs, uint64_t durationMs)
{
    if (durationMs == 0 || elapsedMs >= durationMs)
        return last;
    return last * elapsedMs / durationMs;
}

// Table values are formed into progress in double precision and truncated.
uint32_t toProgress(double fraction)
{
    const double progress = fraction * TimeDurationAnimation::kProgressEnd;
    return progress >= TimeDurationAnimation::kProgressEnd ? TimeDurationAnimation::kProgressEnd
                                                           : static_cast<uint32_t>(progress);
}

} // namespace

ScrollAreaAnimation::ScrollAreaAnimation(pavo_rendering::RectSizeI size)
    : TimeDurationAnimation(size),
      mTimePerStep(0),
      mLineStep(1),
      mPageLines(1),
      mLock("ScrollAreaAnimation", false),
      mState(kIdle),
      mStartScrollPos(0),
      mEaseOutScrollPos(0),
      mDistance(0),
      mRequestedDistance(0),
      mStepCount(0),
      mProgress(0),
      mSegmentElapsedMs(0)
{
    setEasingCurve(kInOutCurve);
    // As if the last key had been let go: the first press is a new press.
    mLastKeyEvent.released = 1;
    mLastKeyEvent.source = pavo_rendering::InputEventEnums::kInputSourceRemote;
    mLastKeyEvent.pairedDeviceId = -1;
}

ScrollAreaAnimation::~ScrollAreaAnimation() {}

bool ScrollAreaAnimation::tuningUsable() const
{
    // The line step divides every duration and a page is made of lines.
    return mLineStep > 0 && mPageLines > 0 && mTimePerStep >= 0;
}

bool ScrollAreaAnimation::scroll(pavo_rendering::InputEvent event)
{
    const pavo_rendering::InputEvent last = mLastKeyEvent;
    mLastKeyEvent = event;
    if (!mScrollArea) {
        KZ_LOG(2, "ScrollAreaAnimation %p has no scroll area: key %d ignored", static_cast<void*>(this),
               int(event.key));
        return false;
    }
    if (!tuningUsable()) {
        KZ_LOG(0, "ScrollAreaAnimation [%s]: unusable tuning (%d ms per step, line %d, page %d lines): key %d ignored",
               mScrollArea->getName().c_str(), mTimePerStep, mLineStep, mPageLines, int(event.key));
        return false;
    }
    const int64_t line = mLineStep;
    const int64_t page = int64_t(mPageLines) * mLineStep;

    if (event.released && !last.released) {
        switch (mState) {
        case kAccelerating:
        case kPeak:
        case kEaseOut: stopScroll(); return false;
        case kSingleMove: return false;
        default: break;
        }
        int64_t distance = 0;
        switch (event.key) {
        case Keys::kKeyChannelUp: distance = -page; break;
        case Keys::kKeyChannelDown: distance = page; break;
        case Keys::kKeyUp: distance = -line; break;
        case Keys::kKeyDown: distance = line; break;
        default: return false;
        }
        // A further short press while one runs: the new segment starts where
        // the last step left the area, not back at the first one's start
        // time, which would jump most of the way at once.
        if (!setScroll(mScrollArea->getYScrollPos(), distance))
            return false;
        mState = kSingleStep;
        return true;
    }

    if (!event.released && !last.released && mState == kIdle) {
        ScrollAnimationState next = kIdle;
        switch (event.key) {
        case Keys::kKeyChannelUp: next = setToScrollUpContinuously(page); break;
        case Keys::kKeyChannelDown: next = setToScrollDownContinuously(page); break;
        case Keys::kKeyUp: next = setToScrollUpContinuously(line); break;
        case Keys::kKeyDown: next = setToScrollDownContinuously(line); break;
        default: return false;
        }
        if (next == kIdle)
            return false;
        mState = next;
        return true;
    }
    return false;
}

bool ScrollAreaAnimation::setScroll(int start, int64_t distance)
{
    const int max = mScrollArea->getMaxYScrollPos();
    const int from = std::clamp(start, 0, max);
    const int64_t to = std::clamp<int64_t>(int64_t(from) + distance, 0, max);
    if (to == from) {
        KZ_LOG(6, "ScrollAreaAnimation [%s]: no room to scroll %lld from %d (range 0..%d)",
               mScrollArea->getName().c_str(), static_cast<long long>(distance), from, max);
        return false;
    }
    // Re-aimed while running: the time so far belongs to the old segment.
    if (isRunning()) {
        setStartTime(getStartTime() + mSegmentElapsedMs);
        mSegmentElapsedMs = 0;
        mProgress = 0;
    }
    mStartScrollPos = from;
    mDistance = int(to - from);
    const float duration = float(std::abs(mDistance)) / float(mLineStep) * float(mTimePerStep);
    setDuration(static_cast<uint64_t>(duration));
    KZ_LOG(6, "ScrollAreaAnimation [%s]: segment from %d by %d in %llu ms", mScrollArea->getName().c_str(),
           mStartScrollPos, mDistance, static_cast<unsigned long long>(getDuration()));
    return true;
}

bool ScrollAreaAnimation::scrollBy(int64_t distance)
{
    return setScroll(mScrollArea->getYScrollPos(), distance);
}

ScrollAreaAnimation::ScrollAnimationState ScrollAreaAnimation::setToScrollUpContinuously(int64_t distance)
{
    const int64_t half = distance / 2;
    if (!scrollBy(-half))
        return kIdle;
    mRequestedDistance = -half;
    if (mScrollArea->getYScrollPos() - half < 1)
        return kSingleMove;   // the top is within reach
    mEaseOutScrollPos = int(half);
    KZ_LOG(6, "setToScrollUpContinuously: mEaseOutScrollPos %d", mEaseOutScrollPos);
    return kAccelerating;
}

ScrollAreaAnimation::ScrollAnimationState ScrollAreaAnimation::setToScrollDownContinuously(int64_t distance)
{
    const int64_t half = distance / 2;
    if (!scrollBy(half))
        return kIdle;
    mRequestedDistance = half;
    const int max = mScrollArea->getMaxYScrollPos();
    if (mScrollArea->getYScrollPos() + half >= max)
        return kSingleMove;   // the bottom is within reach
    mEaseOutScrollPos = int(max - half);
    KZ_LOG(6, "setToScrollDownContinuously: mEaseOutScrollPos %d", mEaseOutScrollPos);
    return kAccelerating;
}

void ScrollAreaAnimation::beginNextSegment(int64_t requested)
{
    setStartTime(getStartTime() + mSegmentElapsedMs);
    mSegmentElapsedMs = 0;
    mProgress = 0;
    mRequestedDistance = requested;
    // At the end already: an empty segment, which the next step ends.
    if (!scrollBy(requested)) {
        mStartScrollPos = mScrollArea->getYScrollPos();
        mDistance = 0;
        setDuration(0);
    }
}

void ScrollAreaAnimation::transitionToPeak()
{
    if (mState == kAccelerating) {
        mRequestedDistance *= 2;
        mState = kPeak;
    }
    beginNextSegment(mRequestedDistance);
}

void ScrollAreaAnimation::transitionToEaseOut()
{
    if (mState == kPeak) {
        mRequestedDistance /= 2;
        mState = kEaseOut;
    }
    beginNextSegment(mRequestedDistance);
}

void ScrollAreaAnimation::stopScroll()
{
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(6, "stopScroll, pos: %d, time %llu", mScrollArea ? mScrollArea->getYScrollPos() : 0,
           static_cast<unsigned long long>(mSegmentElapsedMs));
    if (mState == kAccelerating)
        mEaseOutScrollPos = mStartScrollPos + mDistance / 2;   // eases out once the peak begins
    else if (mState == kPeak)
        transitionToEaseOut();
}

void ScrollAreaAnimation::onStart()
{
    KZ_LOG(6, "ScrollAreaAnimation::onStart");
    if (!mScrollArea)
        KZ_LOG(0, "No widget set yet!");
    else
        mStepCount = 0;
}

void ScrollAreaAnimation::onStop()
{
    KZ_LOG(6, "SCA: onStop, done: %u, steps: %u, pos: %d", mProgress, mStepCount,
           mScrollArea ? mScrollArea->getYScrollPos() : 0);
    // Handed to its screen again for the next scroll.
    clearStarted();
    mState = kIdle;
    mProgress = 0;
    mSegmentElapsedMs = 0;
}

void ScrollAreaAnimation::onStepTo(uint64_t elapsedMs)
{
    if (!isRunning())
        return;
    // Started without a scroll (or without an area): nothing would ever end it.
    if (!mScrollArea || mState == kIdle) {
        KZ_LOG(2, "ScrollAreaAnimation %p stepped with no scroll set up: stopped", static_cast<void*>(this));
        stop();
        return;
    }
    const uint64_t duration = getDuration();
    if (duration == 0) {
        // No time per step: straight to the segment's end.
        updateAnimationVars(kProgressEnd);
        stop();
        return;
    }
    uint32_t progress = 0;
    if (getEasingCurve() != kInOutCurve) {
        mSegmentElapsedMs = elapsedMs;
        progress = elapsedMs >= duration ? kProgressEnd : uint32_t(elapsedMs * kProgressEnd / duration);
        if (progress >= kProgressEnd - 1)
            progress = kProgressEnd;
        updateAnimationVars(progress);
    } else if (mState == kSingleStep || mState == kSingleMove) {
        mSegmentElapsedMs = elapsedMs;
        const uint64_t index = tableIndex(EasingCurve::getInOutSize() - 1, elapsedMs, duration);
        progress = toProgress(EasingCurve::getInOutValue(int(index)));
        updateAnimationVars(progress);
    } else {
        progress = updateContinuousScrollAnimation(elapsedMs);
    }
    if (progress >= kProgressEnd)
        stop();
}

uint32_t ScrollAreaAnimation::updateContinuousScrollAnimation(uint64_t elapsedMs)
{
    Tolvane::AutoLock lock(mLock);
    mSegmentElapsedMs = elapsedMs;
    const uint64_t duration = getDuration();
    switch (mState) {
    case kAccelerating: {
        const uint64_t index = tableIndex(EasingCurve::getInOutAccelSize() - 1, elapsedMs, duration);
        const uint32_t progress = toProgress(EasingCurve::getInOutAccelValue(uint32_t(index)));
        updateAnimationVars(progress);
        if (isRunning() && progress >= kProgressEnd) {
            KZ_LOG(6, "Transition to peak at pos %d", mScrollArea->getYScrollPos());
            transitionToPeak();
        }
        break;
    }
    case kPeak: {
        // Constant speed: one step size per in-out index, so a whole step
        // takes a sixth of the segment's duration. A step that finds the
        // segment done carries the time past its end into the next one;
        // restarting at the step itself would lose up to a step's time per
        // segment and stutter.
        uint64_t segmentElapsed = elapsedMs;
        while (true) {
            const uint64_t segmentDuration = getDuration();
            const uint64_t index = tableIndex(EasingCurve::getInOutSize() - 1, segmentElapsed, segmentDuration);
            const uint32_t progress = toProgress(double(float(index) * EasingCurve::getStepSize()));
            updateAnimationVars(progress);
            if (!isRunning())
                break;
            const int position = mScrollArea->getYScrollPos();
            if ((mDistance < 0 && position <= mEaseOutScrollPos) ||
                (mDistance > 0 && position >= mEaseOutScrollPos)) {
                KZ_LOG(6, "Transition to ease out at pos %d", position);
                transitionToEaseOut();
                break;
            }
            if (progress < kProgressEnd)
                break;
            KZ_LOG(6, "Transition to peak at pos %d", position);
            const uint64_t wholeStepMs = segmentDuration / 6;
            if (wholeStepMs == 0 || mDistance == 0 || segmentElapsed <= wholeStepMs) {
                transitionToPeak();
                break;
            }
            mSegmentElapsedMs = wholeStepMs;
            transitionToPeak();
            segmentElapsed -= wholeStepMs;
            mSegmentElapsedMs = segmentElapsed;
        }
        break;
    }
    case kEaseOut: {
        const uint64_t index = tableIndex(EasingCurve::getInOutDecelSize() - 1, elapsedMs, duration);
        updateAnimationVars(toProgress(EasingCurve::getInOutDecelValue(uint32_t(index))));
        break;
    }
    default: break;
    }
    return mProgress;
}

void ScrollAreaAnimation::updateAnimationVars(uint32_t progress)
{
    mProgress = progress;
    if (!mScrollArea)
        return;
    const int64_t position = mStartScrollPos + int64_t(progress) * mDistance / int64_t(kProgressEnd);
    KZ_LOG(7, "Updating y scroll pos to %lld", static_cast<long long>(position));
    mScrollArea->setYScrollPos(saturate32(position));
    ++mStepCount;
    if (position < 0 || position > mScrollArea->getMaxYScrollPos()) {
        KZ_LOG(6, "ScrollAreaAnimation [%s]: position %lld left the range 0..%d, stop early",
               mScrollArea->getName().c_str(), static_cast<long long>(position), mScrollArea->getMaxYScrollPos());
        stop();
    }
}

} // namespace kz_widgets
