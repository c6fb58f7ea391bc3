#pragma once

// Row kernels of the software blitter: conversions between the pixel formats
// and a working row, and the Porter-Duff rules over whole rows. Private to
// the blitter; tests include it to check the arithmetic.
//
// The working row holds premultiplied pixels as four bytes alpha, red,
// green, blue (the memory order of kPixelFormatARGB32). Every loop runs over
// plain byte arrays with the format fixed outside it, so the compiler can
// vectorise the common ones.

#include "RenderingTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavo_rendering {
namespace pixelrows {

// ⌊x / 255⌋ for 0 <= x <= 65025, in 16-bit steps.
inline unsigned div255(unsigned x)
{
    return (x + 1 + (x >> 8)) >> 8;
}

inline uint8_t sat255(unsigned x)
{
    return uint8_t(x > 255 ? 255 : x);
}

// c x a / 255, truncating.
inline uint8_t premul(unsigned c, unsigned a)
{
    return uint8_t(div255(c * a));
}

// c x 255 / a, truncating, for a > 0; a colour brighter than its alpha
// saturates instead of wrapping.
inline uint8_t unpremul(unsigned c, unsigned a)
{
    return sat255(c * 255 / a);
}

// (c x a + 127) / 255.
inline uint8_t premulRounded(unsigned c, unsigned a)
{
    return uint8_t((c * a + 127) / 255);
}

// (c x 255 + a / 2) / a, for a > 0, saturating.
inline uint8_t unpremulRounded(unsigned c, unsigned a)
{
    return sat255((c * 255 + a / 2) / a);
}

inline Color premultiplied(const Color& c)
{
    return Color{c.alpha, premul(c.red, c.alpha), premul(c.green, c.alpha), premul(c.blue, c.alpha)};
}

inline Color premultipliedRounded(const Color& c)
{
    return Color{c.alpha, premulRounded(c.red, c.alpha), premulRounded(c.green, c.alpha),
                 premulRounded(c.blue, c.alpha)};
}

inline Color unpremultipliedRounded(const Color& c)
{
    if (c.alpha == 0)
        return c;
    return Color{c.alpha, unpremulRounded(c.red, c.alpha), unpremulRounded(c.green, c.alpha),
                 unpremulRounded(c.blue, c.alpha)};
}

// ---------------------------------------------------------------------------
// Reading into the working row. Index maps an output position to a source
// pixel: the identity for copies, a column table for scaling.

struct Identity {
    size_t operator()(size_t i) const { return i; }
};

struct Columns {
    const uint32_t* map;
    size_t operator()(size_t i) const { return map[i]; }
};

template <class Index>
void readRow(int format, const uint8_t* src, Index index, size_t n, const CLUT* clut,
             uint8_t* __restrict out)
{
    using namespace PixelFormatEnum;
    switch (format) {
    case kPixelFormatARGB32:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + 4 * index(i);
            out[4 * i + 0] = p[0];
            out[4 * i + 1] = p[1];
            out[4 * i + 2] = p[2];
            out[4 * i + 3] = p[3];
        }
        break;
    case kPixelFormatARGB32_NPM:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + 4 * index(i);
            const unsigned a = p[0];
            out[4 * i + 0] = uint8_t(a);
            out[4 * i + 1] = premul(p[1], a);
            out[4 * i + 2] = premul(p[2], a);
            out[4 * i + 3] = premul(p[3], a);
        }
        break;
    case kPixelFormatARGB32_Swapped:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + 4 * index(i);
            out[4 * i + 0] = p[3];
            out[4 * i + 1] = p[2];
            out[4 * i + 2] = p[1];
            out[4 * i + 3] = p[0];
        }
        break;
    case kPixelFormatRGBA32:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + 4 * index(i);
            out[4 * i + 0] = p[3];
            out[4 * i + 1] = p[0];
            out[4 * i + 2] = p[1];
            out[4 * i + 3] = p[2];
        }
        break;
    case kPixelFormatRGB24:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = src + 3 * index(i);
            out[4 * i + 0] = 255;
            out[4 * i + 1] = p[0];
            out[4 * i + 2] = p[1];
            out[4 * i + 3] = p[2];
        }
        break;
    case kPixelFormatCLUT8:
        for (size_t i = 0; i < n; ++i)
            std::memcpy(out + 4 * i, &(*clut)[src[index(i)]], 4);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Writing from the working row.

