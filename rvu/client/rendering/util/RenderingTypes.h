#pragma once

#include <cstdint>

// The drawing types every part of the rendering service shares: colours,
// colour look-up tables, points, rectangles and the pixel formats of
// graphics buffers.

namespace pavo_rendering {

// One colour, four bytes in this order. Whether red, green and blue are
// already multiplied by alpha depends on where the colour is used.
struct Color {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;

    bool operator==(const Color& o) const
    {
        return alpha == o.alpha && red == o.red && green == o.green && blue == o.blue;
    }
    bool operator!=(const Color& o) const { return !(*this == o); }
};
static_assert(sizeof(Color) == 4, "a colour is four bytes");

// The 256 entries of an 8-bit colour look-up table.
struct CLUT {
    Color entries[256];

    Color& operator[](unsigned index) { return entries[index]; }
    const Color& operator[](unsigned index) const { return entries[index]; }
};
static_assert(sizeof(CLUT) == 1024, "a colour table is 1,024 bytes");

struct Point {
    int32_t x;
    int32_t y;
};

struct RectSize {
    uint32_t width;
    uint32_t height;
};

// A size that may come out of signed arithmetic: text and widget extents.
struct RectSizeI {
    int32_t width;
    int32_t height;
};

struct Rect {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

// Widget-side geometry: design-canvas units, any of which may come out of
// signed arithmetic (a widget partly off the left edge, a negative extent
// from a description).
struct PointI {
    int32_t x;
    int32_t y;
};

struct RectI {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;

    bool operator==(const RectI& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const RectI& o) const { return !(*this == o); }
};

namespace PixelFormatEnum {
// The values are shared by every blitter and stored in no file; the memory
// order of a pixel's bytes is given with each.
enum PixelFormat {
    kPixelFormatARGB32 = 0,           // alpha, red, green, blue (premultiplied)
    kPixelFormatARGB32_NPM = 1,       // alpha, red, green, blue, not premultiplied
    kPixelFormatARGB32_Swapped = 2,   // blue, green, red, alpha
    kPixelFormatRGBA32 = 3,           // red, green, blue, alpha
    kPixelFormatRGB24 = 4,            // red, green, blue; alpha reads as 255
    kPixelFormatCLUT8 = 5,            // index into the buffer's colour table
};
} // namespace PixelFormatEnum

// Bytes of one pixel; 0 for a value that is no pixel format.
inline unsigned bytesPerPixel(int format)
{
    static const unsigned kBytes[6] = {4, 4, 4, 4, 3, 1};
    return format >= 0 && format <= 5 ? kBytes[format] : 0;
}

} // namespace pavo_rendering
