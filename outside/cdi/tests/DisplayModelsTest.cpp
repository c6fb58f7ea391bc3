// The simulated display hardware as a driver client sees it: blenders
// composing their z-lists, the PNG they write, and the blitter's checks.

#include "PngFile.h"
#include "SimBox.h"

#include "cdi/cdi_avoutput.h"
#include "cdi/cdi_blender.h"
#include "cdi/cdi_blitter.h"
#include "cdi/cdi_surface.h"
#include "cdi/cdi_sys.h"
#include "cdisim/AvOutputNodes.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/BlitterNode.h"
#include "cdisim/DecodeTarget.h"
#include "cdisim/GraphicsPixels.h"
#include "cdisim/SurfaceNode.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <vector>

using cdisim::Argb;

namespace {

// Fixture for driving the simulated display nodes by ioctl, as a client would, and then asking the
// models behind them what came of it. surface() supplies pixel memory that a test writes directly
// and a blender or blitter then reads. The fixture keeps the mappings, and TearDown also puts back
// the graphics byte order, which is not held by the fixture itself.
class DisplayModelsTest : public SimBox
{
protected:
    void TearDown() override
    {
        // Mappings go first, while the base class has not yet taken its part of the box down.
        for (auto& m : mMaps)
            cdi_munmap(m.first, m.second);
        // Set through a free function rather than on a node, so a test that chose big-endian must
        // not hand that on to the next one.
        cdisim::setGraphicsBigEndian(false);
        SimBox::TearDown();
    }

    // A configured, mapped surface of 32-bit pixels.
    uint8_t* surface(unsigned index, uint32_t width, uint32_t height, uint32_t format = CDI_FORMAT_BGRA32)
    {
        // The index is the node's number, and the same number is what z-lists and blitter buffers
        // use to name the surface.
        const int fd = openNode("/dev/vaz/surface" + std::to_string(index));
        SurfaceConfiguration_cdi config{format, CDI_FORMAT_ARGB32, width, height};
        EXPECT_EQ(0, cdi_ioctl(fd, SURFACE_CONFIGURE, &config));
        // Four bytes a pixel with no padding between rows, so the format passed must be a 32-bit
        // one: 4 x 2 pixels map 32 bytes. The tests count on this when they index by y * width +
        // x.
        const size_t size = size_t(width) * height * 4;
        void* mapped = cdi_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // EXPECT and not ASSERT, because ASSERT leaves with a bare return, which a function
        // returning a pointer cannot have.
        EXPECT_NE(MAP_FAILED, mapped);
        // The fixture owns the mapping from here: callers use the pointer until the test ends and
        // do not unmap it.
        mMaps.emplace_back(mapped, size);
        return static_cast<uint8_t*>(mapped);
    }

