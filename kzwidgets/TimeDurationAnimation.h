#pragma once

#include "Animation.h"

namespace kz_widgets {

// An animation that runs for a set duration: each step turns the elapsed
// time into progress (hundredths of a percent, 0 to 10000) along its easing
// curve, hands it to updateAnimationVars and stops once the end is reached.
// The last progress handed on is 9999 or 10000, so a subclass always draws
// its end state before the stop.
//
// Threads: the local UI's event thread, like every animation.
class TimeDurationAnimation : public Animation
{
public:
    enum : int {
        kLinearCurve = 0,   // the default
        kInOutCurve = 3,    // EasingCurve's in-out table
    };
    static constexpr uint32_t kProgressEnd = 10000;

    explicit TimeDurationAnimation(pavo_rendering::RectSizeI size);

    void setDuration(uint64_t durationMs) { mDurationMs = durationMs; }
    // Any curve but the in-out one runs linearly.
    void setEasingCurve(int curve) { mCurve = curve; }
    uint64_t getDuration() const { return mDurationMs; }
    int getEasingCurve() const { return mCurve; }

protected:
    ~TimeDurationAnimation() override;

    void onStepTo(uint64_t elapsedMs) override;
    virtual void updateAnimationVars(uint32_t progress) = 0;

    // Progress at a time since the start; kProgressEnd from the duration on
    // (also for a duration of 0).
    uint32_t progressAt(uint64_t elapsedMs) const;

private:
    uint64_t mDurationMs;
    int mCurve;
};

} // namespace kz_widgets
