#pragma once

#include <cstdint>

namespace pavo_cc {

// A cell of the caption renderer's character grid: column and row, both
// counted from 0. Signed, as decoders move cursors by negative steps.
struct GridPoint {
    int32_t x;
    int32_t y;

    bool operator==(const GridPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const GridPoint& o) const { return !(*this == o); }
};

} // namespace pavo_cc
