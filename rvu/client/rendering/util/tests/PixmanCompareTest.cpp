// The software blitter against pixman: random fills, copies, blends and
// nearest-neighbour scalings on the same bytes, each result within one step
// per channel of pixman's. Pixman rounds its products where the blitter
// truncates, hence the step.
//
// Formats compared by their memory layout on this little-endian machine;
// pixman has no non-premultiplied or nearest-colour CLUT format, so those
// two are left to the blitter's own tests.

#include "BlitterBase.h"
#include "MemoryBuffer.h"

#include "kz/SmartPtr.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <random>
#include <string>

using namespace pavo_rendering;
using namespace pavo_rendering::PixelFormatEnum;
using pavo_rendering::testing::MemoryBuffer;

namespace {

struct Pair {
    PixelFormat ours;
    pixman_format_code_t theirs;
};
const Pair kPairs[] = {
    {kPixelFormatARGB32, PIXMAN_b8g8r8a8},          // bytes a r g b
    {kPixelFormatARGB32_Swapped, PIXMAN_a8r8g8b8},  // bytes b g r a
    {kPixelFormatRGBA32, PIXMAN_a8b8g8r8},          // bytes r g b a
    {kPixelFormatRGB24, PIXMAN_b8g8r8},             // bytes r g b
};

struct RulePair {
    BlitFlags ours;
    pixman_op_t theirs;
};
const RulePair kRules[] = {
    {kBlitSourceOver, PIXMAN_OP_OVER},       {kBlitSourceIn, PIXMAN_OP_IN},
    {kBlitSourceOut, PIXMAN_OP_OUT},         {kBlitDestinationOver, PIXMAN_OP_OVER_REVERSE},
    {kBlitDestinationIn, PIXMAN_OP_IN_REVERSE}, {kBlitDestinationOut, PIXMAN_OP_OUT_REVERSE},
};

pixman_image_t* imageOf(MemoryBuffer& b, pixman_format_code_t format)
{
    return pixman_image_create_bits(format, int(b.width()), int(b.height()),
                                    reinterpret_cast<uint32_t*>(b.data()), int(b.pitch()));
}

class PixmanCompare : public ::testing::Test
{
protected:
    PixmanCompare() : mRandom(20240611) {}

    uint32_t below(uint32_t n) { return uint32_t(mRandom() % n); }

    // Valid premultiplied pixels: no colour above its alpha.
    void randomise(MemoryBuffer& b)
    {
        const unsigned bpp = bytesPerPixel(b.format());
        const int alphaByte = b.format() == kPixelFormatARGB32 ? 0 : 3;
        for (uint32_t y = 0; y < b.height(); ++y) {
            for (uint32_t x = 0; x < b.width(); ++x) {
                uint8_t* p = b.pixel(x, y);
                // Some opaque and some clear pixels, as pictures have.
                const uint32_t kind = below(8);
                const unsigned a = kind == 0 ? 0 : kind == 1 ? 255 : below(256);
                for (unsigned k = 0; k < bpp; ++k)
                    p[k] = uint8_t(bpp == 3 ? below(256) : below(a + 1));
                if (bpp == 4)
                    p[alphaByte] = uint8_t(a);
            }
        }
    }

    Rect randomRect(MemoryBuffer& b)
    {
        const uint32_t w = 1 + below(b.width());
        const uint32_t h = 1 + below(b.height());
        return Rect{int32_t(below(b.width() - w + 1)), int32_t(below(b.height() - h + 1)), w, h};
    }

    static void expectClose(MemoryBuffer& ours, MemoryBuffer& theirs, const std::string& what)
    {
        const unsigned rowBytes = ours.width() * bytesPerPixel(ours.format());
        for (uint32_t y = 0; y < ours.height(); ++y) {
            for (unsigned i = 0; i < rowBytes; ++i) {
                const int a = ours.pixel(0, y)[i], b = theirs.pixel(0, y)[i];
                if (a - b > 1 || b - a > 1) {
                    ADD_FAILURE() << what << ": byte " << i << " of row " << y << " is " << a
                                  << ", pixman has " << b;
                    return;
                }
            }
        }
    }

