// The blitter's pixels: the fast row paths against the general
// pixel-by-pixel path, byte for byte, and what an operation that samples
// an empty source area draws.

#include "cdi/cdi_blitter.h"
#include "cdi/cdi_surface.h"
#include "cdisim/BlitterDrawing.h"
#include "cdisim/GraphicsPixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using cdisim::BlitterDrawing;
using cdisim::PixelBuffer;
using Rect = BlitterRectangle_cdi;

namespace {

// The rectangles in operations() are written for this size; a smaller picture would put some of
// them outside.
constexpr uint32_t kWidth = 40, kHeight = 11;

// Two pictures in one block of memory, a source above a destination, so
// that an operation can also read and draw within one buffer (the source).
// The same seed makes the same pixels.
class Pictures
{
public:
    // Fills the whole block, gaps included, before the two buffers are set to point into it. The
    // later steps overwrite the earlier ones, so a pixel chosen by both loops below ends up opaque
    // white.
    Pictures(uint32_t srcFormat, uint32_t dstFormat, const uint32_t* clut, uint32_t seed)
        : bytes(2 * size_t(kHeight) * kPitch)
    {
        // Transparent, opaque and arbitrary pixels, colours brighter than
        // their alpha among them, so that saturation is reached too.
        for (uint8_t& byte : bytes) {
            // A linear congruential generator that wraps at 32 bits. The byte is taken from bit 16
            // upward because the lowest bits of such a generator repeat after a few steps.
            seed = seed * 1103515245u + 12345u;
            byte = uint8_t(seed >> 16);
        }
        for (size_t p = 0; p + 4 <= bytes.size(); p += 4 * 7)
            std::memset(&bytes[p], 0, 4);
        for (size_t p = 12; p + 4 <= bytes.size(); p += 4 * 5)
            std::memset(&bytes[p], 0xFF, 4);
        // Transparent stretches, as windows have them: a whole row, one
        // that stops a pixel short of the runs a blend passes over, and
        // one across two runs.
        for (size_t picture = 0; picture < 2; ++picture) {
            // Picture 0 is the source and picture 1 the destination. In each, pixels 0 to 14 of
            // row 2, 9 to 26 of row 3 and all of row 6 become zero.
            uint8_t* top = bytes.data() + picture * kHeight * kPitch;
            std::memset(top + 2 * kPitch, 0, 4 * 15);
            std::memset(top + 3 * kPitch + 4 * 9, 0, 4 * 18);
            std::memset(top + 6 * kPitch, 0, 4 * kWidth);
        }
        src = buffer(srcFormat, clut, 0);
        dst = buffer(dstFormat, clut, size_t(kHeight) * kPitch);
    }
    // A copy's src and dst would still point into the bytes of the object it was copied from.
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    std::vector<uint8_t> bytes;
    PixelBuffer src, dst;

private:
    // 168 bytes: 160 for 40 pixels of four bytes, then a gap of 8. The tests compare the gaps too,
    // so drawing past the end of a row is noticed. Narrower formats use only the front of each
    // row.
    static constexpr uint32_t kPitch = kWidth * 4 + 8;   // rows with a gap after them

    PixelBuffer buffer(uint32_t format, const uint32_t* clut, size_t at)
    {
        PixelBuffer b;
        b.data = bytes.data() + at;
        b.pitch = kPitch;
        b.width = kWidth;
        b.height = kHeight;
        b.format = format;
        // Only the indexed format gets the palette; for the others the pointer is null, so they
        // cannot depend on it.
        b.clut = format == CDI_FORMAT_CLUT8 ? clut : nullptr;
        return b;
    }
};

// "" when equal, else where the pictures first differ.
std::string difference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual)
{
    // Goes by the length of the first vector, so the second must be at least as long. Here both
    // come from blocks of one size.
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(expected[i]) + " expected, " +
                   std::to_string(actual[i]) + " drawn";
    return "";
}

struct Operation {
    std::string what;
    uint32_t type;
    BlitterParams_cdi params;
    bool within;   // source and destination one buffer
};

BlitterParams_cdi fillOf(Rect r, uint32_t colour)
{
    // Starting from zeros leaves no field undefined, so both paths are sure to get the same
    // parameters.
    BlitterParams_cdi p{};
    p.fill.rect = r;
    p.fill.colour = colour;
    return p;
}

BlitterParams_cdi shadeOf(Rect r, uint32_t colour, uint32_t rule)
{
    BlitterParams_cdi p{};
    p.shade.rect = r;
    p.shade.colour = colour;
    p.shade.rule = rule;
    return p;
}

