#include "TimeDurationAnimation.h"

#include "EasingCurve.h"

namespace kz_widgets {

TimeDurationAnimation::TimeDurationAnimation(pavo_rendering::RectSizeI size)
    : Animation(size), mDurationMs(1000), mCurve(kLinearCurve)
{
}

TimeDurationAnimation::~TimeDurationAnimation() {}

uint32_t TimeDurationAnimation::progressAt(uint64_t elapsedMs) const
{
    // Also keeps the products below from overflowing after a long stall.
    if (elapsedMs >= mDurationMs)
        return kProgressEnd;
    if (mCurve == kInOutCurve) {
        const uint64_t index = (EasingCurve::getInOutSize() - 1) * elapsedMs / mDurationMs;
        // Formed in single precision and truncated, like every table reader.
        return static_cast<uint32_t>(EasingCurve::getInOutValue(static_cast<int>(index)) *
                                     static_cast<float>(kProgressEnd));
    }
    return static_cast<uint32_t>(elapsedMs * kProgressEnd / mDurationMs);
}

void TimeDurationAnimation::onStepTo(uint64_t elapsedMs)
{
    if (!isRunning())
        return;
    const uint32_t progress = progressAt(elapsedMs);
    updateAnimationVars(progress);
    if (progress >= kProgressEnd - 1)
        stop();
}

} // namespace kz_widgets
