#pragma once

#include "WidgetInOutAnimation.h"

namespace kz_widgets {

// Takes a widget out: exposed when the animation starts, and hidden back at
// its resting place when it stops, so a later expose shows it where it
// belongs.
//
// Threads: the local UI's event thread, like every animation.
class WidgetOutAnimation : public WidgetInOutAnimation
{
public:
    explicit WidgetOutAnimation(pavo_rendering::RectSizeI size);

protected:
    ~WidgetOutAnimation() override;

    void onStart() override;
    void onStop() override;
};

} // namespace kz_widgets
