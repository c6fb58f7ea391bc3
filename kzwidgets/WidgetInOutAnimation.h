#pragma once

#include "SimpleWidgetAnimation.h"

namespace kz_widgets {

// A widget animation that brings a widget in or takes it out: each step
// logs the progress and lets the subclass place the widget for it
// (determineNextDrawParams).
//
// Threads: the local UI's event thread, like every animation.
class WidgetInOutAnimation : public SimpleWidgetAnimation
{
public:
    explicit WidgetInOutAnimation(pavo_rendering::RectSizeI size);

protected:
    ~WidgetInOutAnimation() override;

    void updateAnimationVars(uint32_t progress) override;
    virtual void determineNextDrawParams(uint32_t progress) = 0;
};

} // namespace kz_widgets
