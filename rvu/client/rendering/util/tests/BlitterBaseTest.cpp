/*
 * Checks the software blitter against a slow model that handles one pixel at a time with ordinary
 * division. A typical test fills random buffers, lets expected() work out the whole destination
 * from its old bytes and the model, runs the blit and compares all bytes, so a stray write outside
 * the area fails as well. Later tests use literal pixels for single rules, then cover refusals,
 * empty areas, lock balance and overlapping copies. The fixture owns the buffers, the random
 * generator and the blitter; the expectation has to be computed before the blit changes the
 * destination.
 */
#include "BlitterBase.h"
#include "MemoryBuffer.h"
#include "PixelRows.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace pavo_rendering;
using namespace pavo_rendering::PixelFormatEnum;
using pavo_rendering::testing::MemoryBuffer;

namespace {

// The pair tests loop over this list twice, which gives 36 combinations of source and destination
// format.
const PixelFormat kFormats[] = {kPixelFormatARGB32, kPixelFormatARGB32_NPM,
                                kPixelFormatARGB32_Swapped, kPixelFormatRGBA32,
                                kPixelFormatRGB24, kPixelFormatCLUT8};
// The six single rules. Other flag values are refused by the blend and shade calls, which
// UnknownRulesAreRefusedBeforeLocking checks.
const BlitFlags kRules[] = {kBlitSourceOver, kBlitSourceIn, kBlitSourceOut,
                            kBlitDestinationOver, kBlitDestinationIn, kBlitDestinationOut};

// A plain per-pixel model of the blitter, written from the pixel and
// arithmetic rules with ordinary division, against which the row kernels
// and fast paths are held.
namespace model {

// Gives the pixel as a premultiplied colour, whatever the layout. Table entries are taken as they
// stand, without multiplying by their alpha.
Color read(int format, const uint8_t* p, const CLUT& clut)
{
    switch (format) {
    case kPixelFormatARGB32:
        return Color{p[0], p[1], p[2], p[3]};
    case kPixelFormatARGB32_NPM:
        // Truncating division: colour 200 at alpha 128 gives 25600 / 255 = 100.
        return Color{p[0], uint8_t(p[1] * p[0] / 255), uint8_t(p[2] * p[0] / 255),
                     uint8_t(p[3] * p[0] / 255)};
    case kPixelFormatARGB32_Swapped:
        return Color{p[3], p[2], p[1], p[0]};
    case kPixelFormatRGBA32:
        return Color{p[3], p[0], p[1], p[2]};
    case kPixelFormatRGB24:
        // The format stores no alpha, so its pixels count as opaque in every rule.
        return Color{255, p[0], p[1], p[2]};
    default:
        return clut[p[0]];
    }
}

// Weighted squared distance over all 256 entries, the same weights as pixelrows::nearestIndex but
// with no early exit.
uint8_t nearest(const CLUT& clut, const Color& c)
{
    int best = 0;
    // Negative means that no entry has been measured yet, so entry 0 is accepted whatever its
    // distance.
    long bestD = -1;
    for (int i = 0; i < 256; ++i) {
        const long da = clut[i].alpha - c.alpha, dr = clut[i].red - c.red;
        const long dg = clut[i].green - c.green, db = clut[i].blue - c.blue;
        const long d = 2 * da * da + 3 * dr * dr + 6 * dg * dg + db * db;
        // The strict comparison keeps the lowest index when two entries are equally far away.
        if (bestD < 0 || d < bestD)
            bestD = d, best = i;
    }
    return uint8_t(best);
}

// Divides alpha back out, truncating. The caller must rule out alpha 0. The clamp is needed
// because random pixels may have a colour above their alpha: 200 at alpha 100 would be 510.
uint8_t undo(unsigned c, unsigned a)
{
    return uint8_t(std::min(255u, c * 255 / a));
}

// The reverse of read(): takes a premultiplied colour and stores it in the layout's byte order.
// RGB24 drops the alpha, and the table format stores the index of the closest entry.
void write(int format, const Color& c, const CLUT& clut, uint8_t* p)
{
    switch (format) {
    case kPixelFormatARGB32:
        p[0] = c.alpha, p[1] = c.red, p[2] = c.green, p[3] = c.blue;
        break;
    case kPixelFormatARGB32_NPM:
        p[0] = c.alpha;
        // With alpha 0 there is nothing to divide by, so the colour bytes are stored unchanged.
        p[1] = c.alpha ? undo(c.red, c.alpha) : c.red;
        p[2] = c.alpha ? undo(c.green, c.alpha) : c.green;
        p[3] = c.alpha ? undo(c.blue, c.alpha) : c.blue;
        break;
    case kPixelFormatARGB32_Swapped:
        p[0] = c.blue, p[1] = c.green, p[2] = c.red, p[3] = c.alpha;
        break;
    case kPixelFormatRGBA32:
        p[0] = c.red, p[1] = c.green, p[2] = c.blue, p[3] = c.alpha;
        break;
    case kPixelFormatRGB24:
        p[0] = c.red, p[1] = c.green, p[2] = c.blue;
        break;
    default:
        p[0] = nearest(clut, c);
        break;
    }
}

// One channel of a Porter-Duff rule, where f and s are the channel values and fa and sa the alphas
// of the drawn pixel and the one already there.
uint8_t channel(int rule, unsigned f, unsigned fa, unsigned s, unsigned sa)
{
    unsigned v = 0;
    switch (rule) {
    // Only the product is divided and truncated, then the sum is taken. With f = 200, fa = 100 and
    // s = 200 this is 200 + 31000 / 255 = 321, which the clamp below turns into 255.
    case kBlitSourceOver: v = f + s * (255 - fa) / 255; break;
    case kBlitSourceIn: v = f * sa / 255; break;
    case kBlitSourceOut: v = f * (255 - sa) / 255; break;
    case kBlitDestinationOver: v = s + f * (255 - sa) / 255; break;
    case kBlitDestinationIn: v = s * fa / 255; break;
    case kBlitDestinationOut: v = s * (255 - fa) / 255; break;
    }
    return uint8_t(std::min(255u, v));
}

Color rule(int r, const Color& f, const Color& s)
{
    // Alpha goes through the same formula as the colours, with itself as the channel value.
    return Color{channel(r, f.alpha, f.alpha, s.alpha, s.alpha),
                 channel(r, f.red, f.alpha, s.red, s.alpha),
                 channel(r, f.green, f.alpha, s.green, s.alpha),
                 channel(r, f.blue, f.alpha, s.blue, s.alpha)};
}

// Truncating, like the kernels' premul(); the multi-source and colour key tests need the rounded
// variant further down instead.
Color premultiplied(const Color& c)
{
    return Color{c.alpha, uint8_t(c.red * c.alpha / 255), uint8_t(c.green * c.alpha / 255),
                 uint8_t(c.blue * c.alpha / 255)};
}

} // namespace model

// Shared fixture. A new one is built for each test, so every test starts with the same random
// sequence and does not depend on which tests ran before it.
class BlitterTest : public ::testing::Test
{
protected:
    // The fixed seed makes a failure repeatable: std::mt19937 gives the same numbers on every
    // platform.
    BlitterTest() : mRandom(1234) {}

