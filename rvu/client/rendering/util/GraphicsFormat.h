#pragma once

#include "CdiGraphics.h"
#include "RenderingTypes.h"

namespace pavo_rendering {

// Which presentation-layer format code stands for each pixel format. The
// 32-bit codes name a byte order of the graphics memory, so the platform's
// graphics byte order picks the column. RGBA-32 has no code: it lives only
// in the software blitter's conversions.
//
//   format       little-endian graphics   big-endian graphics
//   ARGB32       0x200000                 0x4000
//   ARGB32_NPM   0x100000                 0x2
//   Swapped      0x4000                   0x200000
//   RGB24        0x200                    0x200
//   CLUT8        0x1                      0x1
//
// false when the format has no code.
inline bool graphicsFormatCode(int format, bool bigEndian, uint32_t& code)
{
    using namespace PixelFormatEnum;
    switch (format) {
    case kPixelFormatARGB32:
        code = bigEndian ? DirectCDI::kGraphicsFormat0x4000 : DirectCDI::kGraphicsFormat0x200000;
        return true;
    case kPixelFormatARGB32_NPM:
        code = bigEndian ? DirectCDI::kGraphicsFormat0x2 : DirectCDI::kGraphicsFormat0x100000;
        return true;
    case kPixelFormatARGB32_Swapped:
        code = bigEndian ? DirectCDI::kGraphicsFormat0x200000 : DirectCDI::kGraphicsFormat0x4000;
        return true;
    case kPixelFormatRGB24:
        code = DirectCDI::kGraphicsFormatRGB24;
        return true;
    case kPixelFormatCLUT8:
        code = DirectCDI::kGraphicsFormatCLUT8;
        return true;
    default:
        return false;
    }
}

// The pixel format a code stands for; false when the column has no such code.
inline bool pixelFormatOfCode(uint32_t code, bool bigEndian, PixelFormatEnum::PixelFormat& format)
{
    for (int f = PixelFormatEnum::kPixelFormatARGB32; f <= PixelFormatEnum::kPixelFormatCLUT8; ++f) {
        uint32_t c = 0;
        if (graphicsFormatCode(f, bigEndian, c) && c == code) {
            format = static_cast<PixelFormatEnum::PixelFormat>(f);
            return true;
        }
    }
    return false;
}

} // namespace pavo_rendering
