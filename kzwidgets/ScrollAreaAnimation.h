#pragma once

#include "ScrollArea.h"
#include "TimeDurationAnimation.h"

#include "InputEvent.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

#include <cstdint>

namespace kz_widgets {

// Scrolls a scroll area smoothly for the scroll keys (Up and Down Arrow,
// Channel Up and Down). A short press moves one line or one page along the
// in-out curve when it is released. A held key (repeated as further
// presses) starts a continuous scroll on its first repetition: it
// accelerates over half a step, runs at constant speed in whole-step
// segments and eases out over half a step, when the key is released or
// the end comes near. Movement is computed from the time since the
// segment began, so it keeps its speed whatever the step rate.
//
// A screen with a long text owns one, sets the tuning fields once, calls
// setWidget and hands every scroll key, press and release, to scroll().
// When scroll() returns true and the animation has not started, the screen
// adds it to the screen manager and starts it. It clears its started mark
// when it ends, so the same object is handed over again for the next
// scroll.
//
// Positions never leave 0..getMaxYScrollPos() of the area; a scroll that
// cannot move (at that end, or nothing to scroll) is refused.
//
// Threads: the local UI's event thread, like every animation; the lock
// also keeps stopScroll and a continuous step from changing the segment at
// once.
class ScrollAreaAnimation : public TimeDurationAnimation
{
public:
    enum ScrollAnimationState : int {
        kIdle = 0,
        kSingleStep = 1,     // a short press: one line or page, in-out curve
        kSingleMove = 2,     // a held key with the end within half a step
        kAccelerating = 3,
        kPeak = 4,           // constant speed, one segment per step
        kEaseOut = 5,
    };

    explicit ScrollAreaAnimation(pavo_rendering::RectSizeI size);

    // Holds the area.
    void setWidget(ScrollArea* area) { mScrollArea = area; }

    // True when a scroll was started or re-aimed: the caller then adds and
    // starts the animation unless it has started already.
    bool scroll(pavo_rendering::InputEvent event);
    // Ends a continuous scroll smoothly: it eases out over half a step from
    // where it is; while still accelerating, it first finishes that half
    // step and eases out as the peak begins.
    void stopScroll();

    ScrollAnimationState getState() const { return mState; }
    uint32_t getProgress() const { return mProgress; }

    // Tuning, set once before the first scroll. The screens with long texts
    // use 600 ms per step, 76-pixel lines and 7-line pages.
    int mTimePerStep;   // ms per line step; 0 jumps to each segment's end
    int mLineStep;      // pixels per line, above 0
    int mPageLines;     // lines per page, above 0

protected:
    ~ScrollAreaAnimation() override;

    void onStart() override;
    void onStop() override;
    void onStepTo(uint64_t elapsedMs) override;
    void updateAnimationVars(uint32_t progress) override;

private:
    // Aims the segment at start + distance, both cut to the scroll range;
    // false, leaving the segment as it was, when that does not move.
    bool setScroll(int start, int64_t distance);
    bool scrollBy(int64_t distance);
    // The continuous scroll's first segment: kSingleMove when the end is
    // within half a step, kAccelerating otherwise; kIdle when nothing moves.
    ScrollAnimationState setToScrollUpContinuously(int64_t distance);
    ScrollAnimationState setToScrollDownContinuously(int64_t distance);
    void transitionToPeak();
    void transitionToEaseOut();
    // The next segment starts where the last step left this one.
    void beginNextSegment(int64_t requested);
    uint32_t updateContinuousScrollAnimation(uint64_t elapsedMs);
    bool tuningUsable() const;

    Tolvane::SmartPtr<ScrollArea> mScrollArea;
    Tolvane::Mutex mLock;
    ScrollAnimationState mState;
    int mStartScrollPos;
    int mEaseOutScrollPos;
    int mDistance;            // signed, cut to the range; negative scrolls up
    // What the continuous scroll asked for before the cut at the end: the
    // next peak segment and the ease out are measured from it, so a scroll
    // that meets the end on a shortened segment still glides all the way.
    int64_t mRequestedDistance;
    uint32_t mStepCount;      // since start, for the log
    uint32_t mProgress;       // 0..10000 of the current segment
    uint64_t mSegmentElapsedMs;   // at the last step of the current segment
    pavo_rendering::InputEvent mLastKeyEvent;
};

} // namespace kz_widgets