    // Buffers 37 pixels wide, an odd count that leaves a tail after any
    // vector width, filled with random bytes and a random colour table.
    MemoryBuffer* make(PixelFormat format, uint32_t width = 37, uint32_t height = 9)
    {
        // The fixture keeps ownership, and the returned pointer stays valid until the test ends.
        // Growth of the vector moves only the unique_ptrs, not the buffers behind them.
        mBuffers.emplace_back(new MemoryBuffer(width, height, format));
        MemoryBuffer* b = mBuffers.back().get();
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t i = 0; i < width * bytesPerPixel(format); ++i)
                b->pixel(0, y)[i] = uint8_t(mRandom());
        // The table is filled for every format, so the amount of random data drawn depends only on
        // the pixel bytes, and the table may be handed to the model without asking for the format.
        for (int i = 0; i < 256; ++i)
            b->clut()[i] = Color{uint8_t(mRandom()), uint8_t(mRandom()), uint8_t(mRandom()),
                                 uint8_t(mRandom())};
        return b;
    }

    Color randomColor()
    {
        // Braced initialisers are evaluated left to right, so the channels always take the random
        // numbers in the same order.
        return Color{uint8_t(mRandom()), uint8_t(mRandom()), uint8_t(mRandom()),
                     uint8_t(mRandom())};
    }

    // What the destination must hold afterwards: every pixel of `area` set
    // by `expect`, every other byte as before.
    template <class F>
    std::vector<uint8_t> expected(MemoryBuffer* dst, const Rect& area, F expect)
    {
        // Same size and format as the destination, so the bytes line up one to one. The colour
        // table is not copied; callers look colours up in the table of dst itself.
        MemoryBuffer copy(dst->width(), dst->height(), dst->format());
        std::copy(dst->bytes().begin(), dst->bytes().end(), copy.data());
        // The callback is handed the pixel while it still holds its old value, which the blending
        // models read before they overwrite it.
        for (uint32_t j = 0; j < area.height; ++j)
            for (uint32_t i = 0; i < area.width; ++i)
                expect(i, j, copy.pixel(area.x + i, area.y + j));
        return copy.bytes();
    }

    // Text for SCOPED_TRACE, naming the failing combination by its enum numbers; -1 marks a part
    // the test does not use.
    static std::string name(int a, int b = -1, int c = -1)
    {
        return "formats " + std::to_string(a) + " " + std::to_string(b) + " rule/alpha " +
               std::to_string(c);
    }

    std::mt19937 mRandom;
    std::vector<std::unique_ptr<MemoryBuffer>> mBuffers;
    Tolvane::SmartPtr<BlitterBase> mBlitter{new BlitterBase};
};

// Every source format into every destination format, with a source and target position that differ
// and a margin on all sides that has to stay unchanged.
TEST_F(BlitterTest, CopyConvertsEveryPairOfFormats)
{
    for (PixelFormat sf : kFormats) {
        for (PixelFormat df : kFormats) {
            SCOPED_TRACE(name(sf, df));
            MemoryBuffer* src = make(sf);
            MemoryBuffer* dst = make(df);
            const Rect sr{3, 2, 29, 5};
            const Point dp{5, 3};
            const auto want = expected(dst, Rect{dp.x, dp.y, sr.width, sr.height},
                                       [&](uint32_t i, uint32_t j, uint8_t* out) {
                const uint8_t* in = src->pixel(sr.x + i, sr.y + j);
                // Equal formats must copy raw bytes. A trip through the premultiplied form would
                // lose precision: red 201 at alpha 100 becomes 78 and comes back as 198. For table
                // indices it would also map through two different tables.
                if (sf == df)
                    std::copy(in, in + bytesPerPixel(sf), out);
                else
                    model::write(df, model::read(sf, in, src->clut()), dst->clut(), out);
            });
            ASSERT_TRUE(mBlitter->copyBlit(dst, dp, src, sr));
            EXPECT_EQ(want, dst->bytes());
            // A successful blit has to mark the destination as changed and give back every lock it
            // took.
            EXPECT_TRUE(dst->isDirty());
            EXPECT_EQ(dst->locks, dst->unlocks);
        }
    }
}

// A fill does not treat the colour alike in all formats, so the expectation is split three ways.
TEST_F(BlitterTest, FillEveryFormat)
{
    for (PixelFormat df : kFormats) {
        SCOPED_TRACE(name(df));
        MemoryBuffer* dst = make(df);
        const Color c = randomColor();
        const Rect r{1, 2, 33, 6};
        const auto want = expected(dst, r, [&](uint32_t, uint32_t, uint8_t* out) {
            // Both alpha-first layouts store the colour's four bytes as given, the premultiplied
            // one included. The table format searches with the colour as given too, and the
            // remaining layouts get it premultiplied.
            if (df == kPixelFormatARGB32 || df == kPixelFormatARGB32_NPM)
                out[0] = c.alpha, out[1] = c.red, out[2] = c.green, out[3] = c.blue;
            else if (df == kPixelFormatCLUT8)
                out[0] = model::nearest(dst->clut(), c);
            else
                model::write(df, model::premultiplied(c), dst->clut(), out);
        });
        ASSERT_TRUE(mBlitter->fillBlit(dst, r, c));
        EXPECT_EQ(want, dst->bytes());
    }
}

