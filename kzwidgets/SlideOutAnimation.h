#pragma once

#include "SlideAnimationSettings.h"
#include "WidgetOutAnimation.h"

namespace kz_widgets {

// Slides a widget out of its resting place to one side (the direction, by
// default kLeft: to the left), by its own width or height over the
// duration; it ends hidden back at its resting place.
//
// Threads: the local UI's event thread, like every animation.
class SlideOutAnimation : public WidgetOutAnimation, public SlideAnimationSettings
{
public:
    explicit SlideOutAnimation(pavo_rendering::RectSizeI size);

protected:
    ~SlideOutAnimation() override;

    void determineNextDrawParams(uint32_t progress) override;
};

} // namespace kz_widgets
