#pragma once

#include <cstdint>
#include <vector>

namespace cdisim {

// A picture of the video decoder as the display shows it: the decoded
// picture in full, three bytes (red, green, blue) a pixel, row after row.
struct VideoPicture {
    uint64_t id = 0;          // the decoder's number of the coded picture
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

} // namespace cdisim
