/*
 * Wraps the base start and stop: the widget is hidden before the base start, and after the base
 * stop it is moved first and exposed second.
 */
#include "WidgetInAnimation.h"

namespace kz_widgets {

WidgetInAnimation::WidgetInAnimation(pavo_rendering::RectSizeI size) : WidgetInOutAnimation(size) {}

WidgetInAnimation::~WidgetInAnimation() {}

void WidgetInAnimation::onStart()
{
    if (Widget* widget = getWidget())
        widget->hide();
    WidgetInOutAnimation::onStart();
}

void WidgetInAnimation::onStop()
{
    WidgetInOutAnimation::onStop();
    if (Widget* widget = getWidget()) {
        widget->setParentOrigin(getRestingOrigin());
        widget->expose();
    }
}

} // namespace kz_widgets