    // Address and size in bytes of each mapping, both of which cdi_munmap needs.
    std::vector<std::pair<void*, size_t>> mMaps;
};

// Pixel (x, y) of a composed picture as 0xRRGGBB.
uint32_t rgbAt(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t x, uint32_t y)
{
    // Rows follow each other without padding, three bytes a pixel: (1, 3) in a picture 8 wide
    // starts at byte (3 * 8 + 1) * 3 = 75. The position is not checked, so it must lie inside the
    // picture.
    const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Composes the same two surfaces under different z-lists and both list orders, and compares one
// pixel from each half of the canvas. Two surfaces are enough to tell the order, since opaque red
// hides what is below it while the blue lets it through.
TEST_F(DisplayModelsTest, BlenderLaysItsZListOverTheBackgroundTopmostFirst)
{
    // Surface 1 is opaque red on its left half and clear on its right;
    // surface 3 is half-transparent blue everywhere. Both 4 x 2, stored
    // alpha, red, green, blue in memory (0xBBGGRRAA words, little-endian).
    uint8_t* one = surface(1, 4, 2);
    uint8_t* three = surface(3, 4, 2);
    // Pixels are numbered row by row, so i % 4 is the column: 0, 1, 4 and 5 form the left half.
    for (uint32_t i = 0; i < 8; ++i) {
        const bool left = i % 4 < 2;
        // The colours are premultiplied: the blue is 128 at alpha 128. Over red it leaves 255 *
        // 127 / 255 = 127 of the red and adds its own 128, which gives 0x7F0080.
        const uint8_t red[4] = {255, 255, 0, 0}, clear[4] = {0, 0, 0, 0}, blue[4] = {128, 0, 0, 128};
        std::memcpy(one + 4 * i, left ? red : clear, 4);
        std::memcpy(three + 4 * i, blue, 4);
    }
    const int blender = openNode("/dev/vaz/blender1");
    BlenderCanvas_cdi canvas{8, 4};   // each surface is scaled up to it
    ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_SET_CANVAS, &canvas));
    BlenderBackground_cdi background{CDI_FORMAT_ARGB32_NPM, 0xFF00FF00};
    ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_SET_BACKGROUND, &background));
    auto* node = sim().model<cdisim::BlenderNode>("blender1");

    // 255 in a z-list is an empty place. left and right are the colours expected in each half, and
    // bottomFirst turns round how the list is read, so {1, 3} then puts the blue of surface 3 on
    // top.
    struct Case { std::vector<uint8_t> zlist; uint32_t left, right; bool bottomFirst; };
    const Case cases[] = {
        {{255, 255, 255, 255}, 0x00FF00, 0x00FF00, false},   // the background alone
        {{1, 255, 255, 255}, 0xFF0000, 0x00FF00, false},
        {{3, 1, 255, 255}, 0x7F0080, 0x007F80, false},       // blue over red, blue over green
        {{1, 3, 255, 255}, 0xFF0000, 0x007F80, false},       // red on top hides the blue
        // A driver that lists the bottommost surface first.
        {{1, 3, 255, 255}, 0x7F0080, 0x007F80, true},
        {{3, 1, 255, 255}, 0xFF0000, 0x007F80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.zlist) + (c.bottomFirst ? " bottommost first" : ""));
        node->setBottomFirst(c.bottomFirst);
        // The cast is there because the ioctl takes a pointer to non-const data; the list is input
        // to this request.
        ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_SET_ZLIST, const_cast<uint8_t*>(c.zlist.data())));
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> rgb = node->compose(width, height);
        ASSERT_EQ(8u, width);
        ASSERT_EQ(4u, height);
        // The canvas is twice the surfaces' size each way, so (1, 3) falls on surface pixel (0,
        // 1), in the red half, and (6, 0) on (3, 0), in the clear half.
        EXPECT_EQ(c.left, rgbAt(rgb, width, 1, 3));
        EXPECT_EQ(c.right, rgbAt(rgb, width, 6, 0));

        // The PNG holds the same picture.
        const std::string file = root() + "/picture.png";
        std::string why;
        // Each case writes the same file again, so the picture read back below must be the one
        // just composed.
        ASSERT_TRUE(node->dumpPng(file, why)) << why;
        PngImage png;
        ASSERT_TRUE(readPng(file, png, why)) << why;
        // The channel count comes before the pixels, because the comparison is byte for byte and
        // makes sense only for three bytes a pixel.
        ASSERT_EQ(3u, png.channels);
        EXPECT_EQ(rgb, png.pixels);
    }
}

