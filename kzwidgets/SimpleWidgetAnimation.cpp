/*
 * Ties a timed animation to one widget. setWidget stores the widget and its resting origin while
 * stopped, onStart marks the widget with this animation, and onStop or the destructor takes the
 * mark off. The mark is cleared only if it still names this animation, so one set by another
 * animation survives.
 */
#include "SimpleWidgetAnimation.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace kz_widgets {

SimpleWidgetAnimation::SimpleWidgetAnimation(pavo_rendering::RectSizeI size)
    : TimeDurationAnimation(size), mRestingOrigin{0, 0}
{
}

SimpleWidgetAnimation::~SimpleWidgetAnimation()
{
    // Released without a stop (a screen torn down mid-run): the widget must
    // not keep pointing at us.
    if (mWidget && mWidget->getAnimation() == this)
        mWidget->clearAnimation();
}

void SimpleWidgetAnimation::setWidget(Widget* widget)
{
    if (isRunning()) {
        KZ_LOG(0, "animation %p is running: widget [%s] not taken, it keeps [%s]", static_cast<void*>(this),
               widget ? widget->getName().c_str() : "", mWidget ? mWidget->getName().c_str() : "");
        return;
    }
    mWidget = widget;
    mRestingOrigin = widget ? widget->getParentOrigin() : PointI{0, 0};
}

void SimpleWidgetAnimation::onStart()
{
    if (mWidget) {
        // Read at the start rather than in setWidget, so a resize in between is picked up.
        setSize(mWidget->getSize());
        mWidget->setAnimation(this);
    }
    TimeDurationAnimation::onStart();
}

void SimpleWidgetAnimation::onStop()
{
    TimeDurationAnimation::onStop();
    if (mWidget && mWidget->getAnimation() == this)
        mWidget->clearAnimation();
}

} // namespace kz_widgets