    std::mt19937 mRandom;
    Tolvane::SmartPtr<BlitterBase> mBlitter{new BlitterBase};
};

TEST_F(PixmanCompare, RandomOperationsAgree)
{
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        const Pair& sp = kPairs[below(4)];
        const Pair& dp = kPairs[below(4)];
        const int op = round % 4;
        MemoryBuffer src(61, 23, sp.ours), ours(70, 40, dp.ours), theirs(70, 40, dp.ours);
        randomise(src);
        randomise(ours);
        std::copy(ours.bytes().begin(), ours.bytes().end(), theirs.data());
        pixman_image_t* srcImage = imageOf(src, sp.theirs);
        pixman_image_t* dstImage = imageOf(theirs, dp.theirs);
        std::string what = "round " + std::to_string(round) + " op " + std::to_string(op) +
                           " formats " + std::to_string(sp.ours) + " -> " +
                           std::to_string(dp.ours);

        if (op == 0) {   // fill
            const uint8_t a = uint8_t(below(256));
            const Color c{a, uint8_t(below(256)), uint8_t(below(256)), uint8_t(below(256))};
            const Rect r = randomRect(ours);
            ASSERT_TRUE(mBlitter->fillBlit(&ours, r, c));
            // ARGB-32 takes the colour as it is; the other formats store it
            // premultiplied.
            const bool asIs = dp.ours == kPixelFormatARGB32;
            auto channel = [&](uint8_t v) {
                const double scaled = asIs ? v : v * a / 255.0;
                return uint16_t(uint16_t(scaled + 0.5) * 257);
            };
            const pixman_color_t pc{channel(c.red), channel(c.green), channel(c.blue),
                                    uint16_t(a * 257)};
            const pixman_rectangle16_t pr{int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                                          uint16_t(r.height)};
            pixman_image_fill_rectangles(PIXMAN_OP_SRC, dstImage, &pc, 1, &pr);
        } else if (op == 1) {   // copy
            const Rect r = randomRect(src);
            const Point p{int32_t(below(ours.width() - r.width + 1)),
                          int32_t(below(ours.height() - r.height + 1))};
            ASSERT_TRUE(mBlitter->copyBlit(&ours, p, &src, r));
            pixman_image_composite32(PIXMAN_OP_SRC, srcImage, nullptr, dstImage, r.x, r.y, 0, 0,
                                     p.x, p.y, int(r.width), int(r.height));
        } else if (op == 2) {   // blend
            const RulePair& rule = kRules[below(6)];
            what += " rule " + std::to_string(rule.ours);
            const Rect r = randomRect(src);
            const Point p{int32_t(below(ours.width() - r.width + 1)),
                          int32_t(below(ours.height() - r.height + 1))};
            ASSERT_TRUE(mBlitter->blendBlit(&ours, p, &src, r, rule.ours));
            pixman_image_composite32(rule.theirs, srcImage, nullptr, dstImage, r.x, r.y, 0, 0,
                                     p.x, p.y, int(r.width), int(r.height));
        } else {   // nearest-neighbour scaling
            // Output sizes of powers of two keep the scale exact in pixman's
            // 16.16 fixed point.
            const Rect r = randomRect(src);
            const uint32_t dw = 1u << below(7), dh = 1u << below(6);
            const Rect d{int32_t(below(ours.width() - dw + 1)),
                         int32_t(below(ours.height() - dh + 1)), dw, dh};
            what += " scale " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                    " -> " + std::to_string(dw) + "x" + std::to_string(dh);
            ASSERT_TRUE(mBlitter->resizeBlit(&ours, d, &src, r));
            // Pixman samples at pixel centres, the blitter at their left
            // and top edges: shift by half a step, plus the one fixed-point
            // unit pixman takes off before it rounds down.
            const pixman_fixed_t sx = pixman_int_to_fixed(int(r.width)) / int(dw);
            const pixman_fixed_t sy = pixman_int_to_fixed(int(r.height)) / int(dh);
            pixman_transform_t t;
            pixman_transform_init_identity(&t);
            t.matrix[0][0] = sx;
            t.matrix[1][1] = sy;
            t.matrix[0][2] = pixman_int_to_fixed(r.x) - sx / 2 + pixman_fixed_e;
            t.matrix[1][2] = pixman_int_to_fixed(r.y) - sy / 2 + pixman_fixed_e;
            pixman_image_set_transform(srcImage, &t);
            pixman_image_set_filter(srcImage, PIXMAN_FILTER_NEAREST, nullptr, 0);
            pixman_image_composite32(PIXMAN_OP_SRC, srcImage, nullptr, dstImage, 0, 0, 0, 0,
                                     d.x, d.y, int(dw), int(dh));
        }
        pixman_image_unref(srcImage);
        pixman_image_unref(dstImage);
        expectClose(ours, theirs, what);
        if (HasFailure())
            return;
    }
}

} // namespace