// Premultiplied pixels laid over an opaque grey (128 in each channel). A
// colour above its alpha is not properly premultiplied, and adds more light
// than a surface can: the channel saturates, it does not wrap to dark.
TEST_F(DisplayModelsTest, BlenderSaturatesColourAboveAlpha)
{
    // Each channel shown is the stored colour plus 128 * (255 - a) / 255, held at 255. For a = 128
    // and r = 64 the grey contributes 64, so red becomes 128 (0x80) and the others stay at 64
    // (0x40).
    struct Case { uint8_t a, r, g, b; uint32_t shown; };
    const Case cases[] = {
        {255, 10, 20, 30, 0x0A141E},     // opaque: the surface alone
        {0, 0, 0, 0, 0x808080},          // clear: the background alone
        {128, 64, 0, 0, 0x804040},       // half red over grey
        {0, 100, 0, 0, 0xE48080},        // colour without alpha adds light
        {128, 200, 0, 0, 0xFF4040},      // 200 + 64 saturates
        {0, 255, 255, 255, 0xFFFFFF},    // 255 + 128 in every channel
        {255, 255, 255, 255, 0xFFFFFF},
    };
    // One pixel per case, in a single row. The canvas gets the same size as the surface, so
    // nothing is scaled and column i shows case i.
    const uint32_t count = sizeof cases / sizeof cases[0];
    uint8_t* pixels = surface(1, count, 1);   // stored alpha, red, green, blue
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t stored[4] = {cases[i].a, cases[i].r, cases[i].g, cases[i].b};
        std::memcpy(pixels + 4 * i, stored, 4);
    }
    const int blender = openNode("/dev/vaz/blender1");
    BlenderCanvas_cdi canvas{count, 1};
    ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_SET_CANVAS, &canvas));
    BlenderBackground_cdi background{CDI_FORMAT_ARGB32_NPM, 0xFF808080};
    ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_SET_BACKGROUND, &background));
    uint8_t zlist[cdisim::BlenderNode::kDefaultMaxZList] = {1, 255, 255, 255};
    ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_SET_ZLIST, zlist));

    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = sim().model<cdisim::BlenderNode>("blender1")->compose(width, height);
    ASSERT_EQ(count, width);
    ASSERT_EQ(1u, height);
    for (uint32_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        // The casts make the channels print as numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "a=" << int(c.a) << " r=" << int(c.r) << " g=" << int(c.g)
                                        << " b=" << int(c.b));
        EXPECT_EQ(c.shown, rgbAt(rgb, width, i, 0));
    }
}

// Checks that the reported limit is the one enforced: the largest canvas is taken and one pixel
// more is refused, first with the default limits and then with a narrowed one.
TEST_F(DisplayModelsTest, BlendersReportTheCanvasTheyTake)
{
    struct Case { const char* node; uint32_t width, height; };
    for (const Case& c : {Case{"/dev/vaz/blender0", 720, 576}, Case{"/dev/vaz/blender1", 3840, 2160}}) {
        SCOPED_TRACE(c.node);
        const int blender = openNode(c.node);
        BlenderCaps_cdi caps{};
        ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_GET_CAPS, &caps));
        EXPECT_EQ(c.width, caps.maxWidth);
        EXPECT_EQ(c.height, caps.maxHeight);
        EXPECT_EQ(1u, caps.backgroundSettable);
        EXPECT_EQ(CDI_FORMAT_ARGB32_NPM, caps.backgroundFormats);
        // The capabilities have to be read first: the positions request fills one record for each
        // placeable surface, and this buffer must have room for them all.
        std::vector<BlenderSurfaceZListPositions_cdi> positions(caps.placeableSurfaces);
        ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_GET_SURFACE_ZLIST_POSITIONS, positions.data()));
        EXPECT_EQ(0xFu, positions.back().positions);   // any of the four places
        BlenderCanvas_cdi largest{c.width, c.height}, wider{c.width + 1, c.height};
        EXPECT_EQ(0, cdi_ioctl(blender, BLENDER_SET_CANVAS, &largest));
        EXPECT_EQ(-1, cdi_ioctl(blender, BLENDER_SET_CANVAS, &wider));
        EXPECT_EQ(EINVAL, errno);
    }
    // Narrowed by the control tool's call: reported and held to.
    sim().model<cdisim::BlenderNode>("blender1")->setMaxCanvas(720, 480);
    // The limit belongs to the model, so a descriptor opened afterwards reports it too. The canvas
    // tried below exceeds it both ways, 1280 against 720 and 720 against 480.
    const int blender = openNode("/dev/vaz/blender1");
    BlenderCaps_cdi caps{};
    ASSERT_EQ(0, cdi_ioctl(blender, BLENDER_GET_CAPS, &caps));
    EXPECT_EQ(720u, caps.maxWidth);
    BlenderCanvas_cdi canvas{1280, 720};
    EXPECT_EQ(-1, cdi_ioctl(blender, BLENDER_SET_CANVAS, &canvas));
}

