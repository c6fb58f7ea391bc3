#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kz_widgets {

// Widget geometry comes from screen descriptions, which may hold any 32-bit
// number: sums and products are made in 64 bits and brought back here, so
// they neither wrap nor overflow.
inline int32_t saturate32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace kz_widgets
