// The shared blitter on the simulated box: which operations reach the
// hardware blitter (its request trace shows them), what the software path
// draws when they do not, the split of oversized scale factors, and the
// statistics wrapper's reports.

#include "RenderingBox.h"

#include "BlitStatManager.h"
#include "BlitterContext.h"
#include "DisplayFakes.h"
#include "GraphicsBuffer.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "cdisim/BlitterNode.h"
#include "directcdi/presentation/Blitter.h"
#include "kz/SmartPtr.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <tuple>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

// Every report it is handed, as one line each.
class StatRecorder final : public IBlitStatListener
{
public:
    std::vector<std::tuple<BlitType, uint32_t, bool, bool, bool>> reports;   // type, pixels, flag, queue, result

    // Drops the time, which differs from run to run. What is left can be compared whole, as the
    // statistics test does with the reports of two registrations.
    void handleBlitStats(BlitType type, uint32_t timeUs, uint32_t pixels, bool flag, bool isBlitQueue,
                         bool result) override
    {
        (void)timeUs;
        reports.emplace_back(type, pixels, flag, isBlitQueue, result);
    }
};

// Reads one pixel of a buffer with four bytes per pixel. Memory holds alpha, red, green, blue in
// this order, and building the value from bytes gives 0xAARRGGBB whatever the byte order of the
// host.
uint32_t pixelOf(IGraphicsBuffer* buffer, uint32_t x, uint32_t y)
{
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    EXPECT_TRUE(buffer->lockBuffer(memory, pitch));
    // Rows are pitch bytes apart, which may be more than width * 4.
    const uint8_t* p = memory + size_t(y) * pitch + size_t(x) * 4;
    const uint32_t argb = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    buffer->unlockBuffer();
    return argb;
}

// Fills an ARGB32 buffer with a pattern that tells every pixel apart.
void paint(IGraphicsBuffer* buffer)
{
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(buffer->lockBuffer(memory, pitch));
    const RectSize size = buffer->getSize();
    for (uint32_t y = 0; y < size.height; ++y)
        for (uint32_t x = 0; x < size.width; ++x) {
            uint8_t* p = memory + size_t(y) * pitch + size_t(x) * 4;
            // Alpha is fully opaque, so the colour reads the same premultiplied or straight.
            // Coordinates are cut to eight bits, so the pattern repeats every 256 pixels in either
            // direction.
            p[0] = 255, p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = uint8_t(x ^ y);
        }
    buffer->unlockBuffer();
}

// The value pixelOf returns for a painted pixel. At (1904, 3) the low byte of x is 0x70, so the
// result is 0xFF700373.
uint32_t patternAt(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

} // namespace

// Runs a service on the simulated box and keeps its shared blitter next to the simulated hardware
// blitter, so a test can compare what was asked for with what reached the hardware.
class BlitterContextTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        // Lets messages down to level 7 through; the test of refused hardware looks for one at
        // level 6.
        logging_set_level("rvu/client/rendering/libcdi", 7);
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
        ASSERT_NE(nullptr, mService->getPresentation());
        // Both pointers are borrowed, the blitter from the service and the node from the
        // simulation, and are good only while those exist.
        mBlitter = mService->getBlitter();
        ASSERT_NE(nullptr, mBlitter);
        mNode = sim().model<cdisim::BlitterNode>("blitter");
        ASSERT_NE(nullptr, mNode);
    }

    void TearDown() override
    {
        mService = nullptr;
        RenderingBox::TearDown();
    }

    // A cleared off-screen buffer in the presentation manager's memory.
    Tolvane::SmartPtr<GraphicsBuffer> buffer(uint32_t width, uint32_t height,
                                             PixelFormatEnum::PixelFormat format = PixelFormatEnum::kPixelFormatARGB32)
    {
        Tolvane::SmartPtr<GraphicsBuffer> made(new GraphicsBuffer());
        EXPECT_TRUE(made->InitMemory(mService->getPresentation(), RectSize{width, height}, format));
        // Tests count on this clearing: they expect 0 wherever a blit must not have drawn.
        EXPECT_TRUE(made->clear());
        return made;
    }

    // A running total since the box started, so tests take the value before a blit and look at the
    // difference.
    unsigned hardwareOps(uint32_t type) const { return mNode->operations(type); }

    Tolvane::SmartPtr<RenderingService> mService;
    IBlitter* mBlitter = nullptr;
    cdisim::BlitterNode* mNode = nullptr;
};