// Each rule with each pair of formats, 6 x 6 x 6 = 216 blends. The destination is decoded, blended
// and encoded again, so equal formats take no shortcut here.
TEST_F(BlitterTest, BlendEveryRuleAndPairOfFormats)
{
    for (BlitFlags rule : kRules) {
        for (PixelFormat sf : kFormats) {
            for (PixelFormat df : kFormats) {
                SCOPED_TRACE(name(sf, df, rule));
                MemoryBuffer* src = make(sf);
                MemoryBuffer* dst = make(df);
                // 35 pixels are eight groups of four and three left over, so both the vector loop
                // and the single-pixel loop of the kernels take part. The target ends in column
                // 36, the buffer's last.
                const Rect sr{0, 1, 35, 7};
                const Point dp{2, 0};
                const auto want = expected(dst, Rect{dp.x, dp.y, sr.width, sr.height},
                                           [&](uint32_t i, uint32_t j, uint8_t* out) {
                    const Color f = model::read(sf, src->pixel(sr.x + i, sr.y + j), src->clut());
                    // Has to come before the write below, since out is both the old pixel and the
                    // place of the result.
                    const Color s = model::read(df, out, dst->clut());
                    model::write(df, model::rule(rule, f, s), dst->clut(), out);
                });
                ASSERT_TRUE(mBlitter->blendBlit(dst, dp, src, sr, rule));
                EXPECT_EQ(want, dst->bytes());
            }
        }
    }
}

// Blends one constant colour over an area. The colour arrives unmultiplied and is premultiplied
// once with truncation before the rule is applied.
TEST_F(BlitterTest, ShadeEveryRuleAndFormat)
{
    for (BlitFlags rule : kRules) {
        for (PixelFormat df : kFormats) {
            SCOPED_TRACE(name(df, -1, rule));
            MemoryBuffer* dst = make(df);
            const Color c = randomColor();
            const Rect r{4, 1, 31, 8};
            const auto want = expected(dst, r, [&](uint32_t, uint32_t, uint8_t* out) {
                const Color s = model::read(df, out, dst->clut());
                model::write(df, model::rule(rule, model::premultiplied(c), s), dst->clut(),
                             out);
            });
            ASSERT_TRUE(mBlitter->shadeBlit(dst, r, c, rule));
            EXPECT_EQ(want, dst->bytes());
        }
    }
}

// Blends a constant colour through a mask with one alpha byte per pixel.
TEST_F(BlitterTest, ShadeAlphaEveryRuleAndFormat)
{
    for (BlitFlags rule : kRules) {
        for (PixelFormat df : kFormats) {
            SCOPED_TRACE(name(df, -1, rule));
            MemoryBuffer* dst = make(df);
            const Color c = randomColor();
            const RectSize size{30, 6};
            // The mask has no padding between rows: its row j starts at j x 30.
            std::vector<uint8_t> alpha(size.width * size.height);
            for (uint8_t& a : alpha)
                a = uint8_t(mRandom());
            const Point dp{6, 2};
            const auto want = expected(dst, Rect{dp.x, dp.y, size.width, size.height},
                                       [&](uint32_t i, uint32_t j, uint8_t* out) {
                // Mask and colour alpha are combined first, and the colours are multiplied by the
                // result. Mask 128 with alpha 128 gives 64, and a red of 200 then becomes 200 x 64
                // / 255 = 50.
                const uint8_t a = uint8_t(alpha[j * size.width + i] * c.alpha / 255);
                const Color shade = model::premultiplied(Color{a, c.red, c.green, c.blue});
                const Color s = model::read(df, out, dst->clut());
                model::write(df, model::rule(rule, shade, s), dst->clut(), out);
            });
            ASSERT_TRUE(mBlitter->shadeAlphaBlit(dst, dp, c, alpha.data(), size, rule));
            EXPECT_EQ(want, dst->bytes());
        }
    }
}

// Nearest-neighbour scaling with independent factors for columns and rows, for every pair of
// formats.
TEST_F(BlitterTest, ResizeEveryPairOfFormats)
{
    struct Scale { Rect src; Rect dst; };
    const Scale scales[] = {
        {{1, 1, 9, 4}, {0, 0, 37, 9}},     // enlarge, uneven factors
        {{0, 0, 37, 9}, {5, 2, 13, 3}},    // shrink
        {{2, 3, 20, 2}, {1, 1, 7, 8}},     // narrower and taller
    };
    for (const Scale& sc : scales) {
        for (PixelFormat sf : kFormats) {
            for (PixelFormat df : kFormats) {
                // The target width in the trace tells the scales apart, since 37, 13 and 7 are all
                // different.
                SCOPED_TRACE(name(sf, df, int(sc.dst.width)));
                MemoryBuffer* src = make(sf);
                MemoryBuffer* dst = make(df);
                const auto want = expected(dst, sc.dst, [&](uint32_t i, uint32_t j, uint8_t* out) {
                    // Multiply before dividing, so the quotient is the floor. In the first scale
                    // column 36 reads 36 x 9 / 37 = 8, the last of the nine source columns, so the
                    // index never leaves the source area.
                    const uint8_t* in = src->pixel(sc.src.x + i * sc.src.width / sc.dst.width,
                                                   sc.src.y + j * sc.src.height / sc.dst.height);
                    // As with a plain copy, equal formats move the raw bytes unchanged.
                    if (sf == df)
                        std::copy(in, in + bytesPerPixel(sf), out);
                    else
                        model::write(df, model::read(sf, in, src->clut()), dst->clut(), out);
                });
                ASSERT_TRUE(mBlitter->resizeBlit(dst, sc.dst, src, sc.src));
                EXPECT_EQ(want, dst->bytes());
            }
        }
    }
}

// Scales, applies a global alpha to the source pixel, then blends. The order matters, because each
// step rounds or truncates.
TEST_F(BlitterTest, ResizeAndBlendEveryRuleAndPairOfFormats)
{
    const Rect sr{3, 1, 11, 6};
    const Rect dr{0, 2, 36, 7};
    for (BlitFlags rule : kRules) {
        for (PixelFormat sf : kFormats) {
            for (PixelFormat df : kFormats) {
                // Format pairs with an odd sum use full alpha and the others a random one, so both
                // paths are run under every rule.
                const uint8_t ga = (sf + df) % 2 ? 255 : uint8_t(mRandom());
                // Rule and global alpha share one number: rule 2 with alpha 90 reads 2090.
                SCOPED_TRACE(name(sf, df, rule * 1000 + ga));
                MemoryBuffer* src = make(sf);
                MemoryBuffer* dst = make(df);
                const auto want = expected(dst, dr, [&](uint32_t i, uint32_t j, uint8_t* out) {
                    Color f = model::read(sf, src->pixel(sr.x + i * sr.width / dr.width,
                                                         sr.y + j * sr.height / dr.height),
                                          src->clut());
                    // All four channels are scaled because the pixel is premultiplied. This step
                    // rounds, while reading and blending truncate. At 255 it would change nothing:
                    // (200 x 255 + 127) / 255 = 200.
                    if (ga != 255) {
                        f.alpha = uint8_t((f.alpha * ga + 127) / 255);
                        f.red = uint8_t((f.red * ga + 127) / 255);
                        f.green = uint8_t((f.green * ga + 127) / 255);
                        f.blue = uint8_t((f.blue * ga + 127) / 255);
                    }
                    const Color s = model::read(df, out, dst->clut());
                    model::write(df, model::rule(rule, f, s), dst->clut(), out);
                });
                ASSERT_TRUE(mBlitter->resizeAndBlendBlit(dst, dr, src, sr, rule, ga));
                EXPECT_EQ(want, dst->bytes());
            }
        }
    }
}

