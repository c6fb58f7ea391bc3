#pragma once

#include "RenderingTypes.h"

#include <cstdio>

namespace kz_widgets {

// Rectangles, points and sizes as text for trace lines, on the stack:
// "x, y, width, height". Used only inside log statements, so nothing is
// formatted unless the line prints.
struct GeometryText {
    char s[64];
};

inline GeometryText text(const pavo_rendering::Rect& r)
{
    GeometryText t;
    snprintf(t.s, sizeof t.s, "%d, %d, %u, %u", r.x, r.y, r.width, r.height);
    return t;
}

inline GeometryText text(const pavo_rendering::RectI& r)
{
    GeometryText t;
    snprintf(t.s, sizeof t.s, "%d, %d, %d, %d", r.x, r.y, r.width, r.height);
    return t;
}

inline GeometryText text(const pavo_rendering::Point& p)
{
    GeometryText t;
    snprintf(t.s, sizeof t.s, "%d, %d", p.x, p.y);
    return t;
}

inline GeometryText text(const pavo_rendering::PointI& p)
{
    GeometryText t;
    snprintf(t.s, sizeof t.s, "%d, %d", p.x, p.y);
    return t;
}

inline GeometryText text(const pavo_rendering::RectSize& s)
{
    GeometryText t;
    snprintf(t.s, sizeof t.s, "%u x %u", s.width, s.height);
    return t;
}

inline GeometryText text(const pavo_rendering::RectSizeI& s)
{
    GeometryText t;
    snprintf(t.s, sizeof t.s, "%d x %d", s.width, s.height);
    return t;
}

} // namespace kz_widgets
