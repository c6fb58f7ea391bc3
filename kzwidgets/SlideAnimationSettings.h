#pragma once

#include "RenderingTypes.h"

#include <cstdint>

namespace kz_widgets {

class Widget;

// The direction of a sliding animation, set by its user after construction,
// and the arithmetic the slides share. How each slide reads the direction:
//
//   direction     slide in            slide out            slide through
//   0 kRight      enters from right   leaves to the right  crosses left to right
//   1 kLeft       enters from left    leaves to the left   crosses right to left
//   2 kDown       enters from above   leaves downwards     crosses downwards
//   3 kUp         enters from below   leaves upwards       crosses upwards
//
// Any other value leaves the widget where it is and only exposes it.
class SlideAnimationSettings
{
public:
    enum SlideDirection : int {
        kRight = 0,
        kLeft = 1,
        kDown = 2,
        kUp = 3,
    };

    explicit SlideAnimationSettings(SlideDirection direction) : mDirection(direction) {}

    SlideDirection mDirection;

protected:
    // length * progress / 10000 in integers, as every slide position is
    // formed; 64-bit so no width and progress can overflow, and so is what
    // the slides add to it before the sum is brought back to a coordinate.
    static int64_t share(int64_t length, uint32_t progress) { return length * progress / 10000; }
    // Moves the widget to origin in its parent and logs it beside the
    // resting origin; no expose.
    static void moveWidget(Widget& widget, pavo_rendering::PointI resting, pavo_rendering::PointI origin);
};

} // namespace kz_widgets
