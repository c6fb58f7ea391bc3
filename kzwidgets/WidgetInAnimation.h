#pragma once

#include "WidgetInOutAnimation.h"

namespace kz_widgets {

// Brings a widget in: hidden when the animation starts, so nothing shows at
// the resting place before the first step, and exposed at its resting place
// when it stops, wherever the last step left it.
//
// Threads: the local UI's event thread, like every animation.
class WidgetInAnimation : public WidgetInOutAnimation
{
public:
    explicit WidgetInAnimation(pavo_rendering::RectSizeI size);

protected:
    ~WidgetInAnimation() override;

    void onStart() override;
    void onStop() override;
};

} // namespace kz_widgets