// Remembers the last colour matched, since neighbouring pixels mostly share
// one and a full search costs 256 distances.
struct NearestMemo {
    uint32_t color = 0;
    uint8_t index = 0;
    bool valid = false;
};

uint8_t nearestIndex(const CLUT& clut, const Color& color);

inline uint8_t nearestIndexMemo(const CLUT& clut, const uint8_t* argb, NearestMemo& memo)
{
    uint32_t key;
    std::memcpy(&key, argb, 4);
    if (!memo.valid || memo.color != key) {
        memo.color = key;
        memo.index = nearestIndex(clut, Color{argb[0], argb[1], argb[2], argb[3]});
        memo.valid = true;
    }
    return memo.index;
}

inline void writeRow(int format, const uint8_t* __restrict in, size_t n, const CLUT* clut,
                     NearestMemo& memo, uint8_t* __restrict dst)
{
    using namespace PixelFormatEnum;
    switch (format) {
    case kPixelFormatARGB32:
        std::memcpy(dst, in, 4 * n);
        break;
    case kPixelFormatARGB32_NPM:
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = in + 4 * i;
            const unsigned a = p[0];
            uint8_t* q = dst + 4 * i;
            q[0] = uint8_t(a);
            if (a == 0) {
                q[1] = p[1];
                q[2] = p[2];
                q[3] = p[3];
            } else {
                q[1] = unpremul(p[1], a);
                q[2] = unpremul(p[2], a);
                q[3] = unpremul(p[3], a);
            }
        }
        break;
    case kPixelFormatARGB32_Swapped:
        for (size_t i = 0; i < n; ++i) {
            dst[4 * i + 0] = in[4 * i + 3];
            dst[4 * i + 1] = in[4 * i + 2];
            dst[4 * i + 2] = in[4 * i + 1];
            dst[4 * i + 3] = in[4 * i + 0];
        }
        break;
    case kPixelFormatRGBA32:
        for (size_t i = 0; i < n; ++i) {
            dst[4 * i + 0] = in[4 * i + 1];
            dst[4 * i + 1] = in[4 * i + 2];
            dst[4 * i + 2] = in[4 * i + 3];
            dst[4 * i + 3] = in[4 * i + 0];
        }
        break;
    case kPixelFormatRGB24:
        for (size_t i = 0; i < n; ++i) {
            dst[3 * i + 0] = in[4 * i + 1];
            dst[3 * i + 1] = in[4 * i + 2];
            dst[3 * i + 2] = in[4 * i + 3];
        }
        break;
    case kPixelFormatCLUT8:
        for (size_t i = 0; i < n; ++i)
            dst[i] = nearestIndexMemo(*clut, in + 4 * i, memo);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Porter-Duff rules over rows of premultiplied four-byte pixels whose alpha
// sits at byte A (0 for alpha-first layouts, 3 for alpha-last). "first" is
// the colour drawn, "second" the pixel there; out may be second itself.
// Every channel, alpha included, is computed alike.

enum Rule {
    kSourceOver = 1,
    kSourceIn = 2,
    kSourceOut = 4,
    kDestinationOver = 8,
    kDestinationIn = 16,
    kDestinationOut = 32,
};

inline bool isRule(int flags)
{
    switch (flags) {
    case kSourceOver:
    case kSourceIn:
    case kSourceOut:
    case kDestinationOver:
    case kDestinationIn:
    case kDestinationOut:
        return true;
    default:
        return false;
    }
}

// Four pixels at a time: 16 bytes widened into two halves of 16-bit lanes,
// where every product fits and each pixel's alpha spreads over its lanes
// with one shuffle.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Lanes8 __attribute__((vector_size(16)));

inline Bytes16 loadBytes(const uint8_t* p)
{
    Bytes16 b;
    std::memcpy(&b, p, 16);
    return b;
}

inline Lanes8 lowLanes(Bytes16 b)
{
    const Bytes16 zero = {};
    return Lanes8(__builtin_shufflevector(b, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                                          22, 7, 23));
}

inline Lanes8 highLanes(Bytes16 b)
{
    const Bytes16 zero = {};
    return Lanes8(__builtin_shufflevector(b, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                          14, 30, 15, 31));
}

// Lanes of at most 510 back to bytes, in order, saturating at 255.
inline Bytes16 narrow(Lanes8 lo, Lanes8 hi)
{
#if defined(__SSE2__)
    return Bytes16(_mm_packus_epi16(__m128i(lo), __m128i(hi)));
#else
    const Lanes8 zero = {};
    const Lanes8 low = {255, 255, 255, 255, 255, 255, 255, 255};
    // A carry into the high byte turns the low byte to 255.
    lo = (lo | (zero - (lo >> 8))) & low;
    hi = (hi | (zero - (hi >> 8))) & low;
    return __builtin_shufflevector(Bytes16(lo), Bytes16(hi), 0, 2, 4, 6, 8, 10, 12, 14, 16, 18,
                                   20, 22, 24, 26, 28, 30);
#endif
}

inline Lanes8 div255(Lanes8 x)
{
    return (x + 1 + (x >> 8)) >> 8;
}

template <int R, int A>
inline Lanes8 ruleLanes(Lanes8 f, Lanes8 s)
{
    const Lanes8 full = {255, 255, 255, 255, 255, 255, 255, 255};
    const Lanes8 fa = __builtin_shufflevector(f, f, A, A, A, A, 4 + A, 4 + A, 4 + A, 4 + A);
    const Lanes8 sa = __builtin_shufflevector(s, s, A, A, A, A, 4 + A, 4 + A, 4 + A, 4 + A);
    if (R == kSourceOver)
        return f + div255(s * (full - fa));   // narrow() saturates
    if (R == kSourceIn)
        return div255(f * sa);
    if (R == kSourceOut)
        return div255(f * (full - sa));
    if (R == kDestinationOver)
        return s + div255(f * (full - sa));
    if (R == kDestinationIn)
        return div255(s * fa);
    return div255(s * (full - fa));
}

template <int R, int A>
void ruleRow(const uint8_t* first, const uint8_t* second, uint8_t* out, size_t n)
{
    size_t p = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__   // the lanes widen bytes in memory order
    for (; p + 4 <= n; p += 4) {
        const Bytes16 f = loadBytes(first + 4 * p);
        const Bytes16 s = loadBytes(second + 4 * p);
        const Bytes16 v = narrow(ruleLanes<R, A>(lowLanes(f), lowLanes(s)),
                                 ruleLanes<R, A>(highLanes(f), highLanes(s)));
        std::memcpy(out + 4 * p, &v, 16);
    }
#endif
    for (; p < n; ++p) {
        const unsigned fa = first[4 * p + A];
        const unsigned sa = second[4 * p + A];
        for (int k = 0; k < 4; ++k) {
            const unsigned f = first[4 * p + k];
            const unsigned s = second[4 * p + k];
            unsigned v;
            if (R == kSourceOver)
                v = sat255(f + div255(s * (255 - fa)));
            else if (R == kSourceIn)
                v = div255(f * sa);
            else if (R == kSourceOut)
                v = div255(f * (255 - sa));
            else if (R == kDestinationOver)
                v = sat255(s + div255(f * (255 - sa)));
            else if (R == kDestinationIn)
                v = div255(s * fa);
            else
                v = div255(s * (255 - fa));
            out[4 * p + k] = uint8_t(v);
        }
    }
}

template <int A>
void applyRuleAt(int rule, const uint8_t* first, const uint8_t* second, uint8_t* out, size_t n)
{
    switch (rule) {
    case kSourceOver:
        ruleRow<kSourceOver, A>(first, second, out, n);
        break;
    case kSourceIn:
        ruleRow<kSourceIn, A>(first, second, out, n);
        break;
    case kSourceOut:
        ruleRow<kSourceOut, A>(first, second, out, n);
        break;
    case kDestinationOver:
        ruleRow<kDestinationOver, A>(first, second, out, n);
        break;
    case kDestinationIn:
        ruleRow<kDestinationIn, A>(first, second, out, n);
        break;
    case kDestinationOut:
        ruleRow<kDestinationOut, A>(first, second, out, n);
        break;
    default:
        break;
    }
}

void applyRule(int rule, int alphaByte, const uint8_t* first, const uint8_t* second, uint8_t* out,
               size_t n);

} // namespace pixelrows
} // namespace pavo_rendering