BlitterParams_cdi copyOf(Rect from, uint32_t x, uint32_t y)
{
    BlitterParams_cdi p{};
    p.copy.srcRect = from;
    p.copy.dstX = x;
    p.copy.dstY = y;
    // Full strength, as in resizeOf() and blendOf(). Only resizeAndBlendOf() lets the caller
    // choose another value.
    p.copy.globalBlending = 255;
    return p;
}

BlitterParams_cdi resizeOf(Rect from, Rect to)
{
    BlitterParams_cdi p{};
    p.resize.srcRect = from;
    p.resize.dstRect = to;
    p.resize.globalBlending = 255;
    return p;
}

BlitterParams_cdi blendOf(Rect from, uint32_t x, uint32_t y, uint32_t rule)
{
    BlitterParams_cdi p{};
    p.blend.srcRect = from;
    p.blend.dstX = x;
    p.blend.dstY = y;
    p.blend.rule = rule;
    p.blend.globalBlending = 255;
    return p;
}

BlitterParams_cdi resizeAndBlendOf(Rect from, Rect to, uint32_t rule, uint8_t alpha)
{
    BlitterParams_cdi p{};
    p.resizeAndBlend.srcRect = from;
    p.resizeAndBlend.dstRect = to;
    p.resizeAndBlend.rule = rule;
    p.resizeAndBlend.globalBlending = alpha;
    return p;
}

// Builds 13 fixed operations and 15 for each of the six rules, 103 in all. Every rectangle lies
// inside its picture, several of them touching the last column or row, where a fast path that
// works in wide steps could overrun.
std::vector<Operation> operations()
{
    const uint32_t rules[] = {BLITTER_RULE_SRC_OVER, BLITTER_RULE_SRC_IN, BLITTER_RULE_SRC_OUT,
                              BLITTER_RULE_DST_OVER, BLITTER_RULE_DST_IN, BLITTER_RULE_DST_OUT};
    const Rect whole{0, 0, kWidth, kHeight};
    const Rect odd{2, 1, 7, 5};          // not a multiple of any vector width
    const Rect lastColumn{kWidth - 1, 0, 1, kHeight};
    // Starts at column 37 and row 9 and ends exactly at the picture's edges.
    const Rect corner{kWidth - 3, kHeight - 2, 3, 2};
    // The copies within one buffer overlap, once towards higher and once towards lower addresses,
    // so the outcome depends on the order in which rows and pixels are moved. The resizes go both
    // ways: 5 columns to 40, and 40 to 4.
    std::vector<Operation> ops = {
        {"fill whole", BLITTER_OP_FILL_AREA, fillOf(whole, 0x80FF4020), false},
        {"fill odd", BLITTER_OP_FILL_AREA, fillOf(odd, 0xFF102030), false},
        {"fill last column transparent", BLITTER_OP_FILL_AREA, fillOf(lastColumn, 0), false},
        {"fill nothing", BLITTER_OP_FILL_AREA, fillOf(Rect{3, 3, 0, 4}, 0xFFFFFFFF), false},
        {"copy", BLITTER_OP_COPY_AREA, copyOf(odd, 4, 5), false},
        {"copy into the corner", BLITTER_OP_COPY_AREA, copyOf(Rect{0, 0, 3, 2}, kWidth - 3, kHeight - 2), false},
        {"copy within, down and right", BLITTER_OP_COPY_AREA, copyOf(odd, 3, 3), true},
        {"copy within, up and left", BLITTER_OP_COPY_AREA, copyOf(Rect{3, 3, 7, 5}, 2, 1), true},
        {"resize up", BLITTER_OP_RESIZE_AREA, resizeOf(Rect{1, 2, 5, 4}, whole), false},
        {"resize down", BLITTER_OP_RESIZE_AREA, resizeOf(whole, Rect{1, 1, 4, 3}), false},
        {"resize one pixel", BLITTER_OP_RESIZE_AREA, resizeOf(Rect{kWidth - 1, kHeight - 1, 1, 1}, odd), false},
        {"resize within", BLITTER_OP_RESIZE_AREA, resizeOf(Rect{0, 0, 6, 5}, Rect{2, 2, 11, 9}), true},
        {"resize unscaled", BLITTER_OP_RESIZE_AREA, resizeOf(corner, Rect{0, 0, 3, 2}), false},
    };
    for (uint32_t rule : rules) {
        const std::string r = ", rule " + std::to_string(rule);
        ops.push_back({"shade" + r, BLITTER_OP_SHADE_AREA, shadeOf(odd, 0x80FF4020, rule), false});
        ops.push_back({"shade opaque" + r, BLITTER_OP_SHADE_AREA, shadeOf(corner, 0xFF102030, rule), false});
        // No alpha but full colour: a colour brighter than its alpha, which the blend arithmetic
        // has to handle alike in both paths.
        ops.push_back({"shade transparent" + r, BLITTER_OP_SHADE_AREA, shadeOf(whole, 0x00FFFFFF, rule), false});
        ops.push_back({"blend" + r, BLITTER_OP_BLEND_AREA, blendOf(odd, 5, 4, rule), false});
        ops.push_back({"blend whole" + r, BLITTER_OP_BLEND_AREA, blendOf(whole, 0, 0, rule), false});
        ops.push_back({"blend within" + r, BLITTER_OP_BLEND_AREA, blendOf(odd, 4, 5, rule), true});
        ops.push_back({"blend into the corner" + r, BLITTER_OP_BLEND_AREA,
                       blendOf(Rect{0, 0, 3, 2}, kWidth - 3, kHeight - 2, rule), false});
        // The global alpha at full, about half and nothing, so that its two extremes are tried as
        // well as a value that needs real multiplication.
        for (uint8_t alpha : {uint8_t(255), uint8_t(128), uint8_t(0)}) {
            const std::string a = r + ", alpha " + std::to_string(alpha);
            ops.push_back({"resize and blend up" + a, BLITTER_OP_RESIZE_AND_BLEND_AREA,
                           resizeAndBlendOf(Rect{1, 2, 5, 4}, whole, rule, alpha), false});
            ops.push_back({"resize and blend down" + a, BLITTER_OP_RESIZE_AND_BLEND_AREA,
                           resizeAndBlendOf(whole, Rect{1, 1, 4, 3}, rule, alpha), false});
        }
        ops.push_back({"resize and blend within" + r, BLITTER_OP_RESIZE_AND_BLEND_AREA,
                       resizeAndBlendOf(Rect{0, 0, 6, 5}, Rect{2, 2, 11, 9}, rule, 200), true});
        // Source and destination are both 7x5, so the scaled operation has a ratio of one.
        ops.push_back({"resize and blend unscaled" + r, BLITTER_OP_RESIZE_AND_BLEND_AREA,
                       resizeAndBlendOf(odd, Rect{3, 4, 7, 5}, rule, 255), false});
    }
    return ops;
}

