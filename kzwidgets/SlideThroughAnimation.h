#pragma once

#include "SimpleWidgetAnimation.h"
#include "SlideAnimationSettings.h"

namespace kz_widgets {

// Moves a widget across a clip rectangle again and again (a moving progress
// bar): each pass runs from one widget length before the resting place to
// one length past it, clipped to the rectangle, and the next pass starts at
// the step that ended the previous one. It never stops by itself; when
// stopped the widget stays where the last step put it.
//
// Threads: the local UI's event thread, like every animation.
class SlideThroughAnimation : public SimpleWidgetAnimation, public SlideAnimationSettings
{
public:
    // clip: absolute canvas units; its size is the animation's size until
    // the widget's replaces it at the start.
    explicit SlideThroughAnimation(pavo_rendering::RectI clip);

protected:
    ~SlideThroughAnimation() override;

    void onStart() override;
    void onStepTo(uint64_t elapsedMs) override;
    void updateAnimationVars(uint32_t progress) override;
    void determineNextDrawParams(uint32_t progress);

private:
    pavo_rendering::RectI mClip;
};

} // namespace kz_widgets
