#pragma once

#include "SlideAnimationSettings.h"
#include "WidgetInAnimation.h"

namespace kz_widgets {

// Slides a widget in from one side of its resting place (the direction, by
// default kRight: from the right) until it rests there. The widget moves by
// its own width or height over the duration.
//
// Threads: the local UI's event thread, like every animation.
class SlideInAnimation : public WidgetInAnimation, public SlideAnimationSettings
{
public:
    explicit SlideInAnimation(pavo_rendering::RectSizeI size);

protected:
    ~SlideInAnimation() override;

    void determineNextDrawParams(uint32_t progress) override;
};

} // namespace kz_widgets