std::string formatName(uint32_t format)
{
    switch (format) {
    case CDI_FORMAT_ARGB32: return "ARGB32";
    case CDI_FORMAT_BGRA32: return "BGRA32";
    case CDI_FORMAT_ARGB32_NPM: return "ARGB32_NPM";
    case CDI_FORMAT_BGRA32_NPM: return "BGRA32_NPM";
    case CDI_FORMAT_RGB24: return "RGB24";
    case CDI_FORMAT_CLUT8: return "CLUT8";
    case CDI_FORMAT_PICTURE_0x800: return "PICTURE_0x800";
    default: return std::to_string(format);
    }
}

class BlitterDrawingTest : public ::testing::Test
{
protected:
    // The byte order is set for the whole process and outlasts a test. Restoring it here also
    // covers a test that a failed assertion ended early.
    void TearDown() override { cdisim::setGraphicsBigEndian(false); }
};

// The general path serves as the reference: both paths start from identical pixels and must leave
// identical bytes, for each format pair, operation and byte order.
TEST_F(BlitterDrawingTest, FastPathsDrawWhatThePixelByPixelPathDraws)
{
    struct Formats {
        uint32_t src, dst;
    };
    const Formats pairs[] = {
        {CDI_FORMAT_ARGB32, CDI_FORMAT_ARGB32},     {CDI_FORMAT_BGRA32, CDI_FORMAT_BGRA32},
        {CDI_FORMAT_RGB24, CDI_FORMAT_RGB24},       {CDI_FORMAT_CLUT8, CDI_FORMAT_CLUT8},
        {CDI_FORMAT_ARGB32_NPM, CDI_FORMAT_ARGB32_NPM}, {CDI_FORMAT_PICTURE_0x800, CDI_FORMAT_PICTURE_0x800},
        // Formats that differ take the general path whichever is asked.
        {CDI_FORMAT_ARGB32, CDI_FORMAT_BGRA32},     {CDI_FORMAT_BGRA32_NPM, CDI_FORMAT_BGRA32},
        {CDI_FORMAT_BGRA32, CDI_FORMAT_RGB24},
    };
    // All 256 entries exist because any byte may occur as an index. The formula gives them
    // differing values in all four channels: entry 1 is 0x5B03A007.
    std::vector<uint32_t> clut(256);
    for (uint32_t i = 0; i < 256; ++i)
        clut[i] = i * 0x01030507u ^ 0x5A00A500u;
    const std::vector<Operation> ops = operations();
    uint32_t seed = 1;
    for (bool big : {false, true}) {
        cdisim::setGraphicsBigEndian(big);
        for (const Formats& formats : pairs) {
            for (const Operation& op : ops) {
                // An operation within one buffer draws into the source picture, so the pair's
                // destination format would never be used.
                if (op.within && formats.src != formats.dst)
                    continue;
                SCOPED_TRACE(formatName(formats.src) + " -> " + formatName(formats.dst) + ", " + op.what +
                             (big ? ", big-endian" : ", little-endian"));
                // The seed is raised once, here, and used again for the second object: equal
                // pictures within a case, new ones for the next.
                Pictures fast(formats.src, formats.dst, clut.data(), ++seed);
                Pictures general(formats.src, formats.dst, clut.data(), seed);
                for (auto* p : {&fast, &general}) {
                    const auto path = p == &fast ? BlitterDrawing::Path::Fast : BlitterDrawing::Path::General;
                    // None of the listed operations has a second source, so an empty buffer takes
                    // that place.
                    BlitterDrawing::run(op.type, op.params, p->src, PixelBuffer{}, op.within ? p->src : p->dst, path);
                }
                // Compares the entire block, so a changed source or gap fails as well as a wrongly
                // drawn pixel. The assertion stops at the first mismatch instead of reporting
                // hundreds.
                ASSERT_EQ("", difference(general.bytes, fast.bytes));
            }
        }
    }
}