TEST_F(DisplayModelsTest, BlitterReportsItsExtendedCapabilities)
{
    const int blitter = openNode("/dev/vaz/blitter");
    uint32_t versions = 0;
    ASSERT_EQ(0, cdi_ioctl(blitter, BLITTER_GET_CAPS_EX_VERSIONS, &versions));
    EXPECT_EQ(BLITTER_CAPS_EX_VERSION_2, versions);
    BlitterCapsEx2_cdi caps{};
    // The request carries the version wanted, where to put the record and how large that is.
    // Changing just the version to 1 below makes it fail, as version 2 is the one reported.
    BlitterCapsExRequest_cdi request{2, &caps, sizeof caps};
    ASSERT_EQ(0, cdi_ioctl(blitter, BLITTER_GET_CAPS_EX, &request));
    EXPECT_TRUE(caps.operations & BLITTER_OP_RESIZE_AREA);
    request.version = 1;
    EXPECT_EQ(-1, cdi_ioctl(blitter, BLITTER_GET_CAPS_EX, &request));
    BlitterOperationCapsResult_cdi result{};
    BlitterOperationCaps_cdi operation{BLITTER_OP_COPY_AREA, &result};
    ASSERT_EQ(0, cdi_ioctl(blitter, BLITTER_GET_OPERATION_CAPS, &operation));
    EXPECT_TRUE(result.sourceFormats & CDI_FORMAT_ARGB32_NPM);
    // Operations are bits, but this request answers for one at a time, so two of them together are
    // refused.
    operation.operation = BLITTER_OP_COPY_AREA | BLITTER_OP_FILL_AREA;
    EXPECT_EQ(-1, cdi_ioctl(blitter, BLITTER_GET_OPERATION_CAPS, &operation));
    // The words start as 1 so that the zero expected afterwards must have been written by the
    // request.
    BlitterFormatConstraints_cdi constraints{CDI_FORMAT_ARGB32_NPM, {1, 1, 1, 1}};
    ASSERT_EQ(0, cdi_ioctl(blitter, BLITTER_GET_FORMAT_CONSTRAINTS, &constraints));
    EXPECT_EQ(0u, constraints.words[0]);
}

// A z-list is taken whole or not at all: surface 1 is a valid entry, yet with 42 beside it nothing
// is stored, and the model's list is still empty at the end.
TEST_F(DisplayModelsTest, ZListNamingNoSurfaceIsRefused)
{
    const int blender = openNode("/dev/vaz/blender1");
    uint8_t list[4] = {1, 42, 255, 255};
    EXPECT_EQ(-1, cdi_ioctl(blender, BLENDER_SET_ZLIST, list));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, cdi_ioctl(blender, BLENDER_SET_ZLIST, nullptr));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_TRUE(sim().model<cdisim::BlenderNode>("blender1")->zlist().empty());
}

