/*
 * Wraps the base start and stop: the widget is exposed before the base start, and after the base
 * stop it is moved back and then hidden.
 */
#include "WidgetOutAnimation.h"

namespace kz_widgets {

WidgetOutAnimation::WidgetOutAnimation(pavo_rendering::RectSizeI size) : WidgetInOutAnimation(size) {}

WidgetOutAnimation::~WidgetOutAnimation() {}

void WidgetOutAnimation::onStart()
{
    if (Widget* widget = getWidget())
        widget->expose();
    WidgetInOutAnimation::onStart();
}

void WidgetOutAnimation::onStop()
{
    WidgetInOutAnimation::onStop();
    if (Widget* widget = getWidget()) {
        widget->setParentOrigin(getRestingOrigin());
        widget->hide();
    }
}

} // namespace kz_widgets