// A scaled operation whose source area is empty has no pixel to sample:
// it draws nothing, and reads nothing outside the area it was given.
TEST_F(BlitterDrawingTest, AnEmptySourceAreaDrawsNothing)
{
    // Empty in width but not in height; other cases below are empty in height, so both ways of
    // having no pixels are covered.
    const Rect empty{0, 0, 0, 3};
    BlitterParams_cdi colorKey{};
    colorKey.colorKey.srcRect = empty;
    colorKey.colorKey.dstRect = Rect{1, 1, 4, 4};
    // Differs from the opaque white pixel placed below, so a stray sample of that pixel would not
    // match the key.
    colorKey.colorKey.colourKey = 0x12345678;
    colorKey.colorKey.action = BLITTER_COLOR_KEY_SKIP;
    BlitterParams_cdi multi{};
    // Only the first source is empty. The second is a full 4x4 area, and the operation must still
    // draw nothing.
    multi.multiSource.rect1 = Rect{0, 0, 2, 0};
    multi.multiSource.rect2 = Rect{0, 0, 4, 4};
    multi.multiSource.selection = BLITTER_SELECT_SOURCE;
    multi.multiSource.rule = BLITTER_RULE_SRC_OVER;
    struct Case {
        const char* what;
        uint32_t type;
        BlitterParams_cdi params;
    };
    const Case cases[] = {
        {"resize", BLITTER_OP_RESIZE_AREA, resizeOf(empty, Rect{1, 1, 4, 4})},
        {"resize and blend", BLITTER_OP_RESIZE_AND_BLEND_AREA,
         resizeAndBlendOf(Rect{0, 0, 3, 0}, Rect{1, 1, 4, 4}, BLITTER_RULE_SRC_OVER, 255)},
        {"colour key", BLITTER_OP_COLOR_KEY, colorKey},
        {"multi-source blend", BLITTER_OP_MULTI_SOURCE_BLEND, multi},
    };
    for (const Case& c : cases) {
        for (auto path : {BlitterDrawing::Path::Fast, BlitterDrawing::Path::General}) {
            SCOPED_TRACE(std::string(c.what) + (path == BlitterDrawing::Path::Fast ? ", fast" : ", general"));
            // The constructor zeroes the very first pixel. Blending such a pixel over the
            // destination would change nothing and hide a stray read, so it is overwritten next.
            Pictures p(CDI_FORMAT_BGRA32, CDI_FORMAT_BGRA32, nullptr, 7);
            std::memset(p.src.data, 0xFF, 4);   // the pixel the empty areas start at: opaque white
            // Taken after the white pixel is set, so that only what the operation itself changes
            // counts as a difference.
            const std::vector<uint8_t> before = p.bytes;
            // The source picture serves as both sources; only the multi-source case has rectangles
            // for two.
            BlitterDrawing::run(c.type, c.params, p.src, p.src, p.dst, path);
            EXPECT_EQ("", difference(before, p.bytes));
        }
    }
}

} // namespace