namespace model {

// Rounds to the nearest value where read() and channel() truncate: 1 x 128 gives 255 / 255 = 1
// here, and 0 by truncation. An exact half cannot occur, as 255 is odd.
uint8_t roundedMul(unsigned c, unsigned a)
{
    return uint8_t((c * a + 127) / 255);
}

Color premultipliedRounded(const Color& c)
{
    return Color{c.alpha, roundedMul(c.red, c.alpha), roundedMul(c.green, c.alpha),
                 roundedMul(c.blue, c.alpha)};
}

// Rounded division by alpha, with a clamp for colours brighter than their alpha.
Color unpremultipliedRounded(const Color& c)
{
    // Keeps the colour bytes and avoids a division by zero.
    if (c.alpha == 0)
        return c;
    // Adding half the divisor rounds: 64 at alpha 128 is (16320 + 64) / 128 = 128, where
    // truncation would give 127.
    auto u = [&](unsigned v) { return uint8_t(std::min(255u, (v * 255 + c.alpha / 2) / c.alpha)); };
    return Color{c.alpha, u(c.red), u(c.green), u(c.blue)};
}

// The layouts without any premultiplication bookkeeping.
Color readRaw(int format, const uint8_t* p, const CLUT& clut)
{
    // Only the unmultiplied layout needs a case of its own, since read() changes no values in the
    // others.
    return format == kPixelFormatARGB32_NPM ? Color{p[0], p[1], p[2], p[3]}
                                            : read(format, p, clut);
}

// Passing the unmultiplied layout off as ARGB32 keeps the byte order and skips the division by
// alpha that write() would do.
void writeRaw(int format, const Color& c, const CLUT& clut, uint8_t* p)
{
    write(format == kPixelFormatARGB32_NPM ? int(kPixelFormatARGB32) : format, c, clut, p);
}

} // namespace model

// Blends two sources into a third buffer, over 7 rules and 6 x 6 x 6 formats. Source 1 is
// stretched to the size of source 2, and the target area has that size as well.
TEST_F(BlitterTest, MultiSourceBlendEveryFormatAndRule)
{
    const int rules[] = {1, 2, 4, 8, 16, 32, 3};   // 3: no rule, the output becomes 0
    const Rect r1{1, 2, 5, 3};
    const Rect r2{3, 1, 11, 4};
    const Point dp{7, 4};
    int combination = 0;
    for (int rule : rules) {
        for (PixelFormat f1 : kFormats) {
            for (PixelFormat f2 : kFormats) {
                for (PixelFormat df : kFormats) {
                    // The low three bits of a running counter choose the flags, so all eight
                    // settings come round without three more loops.
                    const bool useRGB = combination & 1, useAlpha = combination & 2,
                               premul1 = combination & 4;
                    ++combination;
                    // The counter has already moved on, so the last digit is one more than the
                    // flag bits, and 0 stands for 7. A 4 means bits 3: colour and alpha both taken
                    // from the constant.
                    SCOPED_TRACE(name(f1 * 10 + f2, df, rule * 10 + combination % 8));
                    MemoryBuffer* s1 = make(f1);
                    MemoryBuffer* s2 = make(f2);
                    MemoryBuffer* dst = make(df);
                    const Color c = randomColor();
                    const Color pc = model::premultipliedRounded(c);
                    const auto want = expected(dst, Rect{dp.x, dp.y, r2.width, r2.height},
                                               [&](uint32_t i, uint32_t j, uint8_t* out) {
                        // With both flags set the constant colour, premultiplied with rounding, is
                        // source 1 and the buffer's pixels play no part.
                        Color a = pc;
                        if (!(useRGB && useAlpha)) {
                            // Taken as stored, because the alpha may still change below and the
                            // multiplication has to use the final one.
                            a = model::readRaw(f1, s1->pixel(r1.x + i * r1.width / r2.width,
                                                             r1.y + j * r1.height / r2.height),
                                               s1->clut());
                            // Only one of the two flags can be set at this point. Either the pixel
                            // keeps its colours and has its alpha scaled, or it keeps its alpha
                            // and takes the constant's colours.
                            if (useAlpha)
                                a.alpha = model::roundedMul(a.alpha, c.alpha);
                            if (useRGB)
                                a.red = pc.red, a.green = pc.green, a.blue = pc.blue;
                            // Comes last so that it multiplies by the alpha computed above. The
                            // flag forces the step for layouts that otherwise count as
                            // premultiplied.
                            if (f1 == kPixelFormatARGB32_NPM || premul1)
                                a = model::premultipliedRounded(a);
                        }
                        Color b = model::readRaw(f2, s2->pixel(r2.x + i, r2.y + j), s2->clut());
                        if (f2 == kPixelFormatARGB32_NPM)
                            b = model::premultipliedRounded(b);
                        // The rule becomes two weights, w1 for source 1 and w2 for source 2. The
                        // value 3 matches no case and leaves both at 0.
                        unsigned w1 = 0, w2 = 0;
                        switch (rule) {
                        case 1: w1 = 255, w2 = 255 - a.alpha; break;
                        case 2: w1 = b.alpha; break;
                        case 4: w1 = 255 - b.alpha; break;
                        case 8: w1 = 255 - b.alpha, w2 = 255; break;
                        case 16: w2 = a.alpha; break;
                        case 32: w2 = 255 - a.alpha; break;
                        }
                        auto mix = [&](unsigned x, unsigned y) {
                            // Both products are summed and rounded once, unlike channel(), which
                            // truncates its product alone. With both weights 0 this is 127 / 255 =
                            // 0.
                            return uint8_t(std::min(255u, (w2 * y + w1 * x + 127) / 255));
                        };
                        Color result{mix(a.alpha, b.alpha), mix(a.red, b.red),
                                     mix(a.green, b.green), mix(a.blue, b.blue)};
                        // The table search works on the unmultiplied colour here, so that format
                        // is converted along with the unmultiplied layout.
                        if (df == kPixelFormatARGB32_NPM || df == kPixelFormatCLUT8)
                            result = model::unpremultipliedRounded(result);
                        model::writeRaw(df, result, dst->clut(), out);
                    });
                    // Both checks are fatal, so the first bad combination ends the test instead of
                    // flooding the log from over a thousand cases.
                    ASSERT_TRUE(mBlitter->multiSourceBlendBlit(dst, dp, s1, r1, s2, r2, c,
                                                               BlitFlags(rule), useRGB, useAlpha,
                                                               premul1));
                    ASSERT_EQ(want, dst->bytes());
                }
            }
        }
    }
}

