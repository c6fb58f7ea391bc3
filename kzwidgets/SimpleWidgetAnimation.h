#pragma once

#include "TimeDurationAnimation.h"
#include "Widget.h"

#include "kz/SmartPtr.h"

namespace kz_widgets {

// A timed animation of one widget. It holds the widget and remembers where
// the widget rests in its parent when it is set, so that animations that
// move the widget can put it back there. While running, the widget points at
// the animation (Widget::getAnimation), which panels read to skip their
// blending while they move.
//
// Threads: the local UI's event thread, like every animation.
class SimpleWidgetAnimation : public TimeDurationAnimation
{
public:
    explicit SimpleWidgetAnimation(pavo_rendering::RectSizeI size);

    // Holds the widget. Refused while running: the widget being animated
    // points at us until we stop.
    void setWidget(Widget* widget);
    Widget* getWidget() const { return mWidget.get(); }
    // The widget's parent origin when it was set.
    PointI getRestingOrigin() const { return mRestingOrigin; }

protected:
    ~SimpleWidgetAnimation() override;

    // Takes the widget's size and marks the widget as animated.
    void onStart() override;
    // Clears the widget's mark.
    void onStop() override;

private:
    Tolvane::SmartPtr<Widget> mWidget;
    PointI mRestingOrigin;
};

} // namespace kz_widgets
