/*
 * Moves the widget away from its resting origin by a share of its width or height that grows with
 * progress, then exposes it.
 */
#include "SlideOutAnimation.h"

#include "Saturate.h"

namespace kz_widgets {

SlideOutAnimation::SlideOutAnimation(pavo_rendering::RectSizeI size)
    : WidgetOutAnimation(size), SlideAnimationSettings(kLeft)
{
}

SlideOutAnimation::~SlideOutAnimation() {}

void SlideOutAnimation::determineNextDrawParams(uint32_t progress)
{
    Widget* widget = getWidget();
    if (!widget)
        return;
    const PointI rest = getRestingOrigin();
    // Nothing at progress 0, the whole width at 10000: with kLeft, a widget 200 wide resting at x
    // 50 stands at -50 for 5000 and at -150 for 10000.
    const int64_t dx = share(widget->getWidth(), progress);
    const int64_t dy = share(widget->getHeight(), progress);
    switch (mDirection) {
    case kRight: moveWidget(*widget, rest, PointI{saturate32(rest.x + dx), rest.y}); break;
    case kLeft: moveWidget(*widget, rest, PointI{saturate32(rest.x - dx), rest.y}); break;
    case kDown: moveWidget(*widget, rest, PointI{rest.x, saturate32(rest.y + dy)}); break;
    case kUp: moveWidget(*widget, rest, PointI{rest.x, saturate32(rest.y - dy)}); break;
    default: break;
    }
    widget->expose();
}

} // namespace kz_widgets