TEST_F(BlitterContextTest, CopiesAndFillsReachTheHardwareFromThePlatformThreshold)
{
    ASSERT_EQ(193, mService->getPresentation()->getBlitter()->getCopyBlitPixelThreshold());
    ASSERT_EQ(193, mService->getPresentation()->getBlitter()->getFillBlitPixelThreshold());
    struct Case { const char* what; bool fill; uint32_t width, height; bool hardware; };
    // The pixel count decides, not the shape: 12 * 16 = 192 stays in software, while a single row
    // of 193 goes to the hardware.
    const Case cases[] = {
        {"copy 12x16", false, 12, 16, false},   // 192 pixels
        {"copy 193x1", false, 193, 1, true},
        {"fill 12x16", true, 12, 16, false},
        {"fill 193x1", true, 193, 1, true},
        {"fill 200x2", true, 200, 2, true},
    };
    const Color colour{255, 10, 20, 30};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New buffers for each case, so no picture of an earlier case can pass for a result.
        Tolvane::SmartPtr<GraphicsBuffer> src = buffer(256, 20), dst = buffer(256, 20);
        paint(src.get());
        const uint32_t type = c.fill ? BLITTER_OP_FILL_AREA : BLITTER_OP_COPY_AREA;
        const unsigned before = hardwareOps(type);
        // Source and destination start at different offsets. Pixel (x + 3, y + 2) must therefore
        // show the source's (x + 1, y + 1), which would expose a path that mixed up the two
        // origins.
        if (c.fill)
            ASSERT_TRUE(mBlitter->fillBlit(dst.get(), Rect{3, 2, c.width, c.height}, colour));
        else
            ASSERT_TRUE(mBlitter->copyBlit(dst.get(), Point{3, 2}, src.get(), Rect{1, 1, c.width, c.height}));
        EXPECT_EQ(c.hardware ? 1u : 0u, hardwareOps(type) - before);
        // The same picture either way.
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; x += 7)
                ASSERT_EQ(c.fill ? 0xFF0A141Eu : patternAt(x + 1, y + 1), pixelOf(dst.get(), x + 3, y + 2))
                    << x << "," << y;
        // This pixel touches the left edge of the area, so a blit starting one column early is
        // caught.
        EXPECT_EQ(0u, pixelOf(dst.get(), 2, 2));   // nothing beside the area
        // Both paths must mark the destination as changed.
        EXPECT_TRUE(dst->isDirty());
    }
}

