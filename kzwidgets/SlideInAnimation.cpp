/*
 * Places the widget for each progress step of a slide that ends at its resting origin. The
 * distance still to go is added or subtracted along one axis, as the direction says.
 */
#include "SlideInAnimation.h"

#include "Saturate.h"

namespace kz_widgets {

SlideInAnimation::SlideInAnimation(pavo_rendering::RectSizeI size)
    : WidgetInAnimation(size), SlideAnimationSettings(kRight)
{
}

SlideInAnimation::~SlideInAnimation() {}

void SlideInAnimation::determineNextDrawParams(uint32_t progress)
{
    Widget* widget = getWidget();
    if (!widget)
        return;
    // Each position is formed from the resting origin, not the previous position, so rounding does
    // not build up. With kRight, a widget 200 wide resting at x 50 stands at 250, 150 and 50 for
    // progress 0, 5000 and 10000.
    const PointI rest = getRestingOrigin();
    // What is still to go: the whole length at 0, nothing at the end.
    const int64_t dx = widget->getWidth() - share(widget->getWidth(), progress);
    const int64_t dy = widget->getHeight() - share(widget->getHeight(), progress);
    switch (mDirection) {
    case kRight: moveWidget(*widget, rest, PointI{saturate32(rest.x + dx), rest.y}); break;
    case kLeft: moveWidget(*widget, rest, PointI{saturate32(rest.x - dx), rest.y}); break;
    case kDown: moveWidget(*widget, rest, PointI{rest.x, saturate32(rest.y - dy)}); break;
    case kUp: moveWidget(*widget, rest, PointI{rest.x, saturate32(rest.y + dy)}); break;
    default: break;
    }
    widget->expose();
}

} // namespace kz_widgets
