/*
 * Converts single pixels between the byte layouts of the surface formats and one Argb value.
 * readPixel and writePixel trade in premultiplied colour, and they wrap readRaw and writeRaw,
 * which move the channels as stored. Words and palette entries are read according to one
 * process-wide byte-order flag, so changing it changes how existing surface memory is understood.
 * CLUT8 goes through the buffer's palette, by lookup when reading and by nearest match when
 * writing.
 */
#include "cdisim/GraphicsPixels.h"

#include "cdi/cdi_surface.h"

#include <atomic>

namespace cdisim {

namespace {

std::atomic<bool> gBigEndian{false};

bool argbWord(uint32_t format)
{
    return format == CDI_FORMAT_ARGB32 || format == CDI_FORMAT_ARGB32_NPM;
}

bool bgraWord(uint32_t format)
{
    return format == CDI_FORMAT_BGRA32 || format == CDI_FORMAT_BGRA32_NPM;
}

bool pictureFormat(uint32_t format)
{
    return format == CDI_FORMAT_PICTURE_0x10 || format == CDI_FORMAT_PICTURE_0x800 ||
           format == CDI_FORMAT_PICTURE_0x1000;
}

uint32_t loadWord(const uint8_t* p)
{
    if (gBigEndian.load(std::memory_order_relaxed))
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void storeWord(uint32_t w, uint8_t* p)
{
    if (gBigEndian.load(std::memory_order_relaxed)) {
        p[0] = uint8_t(w >> 24), p[1] = uint8_t(w >> 16), p[2] = uint8_t(w >> 8), p[3] = uint8_t(w);
    } else {
        p[3] = uint8_t(w >> 24), p[2] = uint8_t(w >> 16), p[1] = uint8_t(w >> 8), p[0] = uint8_t(w);
    }
}

uint32_t bgra(const Argb& c)
{
    return uint32_t(c.b) << 24 | uint32_t(c.g) << 16 | uint32_t(c.r) << 8 | c.a;
}

} // namespace

void setGraphicsBigEndian(bool bigEndian)
{
    gBigEndian.store(bigEndian);
}

bool graphicsBigEndian()
{
    return gBigEndian.load();
}

unsigned formatBytes(uint32_t format)
{
    switch (format) {
    case CDI_FORMAT_CLUT8:
        return 1;
    case CDI_FORMAT_RGB24:
        return 3;
    case CDI_FORMAT_ARGB32_NPM:
    case CDI_FORMAT_ARGB32:
    case CDI_FORMAT_BGRA32_NPM:
    case CDI_FORMAT_BGRA32:
    case CDI_FORMAT_PICTURE_0x10:
    case CDI_FORMAT_PICTURE_0x800:
    case CDI_FORMAT_PICTURE_0x1000:
        return 4;
    default:
        return 0;
    }
}

// Every format but CLUT8 is sized at 4 bytes a pixel, RGB24 too although formatBytes gives 3 for
// it. The size_t cast comes first so that large dimensions multiply in size_t and not in 32 bits.
size_t formatAllocation(uint32_t format, uint32_t width, uint32_t height)
{
    return size_t(width) * height * (format == CDI_FORMAT_CLUT8 ? 1 : 4);
}

bool formatPremultiplied(uint32_t format)
{
    return format == CDI_FORMAT_ARGB32 || format == CDI_FORMAT_BGRA32 || format == CDI_FORMAT_RGB24 ||
           pictureFormat(format);
}

// Rounds to nearest for inputs of 0 to 255: 128 * 128 gives (16384 + 127) / 255 = 64.
uint8_t mul255(unsigned x, unsigned y)
{
    return uint8_t((x * y + 127) / 255);
}

Argb premultiply(const Argb& c)
{
    return Argb{c.a, mul255(c.r, c.a), mul255(c.g, c.a), mul255(c.b, c.a)};
}

Argb unpremultiply(const Argb& c)
{
    // Zero alpha holds no recoverable colour and would divide by zero below.
    if (c.a == 0)
        return Argb{0, 0, 0, 0};
    auto un = [&](unsigned v) {
        // Adding half the alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // A channel above its alpha would pass 255, so it is clamped.
        const unsigned x = (v * 255 + c.a / 2u) / c.a;
        return uint8_t(x > 255 ? 255 : x);
    };
    return Argb{c.a, un(c.r), un(c.g), un(c.b)};
}

Argb fromWord(uint32_t w)
{
    return Argb{uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}

uint32_t toWord(const Argb& c)
{
    return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

Argb clutEntry(uint32_t w)
{
    if (gBigEndian.load(std::memory_order_relaxed))
        return fromWord(w);
    // In little-endian mode alpha is the low byte of the entry: 0x332211FF is alpha FF, red 11,
    // green 22, blue 33.
    return Argb{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}

// Weighted squared distance over all 256 entries, with green counting most. The comparison is
// strict, so the lowest index wins a tie.
uint8_t nearestIndex(const uint32_t* clut, const Argb& c)
{
    if (!clut)
        return 0;
    unsigned best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (unsigned i = 0; i < 256; ++i) {
        const Argb e = clutEntry(clut[i]);
        const int da = int(e.a) - c.a, dr = int(e.r) - c.r, dg = int(e.g) - c.g, db = int(e.b) - c.b;
        const uint64_t d = uint64_t(2 * da * da + 3 * dr * dr + 6 * dg * dg + db * db);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return uint8_t(best);
}

Argb readRaw(const PixelBuffer& buffer, const uint8_t* p)
{
    const uint32_t format = buffer.format;
    if (argbWord(format))
        return fromWord(loadWord(p));
    if (bgraWord(format)) {
        const uint32_t w = loadWord(p);
        return Argb{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    }
    if (pictureFormat(format)) {
        Argb c = fromWord(loadWord(p));
        // The top byte of a picture word is ignored, so these pixels always read as opaque.
        c.a = 255;
        return c;
    }
    if (format == CDI_FORMAT_RGB24)
        return Argb{255, p[0], p[1], p[2]};
    if (format == CDI_FORMAT_CLUT8)
        return buffer.clut ? clutEntry(buffer.clut[p[0]]) : Argb{0, 0, 0, 0};
    return Argb{0, 0, 0, 0};
}

// An unknown format leaves the destination untouched, where readRaw returns transparent black.
void writeRaw(const PixelBuffer& buffer, const Argb& c, uint8_t* p)
{
    const uint32_t format = buffer.format;
    if (argbWord(format) || pictureFormat(format))
        storeWord(toWord(c), p);
    else if (bgraWord(format))
        storeWord(bgra(c), p);
    else if (format == CDI_FORMAT_RGB24)
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    else if (format == CDI_FORMAT_CLUT8)
        p[0] = nearestIndex(buffer.clut, c);
}

// An index has no alpha of its own, so for CLUT8 the palette's format decides.
bool pixelsPremultiplied(const PixelBuffer& buffer)
{
    return formatPremultiplied(buffer.format == CDI_FORMAT_CLUT8 ? buffer.clutFormat : buffer.format);
}

Argb readPixel(const PixelBuffer& buffer, const uint8_t* p)
{
    const Argb raw = readRaw(buffer, p);
    return pixelsPremultiplied(buffer) ? raw : premultiply(raw);
}

void writePixel(const PixelBuffer& buffer, const Argb& c, uint8_t* p)
{
    writeRaw(buffer, pixelsPremultiplied(buffer) ? c : unpremultiply(c), p);
}

} // namespace cdisim
