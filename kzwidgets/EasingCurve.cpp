/*
 * Reads samples from three fixed easing tables, taking each size from the array itself and
 * answering the last entry for an index past the end.
 */
#include "EasingCurve.h"

namespace kz_widgets {

namespace {

// Takes the array by reference, so the count follows the table and a plain pointer does not
// compile.
template <typename T, uint32_t N>
constexpr uint32_t entries(const T (&)[N])
{
    return N;
}

} // namespace

float EasingCurve::getInOutValue(int index)
{
    const uint32_t last = entries(mInOutCurve) - 1;
    // A negative index also gives the last entry, not the first.
    if (index < 0 || static_cast<uint32_t>(index) >= last)
        return mInOutCurve[last];
    return mInOutCurve[index];
}

uint32_t EasingCurve::getInOutSize()
{
    return entries(mInOutCurve);
}

float EasingCurve::getInOutAccelValue(uint32_t index)
{
    const uint32_t last = entries(mInOutCurveAccel) - 1;
    return mInOutCurveAccel[index < last ? index : last];
}

uint32_t EasingCurve::getInOutAccelSize()
{
    return entries(mInOutCurveAccel);
}

float EasingCurve::getInOutDecelValue(uint32_t index)
{
    const uint32_t last = entries(mInOutCurveDecel) - 1;
    return mInOutCurveDecel[index < last ? index : last];
}

uint32_t EasingCurve::getInOutDecelSize()
{
    return entries(mInOutCurveDecel);
}

} // namespace kz_widgets
