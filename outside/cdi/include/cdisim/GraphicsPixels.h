#pragma once

#include <cstddef>
#include <cstdint>

namespace cdisim {

// How the simulated display hardware reads and writes the pixels of
// surfaces and memory buffers: one place for the blitter and the blenders.
//
// A 32-bit format is one word per pixel in the layout its name gives
// (cdi_surface.h), stored in the graphics memory's byte order: little-endian
// on this chip family, big-endian when a test says so. Colour-table entries
// are words 0xBBGGRRAA in little-endian graphics memory, 0xAARRGGBB in
// big-endian, so that both read alpha, red, green, blue in memory order;
// the table's CLUT format says whether they are premultiplied, as a pixel
// format does (the default, 0x4000, is). Decoded-picture formats are read as
// opaque 0xAARRGGBB words.
//
// Colours are worked on premultiplied; x * y / 255 rounds to nearest.

struct Argb {
    uint8_t a, r, g, b;

    bool operator==(const Argb& o) const { return a == o.a && r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Argb& o) const { return !(*this == o); }
};

// The byte order of the simulated graphics memory (any thread).
void setGraphicsBigEndian(bool bigEndian);
bool graphicsBigEndian();

// Bytes of one pixel; 0 for a format the hardware does not know.
unsigned formatBytes(uint32_t format);
// Bytes a buffer of this size takes: CLUT-8 one a pixel, every other format
// a whole word (what the presentation layer allocates and maps).
size_t formatAllocation(uint32_t format, uint32_t width, uint32_t height);
bool formatPremultiplied(uint32_t format);

uint8_t mul255(unsigned x, unsigned y);
Argb premultiply(const Argb& straight);
Argb unpremultiply(const Argb& premultiplied);
// A colour word: alpha in bits 31-24, red 23-16, green 15-8, blue 7-0.
Argb fromWord(uint32_t word);
uint32_t toWord(const Argb& c);

// One buffer the hardware draws in or reads from.
struct PixelBuffer {
    uint8_t* data = nullptr;
    uint32_t pitch = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    const uint32_t* clut = nullptr;   // 256 entries, CLUT-8 only
    uint32_t clutFormat = 0x4000;     // CLUT-8 only: how the entries are stored

    uint8_t* at(uint32_t x, uint32_t y) const
    {
        return data + size_t(y) * pitch + size_t(x) * formatBytes(format);
    }
    // x + width and y + height inside the buffer, without overflow.
    bool contains(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
    {
        return x <= width && w <= width - x && y <= height && h <= height - y;
    }
};

// Whether the colours the buffer holds are premultiplied: for CLUT-8, those
// of its table.
bool pixelsPremultiplied(const PixelBuffer& buffer);
// The premultiplied colour of one pixel.
Argb readPixel(const PixelBuffer& buffer, const uint8_t* pixel);
// Stores a premultiplied colour in the buffer's format; a CLUT-8 buffer
// gets the index of the nearest entry.
void writePixel(const PixelBuffer& buffer, const Argb& colour, uint8_t* pixel);
// The stored value of a pixel as a colour word, without conversion (what a
// fill writes and a colour key compares).
void writeRaw(const PixelBuffer& buffer, const Argb& raw, uint8_t* pixel);
Argb readRaw(const PixelBuffer& buffer, const uint8_t* pixel);
// A colour-table entry as it is stored.
Argb clutEntry(uint32_t word);
// The index of the entry nearest to a colour given as the table stores its
// colours: smallest 2·Δa² + 3·Δr² + 6·Δg² + Δb², the lowest index on a tie.
uint8_t nearestIndex(const uint32_t* clut, const Argb& stored);

} // namespace cdisim