// Runs lists whose first operation is a valid fill and whose second is spoilt in one way, and
// checks that the fill left no trace. The unspoilt pair then runs, which shows that the spoiling
// was what got the others refused.
TEST_F(DisplayModelsTest, BlitterChecksTheWholeListBeforeDrawing)
{
    uint8_t* pixels = surface(1, 8, 8);
    const int blitter = openNode("/dev/vaz/blitter");

    BlitterParams_cdi fill{};
    fill.fill.dst.kind = BLITTER_BUFFER_SURFACE;
    fill.fill.dst.u.surface.id = 1;
    fill.fill.rect = BlitterRectangle_cdi{0, 0, 8, 8};
    fill.fill.colour = 0xFF112233;

    // A memory buffer is reachable only inside memory a node mapped.
    std::vector<uint8_t> heap(8 * 8 * 4);
    // A valid copy that each case spoils in one respect. Its source is surface 1's own mapping
    // seen as a memory buffer: 8 x 8 pixels with a pitch of 32 bytes, 256 bytes in all. The 4 x 4
    // square lands at (4, 4) and ends exactly on the edge, so dstX = 5 is already too far.
    BlitterParams_cdi copy{};
    copy.copy.src.kind = BLITTER_BUFFER_MEMORY;
    copy.copy.src.u.memory = {CDI_FORMAT_BGRA32, 0, nullptr, pixels, 32, 8, 8};
    copy.copy.srcRect = BlitterRectangle_cdi{0, 0, 4, 4};
    copy.copy.dst.kind = BLITTER_BUFFER_SURFACE;
    copy.copy.dst.u.surface.id = 1;
    copy.copy.dstX = 4;
    copy.copy.dstY = 4;
    copy.copy.globalBlending = 255;

    struct Case {
        const char* what;
        // A plain function pointer, which lambdas convert to only without captures; that is why
        // the heap buffer comes in as a parameter. With a pitch of 64 the eight rows reach past
        // the 256 mapped bytes, while 28 is less than the 32 a row needs. An x of 0xFFFFFFFF plus
        // the width 4 wraps to 3 in 32 bits, which would look like a position inside the surface.
        void (*spoil)(BlitterParams_cdi& copy, std::vector<uint8_t>& heap);
        uint32_t type;
        int error;
    };
    const Case cases[] = {
        {"unknown type", [](BlitterParams_cdi&, std::vector<uint8_t>&) {}, 0x40, EINVAL},
        {"destination past the edge", [](BlitterParams_cdi& p, std::vector<uint8_t>&) { p.copy.dstX = 5; },
         BLITTER_OP_COPY_AREA, EINVAL},
        {"wrapping rectangle",
         [](BlitterParams_cdi& p, std::vector<uint8_t>&) { p.copy.srcRect.x = 0xFFFFFFFFu; },
         BLITTER_OP_COPY_AREA, EINVAL},
        {"heap memory", [](BlitterParams_cdi& p, std::vector<uint8_t>& h) { p.copy.src.u.memory.address = h.data(); },
         BLITTER_OP_COPY_AREA, EFAULT},
        {"pitch past the mapping",
         [](BlitterParams_cdi& p, std::vector<uint8_t>&) { p.copy.src.u.memory.pitch = 64; },
         BLITTER_OP_COPY_AREA, EFAULT},
        {"pitch under the row", [](BlitterParams_cdi& p, std::vector<uint8_t>&) { p.copy.src.u.memory.pitch = 28; },
         BLITTER_OP_COPY_AREA, EINVAL},
        {"surface without memory",
         [](BlitterParams_cdi& p, std::vector<uint8_t>&) {
             p.copy.src.kind = BLITTER_BUFFER_SURFACE;
             // Surface 3 is not configured in this test, so it has no pixels to copy from.
             p.copy.src.u.surface.id = 3;
         },
         BLITTER_OP_COPY_AREA, EINVAL},
    };
    // The fill would put its alpha, 0xFF, into the first byte, so a zero there after each refused
    // list proves that it did not run.
    std::memset(pixels, 0, 8 * 8 * 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one case's damage does not reach the next.
        BlitterParams_cdi spoilt = copy;
        c.spoil(spoilt, heap);
        BlitterOperation_cdi ops[2] = {{BLITTER_OP_FILL_AREA, &fill}, {c.type, &spoilt}};
        BlitterOperationList_cdi list{ops, 2};
        EXPECT_EQ(-1, cdi_ioctl(blitter, BLITTER_RUN_OPERATIONS, &list));
        EXPECT_EQ(c.error, errno);
        EXPECT_EQ(0, pixels[0]) << "the valid fill before it ran anyway";
    }

    BlitterOperation_cdi ops[2] = {{BLITTER_OP_FILL_AREA, &fill}, {BLITTER_OP_COPY_AREA, &copy}};
    BlitterOperationList_cdi list{ops, 2};
    ASSERT_EQ(0, cdi_ioctl(blitter, BLITTER_RUN_OPERATIONS, &list));
    // The last byte of pixel (7, 7), at offset 255. The copy takes that pixel from (3, 3), which
    // holds the fill's colour only if the fill ran before it.
    EXPECT_EQ(0x33, pixels[(7 * 8 + 7) * 4 + 3]);   // blue, last in memory
    BlitterOperationList_cdi none{nullptr, 3};
    EXPECT_EQ(-1, cdi_ioctl(blitter, BLITTER_RUN_OPERATIONS, &none));
    EXPECT_EQ(EFAULT, errno);
    // Only the list that ran is counted, not the refused ones.
    EXPECT_EQ(1u, sim().model<cdisim::BlitterNode>("blitter")->requests());
}