// A colour table holds premultiplied colours, as every other pixel does
// unless its format says otherwise: a translucent entry reaches the
// destination unchanged whether the hardware copies it or the software.
TEST_F(BlitterContextTest, ColourTableCopiesDrawTheSameInHardwareAndSoftware)
{
    struct Case { const char* what; uint32_t width, height; bool hardware; };
    // The same two sizes around the threshold of 193 pixels, so the first case runs in software
    // and the second in hardware.
    const Case cases[] = {{"copy 12x16", 12, 16, false}, {"copy 193x1", 193, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<GraphicsBuffer> src = buffer(256, 20, PixelFormatEnum::kPixelFormatCLUT8);
        Tolvane::SmartPtr<GraphicsBuffer> dst = buffer(256, 20);
        CLUT table{};
        // Only entry 3 is set; the others stay zero, so a wrong index would draw 0.
        table[3] = Color{128, 100, 50, 20};
        ASSERT_TRUE(src->setCLUT(table));
        uint8_t* memory = nullptr;
        uint32_t pitch = 0;
        ASSERT_TRUE(src->lockBuffer(memory, pitch));
        // Fills row by row, one byte per pixel, because the pitch may be larger than the width.
        for (uint32_t y = 0; y < 20; ++y)
            memset(memory + size_t(y) * pitch, 3, 256);
        src->unlockBuffer();
        const unsigned before = hardwareOps(BLITTER_OP_COPY_AREA);
        ASSERT_TRUE(mBlitter->copyBlit(dst.get(), Point{3, 2}, src.get(), Rect{0, 0, c.width, c.height}));
        EXPECT_EQ(c.hardware ? 1u : 0u, hardwareOps(BLITTER_OP_COPY_AREA) - before);
        // The entry 128, 100, 50, 20 is 0x80643214 as it stands. Had a path multiplied by alpha
        // once more, red would come out near 100 * 128 / 255 = 50.
        EXPECT_EQ(0x80643214u, pixelOf(dst.get(), 3, 2));
        // The far corner of the area, which shows that the copy ran to its full width and height.
        EXPECT_EQ(0x80643214u, pixelOf(dst.get(), 3 + c.width - 1, 2 + c.height - 1));
    }
}

TEST_F(BlitterContextTest, RefusedHardwareIsDrawnInSoftware)
{
    Tolvane::SmartPtr<GraphicsBuffer> dst = buffer(64, 64);
    // The fill below covers 64 * 64 = 4096 pixels, far above the threshold, so the hardware is
    // asked and its error is what leads to the software path.
    sim().failRequest("blitter", Op::Ioctl, BLITTER_RUN_OPERATIONS, EIO);
    EXPECT_TRUE(mBlitter->fillBlit(dst.get(), Rect{0, 0, 64, 64}, Color{255, 1, 2, 3}));
    EXPECT_TRUE(logged(6, "Couldn't fill blit with HW blitter."));
    EXPECT_EQ(0xFF010203u, pixelOf(dst.get(), 63, 63));

    // A rectangle outside the buffer is never handed to the hardware, and
    // the software path refuses it.
    const unsigned before = hardwareOps(BLITTER_OP_FILL_AREA);
    // The rectangle would end at 32 + 64 = 96 in a buffer of 64. Its size alone would send it to
    // the hardware, so the unchanged count shows that the bounds are checked first.
    EXPECT_FALSE(mBlitter->fillBlit(dst.get(), Rect{32, 32, 64, 64}, Color{255, 1, 2, 3}));
    EXPECT_EQ(before, hardwareOps(BLITTER_OP_FILL_AREA));

    // Shades always try the hardware first; a refusal still shades.
    sim().failRequest("blitter", Op::Ioctl, BLITTER_RUN_OPERATIONS, EIO);
    // Only four pixels, well below the copy and fill threshold; the message below proves that the
    // hardware was asked all the same.
    EXPECT_TRUE(mBlitter->shadeBlit(dst.get(), Rect{0, 0, 2, 2}, Color{255, 0, 0, 0}, kBlitSourceOver));
    EXPECT_TRUE(logged(2, "Couldn't shade blit with HW blitter"));
    // Opaque black drawn over the earlier fill replaces it, so 0xFF010203 turns into 0xFF000000.
    EXPECT_EQ(0xFF000000u, pixelOf(dst.get(), 1, 1));
}

TEST_F(BlitterContextTest, InvalidSizesFailOrAreSkipped)
{
    Tolvane::SmartPtr<GraphicsBuffer> src = buffer(16, 16), dst = buffer(16, 16);
    paint(src.get());
    // Taken before the first call, so that the comparison further down covers all the skipped
    // blits together.
    const unsigned requests = mNode->requests();
    // An empty rectangle is a failure for the plain resize, while the blending and colour key
    // forms below skip the work and return true. Their callers cannot tell from the result that
    // nothing was drawn.
    EXPECT_FALSE(mBlitter->resizeBlit(dst.get(), Rect{0, 0, 8, 8}, src.get(), Rect{0, 0, 0, 8}));
    EXPECT_TRUE(logged(2, "INVALID resizeBlit, skipping it!, srcWidth = 0, srcHeight = 8, dstWidth = 8 dstHeight = 8"));
    EXPECT_TRUE(mBlitter->resizeAndBlendBlit(dst.get(), Rect{0, 0, 0, 8}, src.get(), Rect{0, 0, 8, 8},
                                             kBlitSourceOver, 255));
    // Only the fully opaque global alpha is drawn.
    EXPECT_TRUE(mBlitter->resizeAndBlendBlit(dst.get(), Rect{0, 0, 8, 8}, src.get(), Rect{0, 0, 4, 4},
                                             kBlitSourceOver, 254));
    // The sizes in this message are valid, 4x4 to 8x8; the global alpha of 254 is what had the
    // blit skipped.
    EXPECT_TRUE(logged(2, "INVALID resizeAndBlendBlit, skipping it!, srcWidth = 4, srcHeight = 4, dstWidth = 8 "
                          "dstHeight = 8\n"));
    EXPECT_TRUE(mBlitter->colorKeyResizeBlit(dst.get(), Rect{0, 0, 8, 0}, src.get(), Rect{0, 0, 8, 8},
                                             Color{}, Color{}, kColorKeySkip));
    // None of the four calls may have sent a request, and the destination must still be as
    // cleared.
    EXPECT_EQ(requests, mNode->requests());
    EXPECT_EQ(0u, pixelOf(dst.get(), 0, 0));

    // An action the hardware has no code for fails before anything else.
    EXPECT_FALSE(mBlitter->colorKeyResizeBlit(dst.get(), Rect{0, 0, 8, 8}, src.get(), Rect{0, 0, 8, 8},
                                              Color{}, Color{}, static_cast<ColorKeyActions>(0)));
    EXPECT_TRUE(logged(2, "Unknown action"));
}

TEST_F(BlitterContextTest, HardwareReceivesTheConvertedCodes)
{
    Tolvane::SmartPtr<GraphicsBuffer> src = buffer(16, 16), dst = buffer(32, 32);
    paint(src.get());
    ASSERT_TRUE(mBlitter->colorKeyResizeBlit(dst.get(), Rect{0, 0, 32, 32}, src.get(), Rect{0, 0, 16, 16},
                                             Color{255, 1, 2, 3}, Color{255, 4, 5, 6}, kColorKeyPaintOthers));
    // Holds the operations of the latest request only, so it has to be fetched again after each
    // blit.
    std::vector<cdisim::BlitterNode::Received> list = mNode->lastList();
    ASSERT_EQ(1u, list.size());
    // The type is settled first because it tells which part of the parameters is filled in.
    ASSERT_EQ(BLITTER_OP_COLOR_KEY, list[0].type);
    EXPECT_EQ(BLITTER_COLOR_KEY_PAINT_OTHERS, list[0].params.colorKey.action);
    EXPECT_EQ(0xFF010203u, list[0].params.colorKey.colourKey);
    EXPECT_EQ(0xFF040506u, list[0].params.colorKey.colour);

    // A non-premultiplied destination gets its fill colour straight.
    Tolvane::SmartPtr<GraphicsBuffer> straight = buffer(16, 16, PixelFormatEnum::kPixelFormatARGB32_NPM);
    // 16 * 16 = 256 pixels, enough for the fill to go to the hardware, where its colour can be
    // inspected.
    ASSERT_TRUE(mBlitter->fillBlit(straight.get(), Rect{0, 0, 16, 16}, Color{128, 64, 32, 16}));
    list = mNode->lastList();
    ASSERT_EQ(1u, list.size());
    // Dividing by alpha rounds down: 127.5 becomes 0x7F, 63.75 becomes 0x3F and 31.875 becomes
    // 0x1F. The alpha of 128 stays 0x80.
    EXPECT_EQ(0x807F3F1Fu, list[0].params.fill.colour);   // 64*255/128 = 127 ...

    // A resize between equal sizes is a copy to the destination's origin.
    const unsigned copies = hardwareOps(BLITTER_OP_COPY_AREA);
    // With 16x16 on both sides nothing is scaled, and 256 pixels are enough for a hardware copy.
    // Source pixel (0, 0) must land at (5, 6).
    ASSERT_TRUE(mBlitter->resizeBlit(dst.get(), Rect{5, 6, 16, 16}, src.get(), Rect{0, 0, 16, 16}));
    EXPECT_EQ(copies + 1, hardwareOps(BLITTER_OP_COPY_AREA));
    EXPECT_EQ(patternAt(0, 0), pixelOf(dst.get(), 5, 6));

    // Source 1 of a premultiplying two-source blend is labelled straight
    // for the hardware and labelled back afterwards.
    const uint32_t label = src->getGraphics()->getFormat();
    // The same buffer serves as both sources, so its label is changed while it is in use twice;
    // the format is read before the call to compare with later.
    ASSERT_TRUE(mBlitter->multiSourceBlendBlit(dst.get(), Point{0, 0}, src.get(), Rect{0, 0, 16, 16}, src.get(),
                                               Rect{0, 0, 16, 16}, Color{255, 0, 0, 0}, kBlitSourceOver, true,
                                               false, true));
    list = mNode->lastList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(DirectCDI::kGraphicsFormat0x100000, list[0].params.multiSource.src1.u.memory.format);
    EXPECT_EQ(4u, list[0].params.multiSource.selection);
    // The label belongs to the buffer and not to the request. Left changed, it would make later
    // blits treat the same pixels as straight colours.
    EXPECT_EQ(label, src->getGraphics()->getFormat());
}

TEST_F(BlitterContextTest, ScaleFactorsBeyondTheHardwareAreSplit)
{
    // Records the size of each buffer the context asks for, which makes the passes in between
    // visible. The context is built by hand here so that it gets this source instead of the real
    // service.
    Tolvane::SmartPtr<BufferSource> buffers(new BufferSource(mService->getPresentation()));
    DisplayOnlyService service(buffers.get());
    Tolvane::SmartPtr<BlitterContext> context(new BlitterContext(mService->getPresentation()->getBlitter(), &service));

    struct Case { const char* what; RectSize from, to; std::vector<RectSize> passes; };
    // The rows fit limits of 15-fold reduction in width, 7-fold in height and 100-fold
    // enlargement. 1920 / 15 = 128 is just possible in one pass and 127 is not; 1080 / 7 = 154.3
    // rounds up to 155; 2 * 100 = 200 leaves a 5-fold step to 1000. An empty list means no buffer
    // in between.
    const Case cases[] = {
        {"1920 to 128 wide in one pass", {1920, 4}, {128, 4}, {}},
        {"1920 to 127 wide through 128", {1920, 4}, {127, 4}, {{128, 4}}},
        {"1920x1080 to 100x100 through 128x155", {1920, 1080}, {100, 100}, {{128, 155}}},
        {"a 7-fold reduction in height in one pass", {8, 70}, {8, 10}, {}},
        {"2x2 to 1000x2 through 200x2", {2, 2}, {1000, 2}, {{200, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tolvane::SmartPtr<GraphicsBuffer> src = buffer(c.from.width, c.from.height);
        Tolvane::SmartPtr<GraphicsBuffer> dst = buffer(c.to.width, c.to.height);
        paint(src.get());
        // Forgets the sizes of the case before, so the list holds this case's passes only.
        buffers->allocated.clear();
        const unsigned resizes = hardwareOps(BLITTER_OP_RESIZE_AREA);
        ASSERT_TRUE(context->resizeBlit(dst.get(), Rect{0, 0, c.to.width, c.to.height}, src.get(),
                                        Rect{0, 0, c.from.width, c.from.height}));
        // Has to be an ASSERT: the loop below indexes the recorded sizes by the expected count.
        ASSERT_EQ(c.passes.size(), buffers->allocated.size());
        for (size_t i = 0; i < c.passes.size(); ++i) {
            EXPECT_EQ(c.passes[i].width, buffers->allocated[i].width);
            EXPECT_EQ(c.passes[i].height, buffers->allocated[i].height);
        }
        // Each buffer in between costs one resize, and the last step into the destination adds one
        // more.
        EXPECT_EQ(c.passes.size() + 1, hardwareOps(BLITTER_OP_RESIZE_AREA) - resizes);
        // Each pass samples the nearest pixel, so the corners survive.
        EXPECT_EQ(patternAt(0, 0), pixelOf(dst.get(), 0, 0));
    }

    // Without memory for a pass the hardware cannot do it: the software
    // path scales in one go.
    buffers->refuse = true;
    Tolvane::SmartPtr<GraphicsBuffer> src = buffer(1920, 4), dst = buffer(127, 4);
    paint(src.get());
    // Adds up both kinds of resize, since a split blend may use the plain one for its first pass;
    // neither may occur here.
    const unsigned hardware = hardwareOps(BLITTER_OP_RESIZE_AND_BLEND_AREA) + hardwareOps(BLITTER_OP_RESIZE_AREA);
    EXPECT_TRUE(context->resizeAndBlendBlit(dst.get(), Rect{0, 0, 127, 4}, src.get(), Rect{0, 0, 1920, 4},
                                            kBlitSourceOver, 255));
    EXPECT_EQ(hardware, hardwareOps(BLITTER_OP_RESIZE_AND_BLEND_AREA) + hardwareOps(BLITTER_OP_RESIZE_AREA));
    // 126 * 1920 / 127 = 1904.9 is cut to 1904. The height is not scaled, so row 3 stays row 3.
    EXPECT_EQ(patternAt(1904, 3), pixelOf(dst.get(), 126, 3));   // column 126 * 1920 / 127
}

TEST_F(BlitterContextTest, StatisticsReportEveryBlitToEveryRegistration)
{
    Tolvane::SmartPtr<GraphicsBuffer> src = buffer(32, 32), dst = buffer(32, 32);
    StatRecorder recorder;
    // The same listener is added twice on purpose: registrations are not merged, so each blit is
    // reported twice. The null one must be ignored and neither crash nor count.
    mBlitter->addBlitStatListener(&recorder);
    mBlitter->addBlitStatListener(&recorder);
    mBlitter->addBlitStatListener(nullptr);
    const uint8_t alpha[6] = {};
    const Color c{255, 0, 0, 0};
    struct Case { const char* what; std::function<bool()> blit; BlitType type; uint32_t pixels; };
    // The pixel count is that of the destination area: 3 * 7 = 21 for a source of a single pixel,
    // 5 * 5 = 25 for one of 2x2. The lambdas refer to the buffers above and run only in the loop
    // below.
    const Case cases[] = {
        {"copy", [&] { return mBlitter->copyBlit(dst.get(), Point{0, 0}, src.get(), Rect{0, 0, 4, 5}, true); },
         kBlitTypeCopy, 20},
        {"fill", [&] { return mBlitter->fillBlit(dst.get(), Rect{0, 0, 3, 3}, c); }, kBlitTypeFill, 9},
        {"resize", [&] { return mBlitter->resizeBlit(dst.get(), Rect{0, 0, 8, 2}, src.get(), Rect{0, 0, 4, 4}); },
         kBlitTypeResize, 16},
        {"shade", [&] { return mBlitter->shadeBlit(dst.get(), Rect{0, 0, 2, 5}, c, kBlitSourceOver); },
         kBlitTypeShade, 10},
        {"blend",
         [&] { return mBlitter->blendBlit(dst.get(), Point{0, 0}, src.get(), Rect{0, 0, 6, 1}, kBlitSourceOver); },
         kBlitTypeBlend, 6},
        {"resize and blend",
         [&] {
             return mBlitter->resizeAndBlendBlit(dst.get(), Rect{0, 0, 3, 7}, src.get(), Rect{0, 0, 1, 1},
                                                 kBlitSourceOver, 255);
         },
         kBlitTypeResizeAndBlend, 21},
        {"two sources",
         [&] {
             // Here both source areas are added up: 2 * 2 + 3 * 3 = 13.
             return mBlitter->multiSourceBlendBlit(dst.get(), Point{0, 0}, src.get(), Rect{0, 0, 2, 2}, src.get(),
                                                   Rect{0, 0, 3, 3}, c, kBlitSourceOver, false, false, false);
         },
         kBlitTypeMultiSourceBlend, 13},
        {"colour key",
         [&] {
             return mBlitter->colorKeyResizeBlit(dst.get(), Rect{0, 0, 5, 5}, src.get(), Rect{0, 0, 2, 2}, c, c,
                                                 kColorKeySkip);
         },
         kBlitTypeColorKeyResize, 25},
        {"shade with alpha",
         [&] { return mBlitter->shadeAlphaBlit(dst.get(), Point{0, 0}, c, alpha, RectSize{3, 2}, kBlitSourceOver); },
         kBlitTypeShade, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        recorder.reports.clear();
        ASSERT_TRUE(k.blit());
        // Stops before the reports are indexed if one of the two is absent.
        ASSERT_EQ(2u, recorder.reports.size());
        // Both registrations must be told the same, including the two flags that are not checked
        // on their own.
        EXPECT_EQ(recorder.reports[0], recorder.reports[1]);
        EXPECT_EQ(k.type, std::get<0>(recorder.reports[0]));
        EXPECT_EQ(k.pixels, std::get<1>(recorder.reports[0]));
        EXPECT_TRUE(std::get<4>(recorder.reports[0]));
    }

    // A failed blit is reported as failed; after removal nothing is reported.
    recorder.reports.clear();
    // 30 + 4 = 34 goes beyond the 32 pixels of the buffer, so the fill is refused; the listeners
    // must hear of it nevertheless, with a false result.
    EXPECT_FALSE(mBlitter->fillBlit(dst.get(), Rect{30, 30, 4, 4}, c, false, false));
    ASSERT_EQ(2u, recorder.reports.size());
    EXPECT_FALSE(std::get<4>(recorder.reports[0]));
    // One removal takes out both registrations, as the empty list after the next successful fill
    // shows.
    mBlitter->removeBlitStatListener(&recorder);
    recorder.reports.clear();
    EXPECT_TRUE(mBlitter->fillBlit(dst.get(), Rect{0, 0, 4, 4}, c));
    EXPECT_TRUE(recorder.reports.empty());
}
