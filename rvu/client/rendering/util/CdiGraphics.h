#pragma once

#include "kz/Vector.h"

#include <cstdint>

// The presentation layer's view of a drawable buffer, as the rendering
// service sees it: an on-screen plane, an off-screen buffer in contiguous
// memory, or an I-frame surface. The presentation manager derives its three
// kinds from DirectCDI::Graphics; graphics buffers only hold the base.
//
// Nothing here talks to a driver, so the header carries no dependency beyond
// the foundation's vector.

namespace DirectCDI {

// Pixel format codes of the presentation layer, one bit each. Which
// component order a 32-bit code stands for depends on the platform's
// graphics byte order (see pavo_rendering::GraphicsFormat).
enum GraphicsFormatCode : uint32_t {
    kGraphicsFormatCLUT8 = 0x1,
    kGraphicsFormat0x2 = 0x2,
    kGraphicsFormatRGB24 = 0x200,
    kGraphicsFormat0x4000 = 0x4000,
    kGraphicsFormat0x100000 = 0x100000,
    kGraphicsFormat0x200000 = 0x200000,
};

// Bytes of one pixel of a format code; 0 for an unknown code.
inline uint32_t graphicsFormatBytes(uint32_t code)
{
    switch (code) {
    case kGraphicsFormatCLUT8:
        return 1;
    case kGraphicsFormatRGB24:
        return 3;
    case kGraphicsFormat0x2:
    case kGraphicsFormat0x4000:
    case kGraphicsFormat0x100000:
    case kGraphicsFormat0x200000:
        return 4;
    default:
        return 0;
    }
}

// A rectangle as the hardware blitter takes it.
struct Rectangle {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

enum GraphicsType {
    kGraphicsOnscreen = 0,
    kGraphicsOffscreen = 1,
    kGraphicsIFrame = 2,
};

// Threads: one user at a time; each kind serialises its own driver access.
class Graphics
{
public:
    virtual ~Graphics() {}
    virtual bool configure(uint32_t width, uint32_t height, uint32_t format) = 0;
    virtual bool update() = 0;
    virtual bool flush() { return false; }
    virtual uint32_t getWidth() = 0;
    virtual uint32_t getHeight() = 0;
    virtual uint32_t getPitch() = 0;                 // width x bytes per pixel
    virtual uint32_t getBPP() = 0;
    virtual uint32_t getFormat() = 0;
    virtual bool setFormat(uint32_t format) = 0;
    virtual uint32_t getCLUTFormat() = 0;
    virtual bool setCLUTFormat(uint32_t format) = 0;
    virtual void* getBuffer() = 0;                   // null: no pixel memory mapped
    virtual uint32_t* getCLUT() = 0;                 // 256 words, or null
    virtual bool setCLUT(uint32_t first, Tolvane::vector<unsigned int>& entries) = 0;
    virtual int getType() = 0;                       // GraphicsType

    // I-frame surfaces draw what a decoder writes into them; the other kinds
    // have no decoder and keep these answers.
    virtual bool isDecoderAttached() { return false; }
    virtual bool attachDecoder(const char* path)
    {
        (void)path;
        return false;
    }
};

} // namespace DirectCDI