// Source and destination overlap in several directions, because no single pixel order suits them
// all: copying from the top left works when moving up and left, but moving down and right it would
// overwrite pixels still to be read.
TEST_F(DisplayModelsTest, CopiesWithinOneSurfaceReadEveryPixelBeforeItIsOverwritten)
{
    constexpr uint32_t kSide = 8;
    uint8_t* pixels = surface(1, kSide, kSide);
    const int blitter = openNode("/dev/vaz/blitter");
    struct Case {
        const char* what;
        BlitterRectangle_cdi from;
        uint32_t toX, toY;
    };
    const Case cases[] = {
        {"down and right", {0, 0, 5, 5}, 2, 3},
        {"up and left", {2, 3, 5, 5}, 0, 0},
        {"right along its rows", {0, 0, 6, 2}, 1, 0},
        {"left along its rows", {1, 0, 6, 2}, 0, 0},
        {"down one row", {0, 0, 8, 7}, 0, 1},
        {"apart", {0, 0, 3, 3}, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every pixel different, so that a pixel read after it was drawn shows.
        uint32_t* words = reinterpret_cast<uint32_t*>(pixels);
        // Filled anew for each case. The largest index, 63, gives 0x3F7EBD, so no byte carries
        // into the next and the alpha stays opaque.
        for (uint32_t i = 0; i < kSide * kSide; ++i)
            words[i] = 0xFF000000u | i * 0x010203u;
        // Starts as the whole surface, so a pixel changed outside the destination fails the
        // comparison too.
        std::vector<uint32_t> expected(words, words + kSide * kSide);
        // Reads from the untouched surface and writes to the separate array, which gives the
        // result of a copy that had read its whole source first.
        for (uint32_t y = 0; y < c.from.height; ++y)
            for (uint32_t x = 0; x < c.from.width; ++x)
                expected[(c.toY + y) * kSide + c.toX + x] = words[(c.from.y + y) * kSide + c.from.x + x];

        BlitterParams_cdi copy{};
        copy.copy.src.kind = BLITTER_BUFFER_SURFACE;
        copy.copy.src.u.surface.id = 1;
        copy.copy.srcRect = c.from;
        // Source and destination name the same surface, which is what makes the rectangles overlap
        // in memory.
        copy.copy.dst = copy.copy.src;
        copy.copy.dstX = c.toX;
        copy.copy.dstY = c.toY;
        copy.copy.globalBlending = 255;
        BlitterOperation_cdi op{BLITTER_OP_COPY_AREA, &copy};
        BlitterOperationList_cdi list{&op, 1};
        ASSERT_EQ(0, cdi_ioctl(blitter, BLITTER_RUN_OPERATIONS, &list));
        EXPECT_EQ(expected, std::vector<uint32_t>(words, words + kSide * kSide));
    }
}

// Both attach requests read the source's name one way: a record the caller
// got wrong fails and leaves the attachment as it was.
TEST_F(DisplayModelsTest, AnAttachTakesOnlyAWholeTerminatedNodeName)
{
    // 23 characters, so a whole record has length 24, and a length of 23 stops just before the
    // terminating zero.
    const std::string name = "/dev/vaz/iframedecoder0";
    // Room for as many characters as the limit allows and a zero after them, so the length with
    // its terminator is one too many.
    char tooLong[CDI_DEVICE_NAME_MAX + 1];
    memset(tooLong, 'a', sizeof tooLong);
    tooLong[CDI_DEVICE_NAME_MAX] = '\0';   // terminated, but one past the limit
    // err is the errno expected, with 0 for success. The one good record comes last: the failures
    // before it must each find the attachment still empty.
    struct Case { const char* what; const char* path; uint32_t length; int err; };
    const Case cases[] = {
        {"no path", nullptr, uint32_t(name.size() + 1), EFAULT},
        {"empty", name.c_str(), 0, EINVAL},
        {"no terminating zero", name.c_str(), uint32_t(name.size()), EINVAL},
        {"longer than a node name", tooLong, uint32_t(sizeof tooLong), EINVAL},
        {"whole", name.c_str(), uint32_t(name.size() + 1), 0},
    };
    const int surface = openNode(CDI_NODE_SURFACE "4");
    const int audio = openNode(CDI_NODE_AUDIO_OUTPUT "0");
    auto* surfaceNode = sim().model<cdisim::SurfaceNode>(CDI_NODE_SURFACE "4");
    auto* audioNode = sim().model<cdisim::AudioOutputNode>(CDI_NODE_AUDIO_OUTPUT "0");
    ASSERT_NE(nullptr, surfaceNode);
    ASSERT_NE(nullptr, audioNode);

    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl(surface, SURFACE_ATTACH_DECODER, nullptr));
    EXPECT_EQ(EFAULT, errno);
    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl(audio, AUDIO_OUTPUT_ATTACH, nullptr));
    EXPECT_EQ(EFAULT, errno);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDIAttachSource_cdi attach{c.path, c.length};
        // Cleared each time, since the good case expects errno to be 0 and would otherwise see
        // what the failure before it left.
        errno = 0;
        EXPECT_EQ(c.err ? -1 : 0, cdi_ioctl(surface, SURFACE_ATTACH_DECODER, &attach));
        EXPECT_EQ(c.err, errno);
        errno = 0;
        EXPECT_EQ(c.err ? -1 : 0, cdi_ioctl(audio, AUDIO_OUTPUT_ATTACH, &attach));
        EXPECT_EQ(c.err, errno);
        EXPECT_EQ(c.err ? "" : name, surfaceNode->decoder());
        EXPECT_EQ(c.err ? "" : name, audioNode->source());
    }
    // The trace shows the name, or the length of a record it cannot read.
    const std::vector<std::string> lines = traced("ioctl", CDI_NODE_AUDIO_OUTPUT "0");
    // One line for the null record and one for each of the five cases, so index 4 is the overlong
    // name and index 5 the good one.
    ASSERT_EQ(6u, lines.size());
    EXPECT_NE(std::string::npos, lines[4].find(" {length=65} = -1 EINVAL")) << lines[4];
    EXPECT_NE(std::string::npos, lines[5].find(" {path=/dev/vaz/iframedecoder0} = 0")) << lines[5];
}

