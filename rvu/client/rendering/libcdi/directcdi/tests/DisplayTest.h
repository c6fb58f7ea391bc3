#pragma once

#include "CdiTest.h"
#include "PngFile.h"

#include "cdi/cdi_surface.h"
#include "kz/BestFitAllocator.h"

#include <fcntl.h>

#include <memory>

// Helpers of the presentation, blitter and output tests.
class DisplayTest : public CdiTest
{
protected:
    // 0xAARRGGBB of pixel (x, y) of a mapped 0x200000 buffer (alpha, red,
    // green, blue in memory on this little-endian graphics memory).
    static uint32_t pixelAt(const void* buffer, uint32_t pitch, uint32_t x, uint32_t y)
    {
        const uint8_t* p = static_cast<const uint8_t*>(buffer) + size_t(y) * pitch + size_t(x) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    static void setPixel(void* buffer, uint32_t pitch, uint32_t x, uint32_t y, uint32_t argb)
    {
        uint8_t* p = static_cast<uint8_t*>(buffer) + size_t(y) * pitch + size_t(x) * 4;
        p[0] = uint8_t(argb >> 24), p[1] = uint8_t(argb >> 16), p[2] = uint8_t(argb >> 8), p[3] = uint8_t(argb);
    }
};
