#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdisim {

// Writes an 8-bit RGB picture (three bytes a pixel, row after row) as a PNG
// file; false with the reason when it could not.
bool writePng(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgb, std::string& why);

} // namespace cdisim