// Two surfaces are attached to one decoder and configured in the reverse order of their
// attachment, so that neither the attach order nor the surface number can pass for the rule.
TEST_F(DisplayModelsTest, DecoderDrawsIntoTheSurfaceConfiguredLast)
{
    const char* decoder = "/dev/vaz/iframedecoder0";
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = openNode("/dev/vaz/surface" + std::to_string(4 + i));
        CDIAttachSource_cdi attach{decoder, uint32_t(strlen(decoder) + 1)};
        ASSERT_EQ(0, cdi_ioctl(fds[i], SURFACE_ATTACH_DECODER, &attach));
    }
    cdisim::DecodePicture picture;
    {
        // findLocked is called with the simulator's mutex held by the caller. The block lets it go
        // again before the ioctls that follow.
        std::lock_guard<std::mutex> guard(sim().mutex());
        EXPECT_FALSE(cdisim::DecodeTarget::findLocked(decoder, picture));   // no memory yet
    }
    SurfaceConfiguration_cdi first{CDI_FORMAT_PICTURE_0x800, CDI_FORMAT_ARGB32, 64, 32};
    SurfaceConfiguration_cdi second{CDI_FORMAT_PICTURE_0x800, CDI_FORMAT_ARGB32, 32, 16};
    ASSERT_EQ(0, cdi_ioctl(fds[1], SURFACE_CONFIGURE, &second));
    // Surface 4, attached first, gets its memory last, so its 64 x 32 picture is the one expected
    // below rather than the 32 x 16 one.
    ASSERT_EQ(0, cdi_ioctl(fds[0], SURFACE_CONFIGURE, &first));
    std::lock_guard<std::mutex> guard(sim().mutex());
    ASSERT_TRUE(cdisim::DecodeTarget::findLocked(decoder, picture));
    EXPECT_EQ(64u, picture.width);
    // 64 pixels of four bytes each.
    EXPECT_EQ(256u, picture.pitch);
    EXPECT_EQ(cdisim::DecodePicture::Layout::Bgra, picture.layout);   // 0xAARRGGBB, little-endian
    // No surface was attached to this decoder, so it has nowhere to draw.
    EXPECT_FALSE(cdisim::DecodeTarget::findLocked("/dev/vaz/videodecoder0", picture));
}

