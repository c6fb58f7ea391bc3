#pragma once

// A widget's size and place in its parent as pairs, so a test compares
// both numbers at once and a failure prints them.

#include "Widget.h"

#include <cstdint>
#include <utility>

namespace kz_widgets_test {

inline std::pair<int32_t, int32_t> sizeOf(const kz_widgets::Widget* widget)
{
    return {widget->getWidth(), widget->getHeight()};
}

inline std::pair<int32_t, int32_t> placeOf(const kz_widgets::Widget* widget)
{
    return {widget->getParentOrigin().x, widget->getParentOrigin().y};
}

typedef std::pair<int32_t, int32_t> XY;

} // namespace kz_widgets_test
