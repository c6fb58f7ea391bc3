#include "cdisim/BlitterDrawing.h"

#include "cdi/cdi_surface.h"

#include <cstring>
#include <vector>

namespace cdisim {

namespace {

using Rect = BlitterRectangle_cdi;
using Path = BlitterDrawing::Path;

// a: the source colour, b: the destination's; both premultiplied.
Argb porterDuff(uint32_t rule, const Argb& a, const Argb& b)
{
    unsigned w1 = 0, w2 = 0;
    switch (rule) {
    case BLITTER_RULE_SRC_OVER: w1 = 255, w2 = 255u - a.a; break;
    case BLITTER_RULE_SRC_IN: w1 = b.a, w2 = 0; break;
    case BLITTER_RULE_SRC_OUT: w1 = 255u - b.a, w2 = 0; break;
    case BLITTER_RULE_DST_OVER: w1 = 255u - b.a, w2 = 255; break;
    case BLITTER_RULE_DST_IN: w1 = 0, w2 = a.a; break;
    case BLITTER_RULE_DST_OUT: w1 = 0, w2 = 255u - a.a; break;
    default: break;
    }
    auto mix = [&](unsigned x, unsigned y) {
        const unsigned v = (w1 * x + w2 * y + 127) / 255;
        return uint8_t(v > 255 ? 255 : v);
    };
    return Argb{mix(a.a, b.a), mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// The bytes an area of a buffer spans, from its first pixel to the end of
// its last.
struct Span {
    const uint8_t* begin;
    const uint8_t* end;
};

Span span(const PixelBuffer& buffer, const Rect& area)
{
    const uint8_t* first = buffer.at(area.x, area.y);
    return Span{first, buffer.at(area.x, area.y + area.height - 1) + size_t(area.width) * formatBytes(buffer.format)};
}

bool overlap(const Span& a, const Span& b)
{
    return a.begin < b.end && b.begin < a.end;
}

// An area of a buffer to read from while another is drawn. When the area
// that is drawn shares memory with it, the area is copied first, so that
// drawing changes nothing that is still to be read; otherwise it is read
// in place.
class Snapshot
{
public:
    Snapshot(const PixelBuffer& buffer, const Rect& area, const PixelBuffer& drawn, const Rect& drawnArea)
    {
        mView = buffer;
        mView.width = area.width;
        mView.height = area.height;
        if (area.width == 0 || area.height == 0 || drawnArea.width == 0 || drawnArea.height == 0 ||
            !overlap(span(buffer, area), span(drawn, drawnArea))) {
            mView.data = buffer.at(area.x, area.y);
            return;
        }
        const size_t row = size_t(area.width) * formatBytes(buffer.format);
        mBytes.resize(row * area.height);
        for (uint32_t y = 0; y < area.height; ++y)
            std::memcpy(mBytes.data() + y * row, buffer.at(area.x, area.y + y), row);
        mView.data = mBytes.data();
        mView.pitch = static_cast<uint32_t>(row);
    }

    // Pixel (x, y) of the area, x < width and y < height of the area.
    const uint8_t* at(uint32_t x, uint32_t y) const { return mView.at(x, y); }
    Argb read(uint32_t x, uint32_t y) const { return readPixel(mView, at(x, y)); }
    Argb raw(uint32_t x, uint32_t y) const { return readRaw(mView, at(x, y)); }

private:
    std::vector<uint8_t> mBytes;
    PixelBuffer mView;
};

uint32_t scaled(uint32_t i, uint32_t from, uint32_t to)
{
    return uint32_t(uint64_t(i) * from / to);
}

// The source column each destination column samples.
std::vector<uint32_t> columnMap(uint32_t from, uint32_t to)
{
    std::vector<uint32_t> map(to);
    for (uint32_t i = 0; i < to; ++i)
        map[i] = scaled(i, from, to);
    return map;
}

// --- the general way: every pixel read, converted and written

// Every pixel of a fill stores the same bytes: the first row is written
// pixel by pixel, the others are copies of it.
void fillGeneral(const PixelBuffer& d, const Rect& r, uint32_t colour)
{
    if (r.width == 0 || r.height == 0)
        return;
    const Argb raw = fromWord(colour);
    uint8_t* first = d.at(r.x, r.y);
    for (uint32_t x = 0; x < r.width; ++x)
        writeRaw(d, raw, d.at(r.x + x, r.y));
    const size_t row = size_t(r.width) * formatBytes(d.format);
    for (uint32_t y = 1; y < r.height; ++y)
        std::memcpy(d.at(r.x, r.y + y), first, row);
}

void shadeGeneral(const PixelBuffer& d, const Rect& r, uint32_t colour, uint32_t rule)
{
    const Argb a = premultiply(fromWord(colour));
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) {
            uint8_t* p = d.at(r.x + x, r.y + y);
            writePixel(d, porterDuff(rule, a, readPixel(d, p)), p);
        }
}

// Copies or scales src's area into dst's area; with a rule, blends instead.
void scaleGeneral(const PixelBuffer& s, const Rect& sr, const PixelBuffer& d, const Rect& dr, uint32_t rule,
                  uint8_t globalAlpha)
{
    const Snapshot source(s, sr, d, dr);
    const bool indices = s.format == CDI_FORMAT_CLUT8 && d.format == CDI_FORMAT_CLUT8 && rule == 0;
    for (uint32_t y = 0; y < dr.height; ++y) {
        const uint32_t sy = scaled(y, sr.height, dr.height);
        for (uint32_t x = 0; x < dr.width; ++x) {
            const uint32_t sx = scaled(x, sr.width, dr.width);
            uint8_t* p = d.at(dr.x + x, dr.y + y);
            if (indices) {
                *p = *source.at(sx, sy);
                continue;
            }
            Argb a = source.read(sx, sy);
            if (globalAlpha != 255)
                a = Argb{mul255(a.a, globalAlpha), mul255(a.r, globalAlpha), mul255(a.g, globalAlpha),
                         mul255(a.b, globalAlpha)};
            writePixel(d, rule ? porterDuff(rule, a, readPixel(d, p)) : a, p);
        }
    }
}

void multiSource(const BlitterMultiSourceBlend_cdi& m, const PixelBuffer& src1, const PixelBuffer& src2,
                 const PixelBuffer& dst)
{
    if (m.selection != BLITTER_SELECT_COLOR && (m.rect1.width == 0 || m.rect1.height == 0))
        return;   // no first source pixel to sample
    const Rect drawn{m.dstX, m.dstY, m.rect2.width, m.rect2.height};
    const Snapshot first(src1, m.rect1, dst, drawn);
    const Snapshot second(src2, m.rect2, dst, drawn);
    const Argb colour = fromWord(m.colour);
    const Argb premultipliedColour = premultiply(colour);
    const bool straight = !pixelsPremultiplied(src1);
    for (uint32_t y = 0; y < m.rect2.height; ++y) {
        const uint32_t sy = scaled(y, m.rect1.height, m.rect2.height);
        for (uint32_t x = 0; x < m.rect2.width; ++x) {
            Argb a;
            if (m.selection == BLITTER_SELECT_COLOR) {
                a = premultipliedColour;
            } else {
                a = first.raw(scaled(x, m.rect1.width, m.rect2.width), sy);
                if (m.selection == BLITTER_SELECT_COLOR_ALPHA)
                    a.a = mul255(a.a, colour.a);
                if (m.selection == BLITTER_SELECT_COLOR_RGB)
                    a.r = premultipliedColour.r, a.g = premultipliedColour.g, a.b = premultipliedColour.b;
                if (straight)
                    a = premultiply(a);
            }
            const Argb b = second.read(x, y);
            writePixel(dst, porterDuff(m.rule, a, b), dst.at(m.dstX + x, m.dstY + y));
        }
    }
}

void colorKey(const BlitterColorKey_cdi& k, const PixelBuffer& src, const PixelBuffer& d)
{
    if (k.srcRect.width == 0 || k.srcRect.height == 0)
        return;   // no source pixel to sample
    const Snapshot source(src, k.srcRect, d, k.dstRect);
    const bool srcClut = src.format == CDI_FORMAT_CLUT8;
    const bool dstClut = d.format == CDI_FORMAT_CLUT8;
    const Argb key = premultiply(fromWord(k.colourKey));
    const Argb paint = premultiply(fromWord(k.colour));
    const uint8_t keyIndex = uint8_t(k.colourKey >> 16);
    const uint8_t paintIndex = uint8_t(k.colour >> 16);
    for (uint32_t y = 0; y < k.dstRect.height; ++y) {
        const uint32_t sy = scaled(y, k.srcRect.height, k.dstRect.height);
        for (uint32_t x = 0; x < k.dstRect.width; ++x) {
            const uint32_t sx = scaled(x, k.srcRect.width, k.dstRect.width);
            const uint8_t* s = source.at(sx, sy);
            uint8_t* p = d.at(k.dstRect.x + x, k.dstRect.y + y);
            const bool match = srcClut ? *s == keyIndex : source.read(sx, sy) == key;
            bool painted;
            if (k.action == BLITTER_COLOR_KEY_SKIP) {
                if (match)
                    continue;
                painted = false;
            } else if (k.action == BLITTER_COLOR_KEY_REPLACE) {
                painted = match;
            } else {
                if (match)
                    continue;
                painted = true;
            }
            if (painted) {
                if (dstClut)
                    *p = paintIndex;
                else
                    writePixel(d, paint, p);
            } else if (srcClut && dstClut) {
                *p = *s;
            } else {
                writePixel(d, source.read(sx, sy), p);
            }
        }
    }
}

// --- the fast way: rows, and the pixel arithmetic on bytes in place

// One pixel's bytes along a row.
void fillRow(uint8_t* row, const uint8_t* pixel, unsigned bpp, uint32_t n)
{
    if (bpp == 1) {
        std::memset(row, pixel[0], n);
    } else if (bpp == 4) {
        uint32_t word;
        std::memcpy(&word, pixel, 4);
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(row + 4 * size_t(i), &word, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(row + size_t(bpp) * i, pixel, bpp);
    }
}

// The colour word converted once, laid along the first row, which the
// other rows copy.
void fillFast(const PixelBuffer& d, const Rect& r, uint32_t colour)
{
    if (r.width == 0 || r.height == 0)
        return;
    uint8_t pixel[4] = {};
    writeRaw(d, fromWord(colour), pixel);
    const unsigned bpp = formatBytes(d.format);
    uint8_t* first = d.at(r.x, r.y);
    fillRow(first, pixel, bpp, r.width);
    const size_t row = size_t(r.width) * bpp;
    uint8_t* at = first;
    for (uint32_t y = 1; y < r.height; ++y) {
        at += d.pitch;
        std::memcpy(at, first, row);
    }
}

// Whether copying a pixel between these formats stores the very bytes it
// read: premultiplied words and RGB bytes pass readPixel and writePixel
// unchanged, and colour-table indices are copied as indices. (Straight
// colours lose precision on the way through premultiplication, and the
// picture formats gain an opaque alpha, so those stay pixel by pixel.)
bool copiesBytes(uint32_t srcFormat, uint32_t dstFormat)
{
    return srcFormat == dstFormat && (srcFormat == CDI_FORMAT_ARGB32 || srcFormat == CDI_FORMAT_BGRA32 ||
                                      srcFormat == CDI_FORMAT_RGB24 || srcFormat == CDI_FORMAT_CLUT8);
}

// An unscaled copy that stores the bytes it reads, row by row. When the two
// areas share memory through one buffer, the rows go in the order that reads
// each before it is overwritten (bottom-up when the destination lies lower),
// so the result is that of a copy through a separate buffer; false, with
// nothing drawn, when they share memory in any other way.
bool copyRows(const PixelBuffer& s, const Rect& sr, const PixelBuffer& d, const Rect& dr)
{
    if (sr.width == 0 || sr.height == 0)
        return true;
    const Span from = span(s, sr);
    const Span to = span(d, dr);
    const bool shared = overlap(from, to);
    if (shared && (s.data != d.data || s.pitch != d.pitch))
        return false;
    const bool upward = shared && to.begin > from.begin;
    const size_t row = size_t(sr.width) * formatBytes(s.format);
    for (uint32_t i = 0; i < sr.height; ++i) {
        const uint32_t y = upward ? sr.height - 1 - i : i;
        std::memmove(d.at(dr.x, dr.y + y), s.at(sr.x, sr.y + y), row);
    }
    return true;
}

// A scaled copy of bytes: each destination pixel the bytes of the source
// pixel it samples; a row that samples the same source row as the one
// above it is a copy of that one.
void sampleRows(const PixelBuffer& s, const Rect& sr, const PixelBuffer& d, const Rect& dr)
{
    const Snapshot source(s, sr, d, dr);
    const std::vector<uint32_t> columns = columnMap(sr.width, dr.width);
    const unsigned bpp = formatBytes(d.format);
    const size_t row = size_t(dr.width) * bpp;
    uint32_t last = UINT32_MAX;
    for (uint32_t y = 0; y < dr.height; ++y) {
        const uint32_t sy = scaled(y, sr.height, dr.height);
        uint8_t* out = d.at(dr.x, dr.y + y);
        if (sy == last) {
            std::memcpy(out, out - d.pitch, row);
            continue;
        }
        last = sy;
        const uint8_t* in = source.at(0, sy);
        if (bpp == 4) {
            for (uint32_t x = 0; x < dr.width; ++x)
                std::memcpy(out + 4 * size_t(x), in + 4 * size_t(columns[x]), 4);
        } else if (bpp == 1) {
            for (uint32_t x = 0; x < dr.width; ++x)
                out[x] = in[columns[x]];
        } else {
            for (uint32_t x = 0; x < dr.width; ++x)
                std::memcpy(out + size_t(bpp) * x, in + size_t(bpp) * columns[x], bpp);
        }
    }
}

// The byte of a pixel of a premultiplied 32-bit format that holds its
// alpha, in the graphics memory's byte order; -1 for the other formats.
// The rules treat the colour channels alike, so these bytes need no
// conversion: only where alpha sits matters.
int alphaByte(uint32_t format)
{
    const bool big = graphicsBigEndian();
    if (format == CDI_FORMAT_ARGB32)   // word 0xAARRGGBB
        return big ? 0 : 3;
    if (format == CDI_FORMAT_BGRA32)   // word 0xBBGGRRAA
        return big ? 3 : 0;
    return -1;
}

inline uint8_t mixed(unsigned w1, unsigned x, unsigned w2, unsigned y)
{
    const unsigned v = (w1 * x + w2 * y + 127) / 255;
    return uint8_t(v > 255 ? 255 : v);
}

// porterDuff() on one pixel's bytes, the source a over the destination b,
// both with alpha at byte A; the weights that leave a pixel as it is, or
// make it the source, skip the arithmetic (which gives the same bytes).
template <uint32_t Rule, int A>
inline void mixPixel(const uint8_t* a, uint8_t* b)
{
    const unsigned aa = a[A], ba = b[A];
    unsigned w1 = 0, w2 = 0;
    switch (Rule) {
    case BLITTER_RULE_SRC_OVER: w1 = 255, w2 = 255u - aa; break;
    case BLITTER_RULE_SRC_IN: w1 = ba, w2 = 0; break;
    case BLITTER_RULE_SRC_OUT: w1 = 255u - ba, w2 = 0; break;
    case BLITTER_RULE_DST_OVER: w1 = 255u - ba, w2 = 255; break;
    case BLITTER_RULE_DST_IN: w1 = 0, w2 = aa; break;
    case BLITTER_RULE_DST_OUT: w1 = 0, w2 = 255u - aa; break;
    default: break;
    }
    if (w1 == 0 && w2 == 255)
        return;
    if (w1 == 255 && w2 == 0) {
        std::memcpy(b, a, 4);
        return;
    }
    if (w1 == 255 && w2 == 255) {   // over a transparent pixel or under an opaque one
        uint32_t word;
        std::memcpy(&word, a, 4);
        if (word == 0)
            return;
    }
    b[0] = mixed(w1, a[0], w2, b[0]);
    b[1] = mixed(w1, a[1], w2, b[1]);
    b[2] = mixed(w1, a[2], w2, b[2]);
    b[3] = mixed(w1, a[3], w2, b[3]);
}

// Destination pixels [from, to) of a row by the rule, pixel i from source
// pixel columns[i]; with a global alpha below 255 every source byte is
// scaled first, through `scale`, which holds mul255(x, alpha) for every x.
template <uint32_t Rule, int A>
inline void mixPixels(const uint8_t* in, const uint32_t* columns, const uint8_t* scale, uint8_t* out,
                      uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i) {
        const uint8_t* p = in + 4 * size_t(columns[i]);
        if (scale) {
            const uint8_t a[4] = {scale[p[0]], scale[p[1]], scale[p[2]], scale[p[3]]};
            mixPixel<Rule, A>(a, out + 4 * size_t(i));
        } else {
            mixPixel<Rule, A>(p, out + 4 * size_t(i));
        }
    }
}

// Whether the source pixels from column `first` to `last` are all zero.
inline bool transparent(const uint8_t* in, uint32_t first, uint32_t last)
{
    uint32_t bits = 0;
    for (const uint8_t *p = in + 4 * size_t(first), *end = in + 4 * size_t(last) + 4; p < end; p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        bits |= word;
    }
    return bits == 0;
}

// One destination row of n pixels by the rule.
template <uint32_t Rule, int A>
void mixRow(const uint8_t* in, const uint32_t* columns, const uint8_t* scale, uint8_t* out, uint32_t n)
{
    uint32_t i = 0;
    if (Rule == BLITTER_RULE_SRC_OVER) {
        // A transparent source leaves the destination as it is, and a
        // window's buffer is mostly transparent: runs whose source pixels
        // are all zero pass without a look at the destination.
        constexpr uint32_t kRun = 16;
        for (; i + kRun <= n; i += kRun)
            if (!transparent(in, columns[i], columns[i + kRun - 1]))
                mixPixels<Rule, A>(in, columns, scale, out, i, i + kRun);
    }
    mixPixels<Rule, A>(in, columns, scale, out, i, n);
}

using MixRow = void (*)(const uint8_t*, const uint32_t*, const uint8_t*, uint8_t*, uint32_t);

template <int A>
MixRow mixRowAt(uint32_t rule)
{
    switch (rule) {
    case BLITTER_RULE_SRC_OVER: return &mixRow<BLITTER_RULE_SRC_OVER, A>;
    case BLITTER_RULE_SRC_IN: return &mixRow<BLITTER_RULE_SRC_IN, A>;
    case BLITTER_RULE_SRC_OUT: return &mixRow<BLITTER_RULE_SRC_OUT, A>;
    case BLITTER_RULE_DST_OVER: return &mixRow<BLITTER_RULE_DST_OVER, A>;
    case BLITTER_RULE_DST_IN: return &mixRow<BLITTER_RULE_DST_IN, A>;
    case BLITTER_RULE_DST_OUT: return &mixRow<BLITTER_RULE_DST_OUT, A>;
    default: return nullptr;
    }
}

MixRow mixRowFor(uint32_t rule, int alpha)
{
    if (alpha == 0)
        return mixRowAt<0>(rule);
    if (alpha == 3)
        return mixRowAt<3>(rule);
    return nullptr;
}

bool shadeFast(const PixelBuffer& d, const Rect& r, uint32_t colour, uint32_t rule)
{
    const MixRow mix = mixRowFor(rule, alphaByte(d.format));
    if (!mix)
        return false;
    uint8_t pixel[4];
    writeRaw(d, premultiply(fromWord(colour)), pixel);
    const std::vector<uint32_t> columns(r.width, 0);   // every pixel reads the one colour
    for (uint32_t y = 0; y < r.height; ++y)
        mix(pixel, columns.data(), nullptr, d.at(r.x, r.y + y), r.width);
    return true;
}

bool scaleFast(const PixelBuffer& s, const Rect& sr, const PixelBuffer& d, const Rect& dr, uint32_t rule,
               uint8_t globalAlpha)
{
    if (rule == 0) {
        if (globalAlpha != 255 || !copiesBytes(s.format, d.format))
            return false;
        if (sr.width == dr.width && sr.height == dr.height && copyRows(s, sr, d, dr))
            return true;
        sampleRows(s, sr, d, dr);
        return true;
    }
    const MixRow mix = s.format == d.format ? mixRowFor(rule, alphaByte(d.format)) : nullptr;
    if (!mix)
        return false;
    const Snapshot source(s, sr, d, dr);
    const std::vector<uint32_t> columns = columnMap(sr.width, dr.width);
    uint8_t table[256];
    const uint8_t* scale = nullptr;
    if (globalAlpha != 255) {
        for (unsigned x = 0; x < 256; ++x)
            table[x] = mul255(x, globalAlpha);
        scale = table;
    }
    for (uint32_t y = 0; y < dr.height; ++y)
        mix(source.at(0, scaled(y, sr.height, dr.height)), columns.data(), scale, d.at(dr.x, dr.y + y), dr.width);
    return true;
}

void fill(const PixelBuffer& d, const Rect& r, uint32_t colour, Path path)
{
    if (path == Path::Fast)
        fillFast(d, r, colour);
    else
        fillGeneral(d, r, colour);
}

void shade(const PixelBuffer& d, const Rect& r, uint32_t colour, uint32_t rule, Path path)
{
    if (r.width == 0 || r.height == 0)
        return;
    if (path == Path::General || !shadeFast(d, r, colour, rule))
        shadeGeneral(d, r, colour, rule);
}

void scale(const PixelBuffer& s, const Rect& sr, const PixelBuffer& d, const Rect& dr, uint32_t rule,
           uint8_t globalAlpha, Path path)
{
    if (dr.width == 0 || dr.height == 0 || sr.width == 0 || sr.height == 0)
        return;   // nothing to draw, or no source pixel to sample
    if (path == Path::General || !scaleFast(s, sr, d, dr, rule, globalAlpha))
        scaleGeneral(s, sr, d, dr, rule, globalAlpha);
}

} // namespace

void BlitterDrawing::run(uint32_t type, const BlitterParams_cdi& p, const PixelBuffer& src, const PixelBuffer& src2,
                         const PixelBuffer& dst, Path path)
{
    switch (type) {
    case BLITTER_OP_FILL_AREA:
        fill(dst, p.fill.rect, p.fill.colour, path);
        break;
    case BLITTER_OP_SHADE_AREA:
        shade(dst, p.shade.rect, p.shade.colour, p.shade.rule, path);
        break;
    case BLITTER_OP_COPY_AREA:
        scale(src, p.copy.srcRect, dst, Rect{p.copy.dstX, p.copy.dstY, p.copy.srcRect.width, p.copy.srcRect.height},
              0, 255, path);
        break;
    case BLITTER_OP_RESIZE_AREA:
        scale(src, p.resize.srcRect, dst, p.resize.dstRect, 0, 255, path);
        break;
    case BLITTER_OP_BLEND_AREA:
        scale(src, p.blend.srcRect, dst,
              Rect{p.blend.dstX, p.blend.dstY, p.blend.srcRect.width, p.blend.srcRect.height}, p.blend.rule, 255,
              path);
        break;
    case BLITTER_OP_RESIZE_AND_BLEND_AREA:
        scale(src, p.resizeAndBlend.srcRect, dst, p.resizeAndBlend.dstRect, p.resizeAndBlend.rule,
              p.resizeAndBlend.globalBlending, path);
        break;
    case BLITTER_OP_MULTI_SOURCE_BLEND:
        multiSource(p.multiSource, src, src2, dst);
        break;
    case BLITTER_OP_COLOR_KEY:
        colorKey(p.colorKey, src, dst);
        break;
    }
}

} // namespace cdisim