// Reads a pixel from its bytes and writes it back, so the two conversions are held to each other
// as well as to the table. ARGB32 appears in both byte orders, with its bytes reversed between
// them.
TEST_F(DisplayModelsTest, PixelsFollowTheGraphicsByteOrder)
{
    // bytes are as they lie in memory, premultiplied is alpha, red, green, blue. In the NPM case,
    // alpha 0x80 scales red 0xFF to 0x80 and green 0x40 to 0x20; the values are chosen so that
    // dividing by alpha again gives back the same bytes.
    struct Case { bool big; uint32_t format; uint8_t bytes[4]; Argb premultiplied; };
    const Case cases[] = {
        {false, CDI_FORMAT_BGRA32, {0x80, 0x40, 0x20, 0x10}, {0x80, 0x40, 0x20, 0x10}},
        {false, CDI_FORMAT_ARGB32, {0x10, 0x20, 0x40, 0x80}, {0x80, 0x40, 0x20, 0x10}},
        {true, CDI_FORMAT_ARGB32, {0x80, 0x40, 0x20, 0x10}, {0x80, 0x40, 0x20, 0x10}},
        {false, CDI_FORMAT_BGRA32_NPM, {0x80, 0xFF, 0x40, 0x00}, {0x80, 0x80, 0x20, 0x00}},
        {false, CDI_FORMAT_RGB24, {0x11, 0x22, 0x33, 0}, {0xFF, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.big ? " big" : " little"));
        cdisim::setGraphicsBigEndian(c.big);
        cdisim::PixelBuffer buffer;
        // The format is all that is set here; the address of the pixel is passed separately.
        buffer.format = c.format;
        EXPECT_EQ(c.premultiplied, cdisim::readPixel(buffer, c.bytes));
        uint8_t written[4] = {};
        cdisim::writePixel(buffer, c.premultiplied, written);
        // Compares just the bytes the format has: three for RGB24, whose fourth byte in the table
        // is filler and whose alpha reads as opaque.
        EXPECT_EQ(0, std::memcmp(c.bytes, written, cdisim::formatBytes(c.format)));
    }
}

} // namespace