// Scales while comparing each source pixel with a key colour, for the three actions and every pair
// of formats.
TEST_F(BlitterTest, ColorKeyEveryPairOfFormatsAndAction)
{
    const Rect sr{2, 1, 12, 5};
    const Rect dr{4, 2, 25, 6};
    for (ColorKeyActions action : {kColorKeySkip, kColorKeyReplace, kColorKeyPaintOthers}) {
        for (PixelFormat sf : kFormats) {
            for (PixelFormat df : kFormats) {
                SCOPED_TRACE(name(sf, df, action));
                MemoryBuffer* src = make(sf);
                MemoryBuffer* dst = make(df);
                // An opaque key that every third source column holds.
                Color key{255, 10, 20, 30};
                // For a table source the red byte of the key is an index, not a colour. Using the
                // index of the area's first pixel means that at least that pixel matches.
                if (sf == kPixelFormatCLUT8)
                    key.red = src->pixel(sr.x, sr.y)[0];
                // Random pixels would hardly ever equal a 32-bit key, so it is planted in columns
                // 0, 3, 6 and so on. The area starts at column 2 and therefore holds both kinds.
                for (uint32_t y = 0; y < src->height(); ++y)
                    for (uint32_t x = 0; x < src->width(); x += 3)
                        model::writeRaw(sf, sf == kPixelFormatCLUT8 ? src->clut()[key.red] : key,
                                        src->clut(), src->pixel(x, y));
                const Color second = randomColor();
                // The key is opaque for the non-table formats, so multiplying leaves it as planted
                // and the raw comparison below can match.
                const Color pkey = model::premultipliedRounded(key);
                const Color psecond = model::premultipliedRounded(second);
                const auto want = expected(dst, dr, [&](uint32_t i, uint32_t j, uint8_t* out) {
                    const uint8_t* p = src->pixel(sr.x + i * sr.width / dr.width,
                                                  sr.y + j * sr.height / dr.height);
                    const Color pixel = model::readRaw(sf, p, src->clut());
                    // Table sources compare the index alone, so another entry of the same colour
                    // does not match.
                    const bool match = sf == kPixelFormatCLUT8 ? p[0] == key.red : pixel == pkey;
                    // Skipping and painting the others both leave the destination as it was under
                    // a key pixel.
                    if (match && action != kColorKeyReplace)
                        return;
                    // Matches that get this far belong to the replace action; in the third action
                    // it is the pixels that do not match that receive the second colour.
                    const bool paint = match || action == kColorKeyPaintOthers;
                    if (paint) {
                        // For a table destination the second colour also carries an index in its
                        // red byte, so no search takes place.
                        if (df == kPixelFormatCLUT8)
                            out[0] = second.red;
                        else
                            model::writeRaw(df, df == kPixelFormatARGB32_NPM
                                                    ? model::unpremultipliedRounded(psecond)
                                                    : psecond,
                                            dst->clut(), out);
                    } else if (df == kPixelFormatCLUT8 && sf == kPixelFormatCLUT8) {
                        // From table to table the index is kept, even though the two buffers have
                        // different colour tables.
                        out[0] = p[0];
                    } else {
                        Color c = pixel;
                        // Converts only when exactly one side is unmultiplied. Unlike the
                        // multi-source blend, a table destination is searched with the colour as
                        // it is, without dividing by alpha.
                        if (sf == kPixelFormatARGB32_NPM && df != kPixelFormatARGB32_NPM)
                            c = model::premultipliedRounded(c);
                        else if (df == kPixelFormatARGB32_NPM && sf != kPixelFormatARGB32_NPM)
                            c = model::unpremultipliedRounded(c);
                        model::writeRaw(df, c, dst->clut(), out);
                    }
                });
                ASSERT_TRUE(mBlitter->colorKeyResizeBlit(dst, dr, src, sr, key, second, action));
                ASSERT_EQ(want, dst->bytes());
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Single behaviours, with literal pixels.

TEST_F(BlitterTest, FillStoresTheColourByLayout)
{
    // The same colour in a layout that stores it as given and in one that premultiplies it: 200,
    // 100 and 50 at alpha 128 become 100, 50 and 25.
    MemoryBuffer argb(2, 1, kPixelFormatARGB32), swapped(2, 1, kPixelFormatARGB32_Swapped);
    const Color c{128, 200, 100, 50};
    ASSERT_TRUE(mBlitter->fillBlit(&argb, Rect{0, 0, 2, 1}, c));
    ASSERT_TRUE(mBlitter->fillBlit(&swapped, Rect{0, 0, 2, 1}, c));
    EXPECT_EQ((std::vector<uint8_t>{128, 200, 100, 50}),
              std::vector<uint8_t>(argb.pixel(1, 0), argb.pixel(1, 0) + 4));
    // premultiplied and reversed
    EXPECT_EQ((std::vector<uint8_t>{25, 50, 100, 128}),
              std::vector<uint8_t>(swapped.pixel(1, 0), swapped.pixel(1, 0) + 4));
}

TEST_F(BlitterTest, SourceOverByAlpha)
{
    // The two ends of source over. At alpha 255 the old pixel gets weight 0; an all-zero pixel
    // adds nothing and leaves the old one with weight 255.
    MemoryBuffer src(2, 1, kPixelFormatARGB32), dst(2, 1, kPixelFormatARGB32);
    const uint8_t opaque[] = {255, 10, 20, 30}, clear[] = {0, 0, 0, 0}, under[] = {200, 1, 2, 3};
    std::copy(opaque, opaque + 4, src.pixel(0, 0));
    std::copy(clear, clear + 4, src.pixel(1, 0));
    std::copy(under, under + 4, dst.pixel(0, 0));
    std::copy(under, under + 4, dst.pixel(1, 0));
    ASSERT_TRUE(mBlitter->blendBlit(&dst, Point{0, 0}, &src, Rect{0, 0, 2, 1}, kBlitSourceOver));
    EXPECT_TRUE(std::equal(opaque, opaque + 4, dst.pixel(0, 0)));   // replaced
    EXPECT_TRUE(std::equal(under, under + 4, dst.pixel(1, 0)));     // untouched
}

TEST_F(BlitterTest, NearestScalingReadsTheFloorColumn)
{
    MemoryBuffer src(4, 1, kPixelFormatCLUT8);
    for (uint8_t i = 0; i < 4; ++i)
        src.pixel(i, 0)[0] = i;
    struct Case { uint32_t width; std::vector<uint8_t> columns; };
    // Column i reads i x 4 / width. For width 3 that is 0, 4 / 3 = 1 and 8 / 3 = 2, so the last
    // source column is never read.
    const Case cases[] = {{2, {0, 2}}, {8, {0, 0, 1, 1, 2, 2, 3, 3}}, {3, {0, 1, 2}}};
    for (const Case& c : cases) {
        MemoryBuffer dst(c.width, 1, kPixelFormatCLUT8);
        ASSERT_TRUE(mBlitter->resizeBlit(&dst, Rect{0, 0, c.width, 1}, &src, Rect{0, 0, 4, 1}));
        // The pixel at x = width lies one past the row and serves as the end of the range.
        EXPECT_EQ(c.columns, std::vector<uint8_t>(dst.pixel(0, 0), dst.pixel(c.width, 0)));
    }
}

TEST_F(BlitterTest, ClutCopyCopiesIndicesFromTheColumn)
{
    MemoryBuffer src(16, 2, kPixelFormatCLUT8), dst(16, 2, kPixelFormatCLUT8);
    // Each index tells its column, so a read from the wrong offset would show. The zeros at both
    // ends of the expected range prove that the neighbours were not written.
    for (uint32_t x = 0; x < 16; ++x)
        src.pixel(x, 1)[0] = uint8_t(100 + x);
    ASSERT_TRUE(mBlitter->copyBlit(&dst, Point{10, 0}, &src, Rect{10, 1, 3, 1}));
    EXPECT_EQ((std::vector<uint8_t>{0, 110, 111, 112, 0}),
              std::vector<uint8_t>(dst.pixel(9, 0), dst.pixel(14, 0)));
}

TEST(PixelRows, NearestIndexPrefersTheLowestOnATie)
{
    CLUT clut;
    for (int i = 0; i < 256; ++i)
        clut[i] = Color{255, uint8_t(i), 0, 0};
    // Two entries now fit the first colour exactly, and the lower one has to win.
    clut[7] = clut[200] = Color{1, 2, 3, 4};
    EXPECT_EQ(7, BlitterBase::nearestIndex(clut, Color{1, 2, 3, 4}));
    EXPECT_EQ(100, BlitterBase::nearestIndex(clut, Color{255, 100, 0, 0}));
}

TEST(PixelRows, Div255IsTheTruncatingQuotient)
{
    // Runs through the whole stated range, where the shift formula has to be exact. At the top
    // end, (65025 + 1 + 254) >> 8 = 255.
    for (unsigned x = 0; x <= 255u * 255u; ++x)
        ASSERT_EQ(x / 255, pixelrows::div255(x)) << x;
}

TEST_F(BlitterTest, PremultiplyingCopyUsesTheLeadingAlpha)
{
    MemoryBuffer src(3, 1, kPixelFormatARGB32_NPM), dst(3, 1, kPixelFormatARGB32);
    // Full, zero and partial alpha: the first pixel stays, the second loses its colours, and the
    // third goes from 200, 100, 50 to 100, 50, 25.
    const uint8_t in[] = {255, 10, 20, 30, 0, 90, 90, 90, 128, 200, 100, 50};
    std::copy(in, in + 12, src.pixel(0, 0));
    ASSERT_TRUE(mBlitter->copyBlit(&dst, Point{0, 0}, &src, Rect{0, 0, 3, 1}));
    EXPECT_EQ((std::vector<uint8_t>{255, 10, 20, 30, 0, 0, 0, 0, 128, 100, 50, 25}),
              std::vector<uint8_t>(dst.pixel(0, 0), dst.pixel(3, 0)));
}

TEST_F(BlitterTest, ColorKeyActions)
{
    // Source: key, other, key, other (ARGB32); key colour opaque so the
    // premultiplied key equals it.
    const Color key{255, 1, 2, 3}, other{255, 9, 9, 9}, second{255, 200, 100, 0};
    const Color under{50, 5, 5, 5};
    struct Case { ColorKeyActions action; Color expect[4]; };
    // One expected row per action. Pixels that an action leaves alone keep the background colour,
    // which differs from all the others.
    const Case cases[] = {
        {kColorKeySkip, {under, other, under, other}},
        {kColorKeyReplace, {second, other, second, other}},
        {kColorKeyPaintOthers, {under, second, under, second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        MemoryBuffer src(4, 1, kPixelFormatARGB32), dst(4, 1, kPixelFormatARGB32);
        for (uint32_t i = 0; i < 4; ++i) {
            const Color s = i % 2 ? other : key;
            model::write(kPixelFormatARGB32, s, src.clut(), src.pixel(i, 0));
            model::write(kPixelFormatARGB32, under, dst.clut(), dst.pixel(i, 0));
        }
        ASSERT_TRUE(mBlitter->colorKeyResizeBlit(&dst, Rect{0, 0, 4, 1}, &src, Rect{0, 0, 4, 1},
                                                 key, second, c.action));
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(c.expect[i], model::read(kPixelFormatARGB32, dst.pixel(i, 0), dst.clut()))
                << i;
    }
    // A value that is none of the actions must make the call fail.
    MemoryBuffer src(2, 1, kPixelFormatARGB32), dst(2, 1, kPixelFormatARGB32);
    EXPECT_FALSE(mBlitter->colorKeyResizeBlit(&dst, Rect{0, 0, 2, 1}, &src, Rect{0, 0, 2, 1}, key,
                                              second, ColorKeyActions(5)));
}

TEST_F(BlitterTest, ColorKeyFromClutMatchesTheIndexAndScales)
{
    MemoryBuffer src(2, 1, kPixelFormatCLUT8), dst(4, 1, kPixelFormatCLUT8);
    src.pixel(0, 0)[0] = 7;    // the key index
    src.pixel(1, 0)[0] = 42;
    // Twice the width reads columns 0, 0, 1, 1. Index 7 matches the key and turns into 99, the red
    // byte of the second colour, while 42 passes through.
    ASSERT_TRUE(mBlitter->colorKeyResizeBlit(&dst, Rect{0, 0, 4, 1}, &src, Rect{0, 0, 2, 1},
                                             Color{0, 7, 0, 0}, Color{0, 99, 0, 0},
                                             kColorKeyReplace));
    EXPECT_EQ((std::vector<uint8_t>{99, 99, 42, 42}),
              std::vector<uint8_t>(dst.pixel(0, 0), dst.pixel(4, 0)));
}

TEST_F(BlitterTest, MultiSourceBlendRules)
{
    // Source 1 is half as wide as source 2, so each of its pixels covers two of the output.
    MemoryBuffer s1(2, 1, kPixelFormatARGB32), s2(4, 1, kPixelFormatARGB32);
    const uint8_t opaque[] = {255, 100, 50, 25}, half[] = {128, 64, 32, 16};
    std::copy(opaque, opaque + 4, s1.pixel(0, 0));
    std::copy(opaque, opaque + 4, s1.pixel(1, 0));
    for (uint32_t i = 0; i < 4; ++i)
        std::copy(half, half + 4, s2.pixel(i, 0));
    const Color color{255, 0, 0, 0};

    // Destination out with an opaque source 1 leaves nothing.
    for (PixelFormat df : {kPixelFormatARGB32, kPixelFormatARGB32_NPM}) {
        MemoryBuffer dst(4, 1, df);
        // A non-zero fill shows whether the zeros were really written. Both weights are 0 here:
        // rule 32 ignores source 1, and 255 - 255 cancels source 2.
        std::fill(dst.data(), dst.data() + 16, 77);
        ASSERT_TRUE(mBlitter->multiSourceBlendBlit(&dst, Point{0, 0}, &s1, Rect{0, 0, 2, 1}, &s2,
                                                   Rect{0, 0, 4, 1}, color, kBlitDestinationOut,
                                                   false, false, false));
        EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(dst.data(), dst.data() + 16));
    }

    // Source over: source 1 opaque wins; with useColorRGB and useColorAlpha
    // the colour itself is source 1.
    MemoryBuffer dst(4, 1, kPixelFormatARGB32);
    ASSERT_TRUE(mBlitter->multiSourceBlendBlit(&dst, Point{0, 0}, &s1, Rect{0, 0, 2, 1}, &s2,
                                               Rect{0, 0, 4, 1}, color, kBlitSourceOver, false,
                                               false, false));
    // Pixel 3 comes from column 3 x 2 / 4 = 1 of source 1.
    EXPECT_TRUE(std::equal(opaque, opaque + 4, dst.pixel(3, 0)));
    const Color tint{128, 255, 0, 0};   // premultiplied (rounded): 128, 128, 0, 0
    ASSERT_TRUE(mBlitter->multiSourceBlendBlit(&dst, Point{0, 0}, &s1, Rect{0, 0, 2, 1}, &s2,
                                               Rect{0, 0, 4, 1}, tint, kBlitSourceOver, true,
                                               true, false));
    // 128 + half x 127 / 255, rounded
    const uint8_t mixed[] = {192, 160, 16, 8};
    EXPECT_TRUE(std::equal(mixed, mixed + 4, dst.pixel(0, 0)))
        << int(dst.pixel(0, 0)[0]) << " " << int(dst.pixel(0, 0)[1]) << " "
        << int(dst.pixel(0, 0)[2]) << " " << int(dst.pixel(0, 0)[3]);
}

// ---------------------------------------------------------------------------
// Refusals and the frame every operation shares.

struct LogCapture {
    // Static because the logger takes a plain function pointer; the object to append to comes back
    // through the context argument.
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        static_cast<LogCapture*>(context)->lines += std::string(message) + "\n";
    }
    // The string member is already constructed when this body runs, so a message may arrive
    // straight away.
    LogCapture() { logging_set_sink(&sink, this); }
    // The logger holds a pointer to this object, so it has to be detached before the object goes
    // out of scope.
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }
    std::string lines;
};

TEST_F(BlitterTest, UnknownRulesAreRefusedBeforeLocking)
{
    MemoryBuffer dst(4, 4, kPixelFormatARGB32), src(4, 4, kPixelFormatARGB32);
    LogCapture log;
    // 3 and 5 combine several rule bits, 0 has none and 64 lies beyond them; a rule has to be
    // exactly one known value.
    EXPECT_FALSE(mBlitter->shadeBlit(&dst, Rect{0, 0, 4, 4}, Color{1, 1, 1, 1}, BlitFlags(3)));
    EXPECT_NE(std::string::npos, log.lines.find("Shade Rule not supported"));
    EXPECT_FALSE(mBlitter->blendBlit(&dst, Point{0, 0}, &src, Rect{0, 0, 4, 4}, BlitFlags(0)));
    EXPECT_FALSE(mBlitter->resizeAndBlendBlit(&dst, Rect{0, 0, 4, 4}, &src, Rect{0, 0, 2, 2},
                                              BlitFlags(64), 255));
    // The null mask shows that the rule is checked before any mask byte is read.
    EXPECT_FALSE(mBlitter->shadeAlphaBlit(&dst, Point{0, 0}, Color{}, nullptr, RectSize{1, 1},
                                          BlitFlags(5)));
    // A refused call must not have locked either buffer.
    EXPECT_EQ(0, dst.locks);
    EXPECT_EQ(0, src.locks);
}

TEST_F(BlitterTest, EmptyAreasSucceedWithoutTouchingAnything)
{
    MemoryBuffer dst(4, 4, kPixelFormatARGB32), src(4, 4, kPixelFormatARGB32);
    // A width or height of zero, in the source or the destination, counts as success with nothing
    // to do. No lock is taken and the destination is not marked as changed.
    EXPECT_TRUE(mBlitter->fillBlit(&dst, Rect{0, 0, 0, 4}, Color{1, 2, 3, 4}));
    EXPECT_TRUE(mBlitter->copyBlit(&dst, Point{0, 0}, &src, Rect{0, 0, 4, 0}));
    EXPECT_TRUE(mBlitter->resizeBlit(&dst, Rect{0, 0, 4, 4}, &src, Rect{0, 0, 0, 4}));
    EXPECT_TRUE(mBlitter->colorKeyResizeBlit(&dst, Rect{0, 0, 4, 0}, &src, Rect{0, 0, 4, 4},
                                             Color{}, Color{}, kColorKeySkip));
    // A null mask is accepted here because an area of width 0 has no mask bytes.
    EXPECT_TRUE(mBlitter->shadeAlphaBlit(&dst, Point{0, 0}, Color{}, nullptr, RectSize{0, 3},
                                         kBlitSourceOver));
    EXPECT_EQ(0, dst.locks);
    EXPECT_FALSE(dst.isDirty());
}

// Areas come from remote-UI servers among others: a rectangle that reaches
// outside a buffer is refused rather than drawn past its memory.
TEST_F(BlitterTest, AreasOutsideTheBufferAreRefused)
{
    MemoryBuffer dst(8, 8, kPixelFormatARGB32), src(8, 8, kPixelFormatARGB32);
    const std::vector<uint8_t> before = dst.bytes();
    // In turn: left of the buffer, one column too far right, one row too low, an x whose sum with
    // the width exceeds int32_t, and a width that would be -1 as a signed number.
    const Rect bad[] = {{-1, 0, 2, 2}, {7, 0, 2, 1}, {0, 7, 1, 2}, {2147483647, 0, 1, 1},
                        {0, 0, 0xFFFFFFFFu, 1}};
    for (const Rect& r : bad) {
        EXPECT_FALSE(mBlitter->fillBlit(&dst, r, Color{255, 1, 1, 1}));
        EXPECT_FALSE(mBlitter->copyBlit(&dst, Point{0, 0}, &src, r));
        // The same rectangle is now the target, so the bounds have to be checked on the
        // destination side as well.
        EXPECT_FALSE(mBlitter->copyBlit(&dst, Point{r.x, r.y}, &src, Rect{0, 0, r.width, r.height}));
        EXPECT_FALSE(mBlitter->resizeBlit(&dst, r, &src, Rect{0, 0, 3, 3}));
        EXPECT_FALSE(mBlitter->blendBlit(&dst, Point{r.x, r.y}, &src,
                                         Rect{0, 0, r.width, r.height}, kBlitSourceOver));
    }
    EXPECT_FALSE(mBlitter->copyBlit(&dst, Point{0, 0}, nullptr, Rect{0, 0, 1, 1}));
    // Neither the pixels nor the lock count may have changed, so the refusal has to come before
    // the first lock.
    EXPECT_EQ(before, dst.bytes());
    EXPECT_EQ(0, dst.locks);
}

TEST_F(BlitterTest, FailedSourceLockUnlocksTheDestination)
{
    MemoryBuffer dst(4, 4, kPixelFormatARGB32), src(4, 4, kPixelFormatARGB32);
    src.failLock = true;
    LogCapture log;
    EXPECT_FALSE(mBlitter->copyBlit(&dst, Point{0, 0}, &src, Rect{0, 0, 2, 2}));
    EXPECT_NE(std::string::npos, log.lines.find("Failed to lock src buffer"));
    // The destination is locked first, so it has to be released when the source fails. The source
    // was never locked and must not be unlocked.
    EXPECT_EQ(1, dst.locks);
    EXPECT_EQ(1, dst.unlocks);
    EXPECT_EQ(0, src.unlocks);
    EXPECT_FALSE(dst.isDirty());
}

// Scrolling a buffer onto itself reads every source pixel before it is
// overwritten, whichever way the areas overlap.
TEST_F(BlitterTest, OverlappingAreasOfOneBuffer)
{
    for (int dy : {-2, 2}) {
        for (int dx : {-3, 0, 3}) {
            SCOPED_TRACE(dx * 10 + dy);
            // All offsets keep the moved area inside the 20 x 12 buffer, so none of these copies
            // is refused.
            MemoryBuffer* b = make(kPixelFormatARGB32, 20, 12);
            const std::vector<uint8_t> before = b->bytes();
            // A separate copy of the old pixels, needed because the blit overwrites part of its
            // own source. Moving down by 2 writes row 4 to row 6, which is itself still to be
            // read.
            MemoryBuffer original(20, 12, kPixelFormatARGB32);
            std::copy(before.begin(), before.end(), original.data());
            const Rect sr{4, 4, 10, 5};
            const Point dp{4 + dx, 4 + dy};
            ASSERT_TRUE(mBlitter->copyBlit(b, dp, b, sr));
            for (uint32_t j = 0; j < sr.height; ++j)
                ASSERT_TRUE(std::equal(original.pixel(sr.x, sr.y + j),
                                       original.pixel(sr.x + sr.width, sr.y + j),
                                       b->pixel(dp.x, dp.y + j)));
        }
    }
}

TEST_F(BlitterTest, EqualSizesResizeAsACopy)
{
    // A derived blitter sees the copy the resize turns into.
    struct Counting : BlitterBase {
        // Counts the calls and then does the real work, so the pixels can be checked as well. It
        // is only reached if resizeBlit makes a virtual call to copyBlit.
        bool copyBlit(IGraphicsBuffer* dst, const Point& p, IGraphicsBuffer* src, const Rect& r,
                      bool flag, bool queue) override
        {
            ++copies;
            return BlitterBase::copyBlit(dst, p, src, r, flag, queue);
        }
        int copies = 0;
    };
    Tolvane::SmartPtr<Counting> blitter(new Counting);
    MemoryBuffer* src = make(kPixelFormatRGB24, 8, 8);
    MemoryBuffer* dst = make(kPixelFormatARGB32, 8, 8);
    ASSERT_TRUE(blitter->resizeBlit(dst, Rect{2, 2, 4, 4}, src, Rect{0, 0, 4, 4}));
    EXPECT_EQ(1, blitter->copies);
    // The source format has no alpha, so the converted pixel must be opaque.
    EXPECT_EQ(255, dst->pixel(2, 2)[0]);
    // The base blitter has no queue to offer and answers false to both calls.
    EXPECT_FALSE(blitter->enableBlitQueue());
    EXPECT_FALSE(blitter->dispatchBlitQueue());
}

} // namespace
