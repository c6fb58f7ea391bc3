/*
 * Runs the Blitter against a simulated blitter node and checks both what reaches the driver and
 * what ends up in pixel memory. Graphics objects over surfaces or allocated memory go into Blitter
 * calls. An operation is either sent at once or, when its last argument is true and the queue is
 * enabled, held until dispatchQueue sends the batch. The node keeps the last list it received for
 * inspection, while the ioctl trace and the log show what was sent or refused.
 */
#include "DisplayTest.h"

#include "directcdi/presentation/Blitter.h"
#include "directcdi/presentation/OffscreenGraphics.h"
#include "directcdi/presentation/OnscreenGraphics.h"
#include "directcdi/presentation/Surface.h"

#include "cdisim/BlitterNode.h"
#include "cdisim/SurfaceNode.h"

#include <cerrno>

using namespace DirectCDI;
using cdisim::Op;

class BlitterTest : public DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        ASSERT_TRUE(mBlitter.open(-1, O_RDWR));
        mNode = sim().model<cdisim::BlitterNode>("blitter");
    }

    // Surface 3 as memory that off-screen buffers can live in: the driver
    // reaches buffers only inside memory a node mapped.
    Tolvane::BestFitAllocator& memory()
    {
        // Built on first use, so tests that need no off-screen memory leave surface 3 alone. The
        // checks are EXPECT because gtest's ASSERT macros only work in functions returning void.
        if (!mMemory) {
            EXPECT_TRUE(mMemorySurface.open(3, O_RDWR));
            EXPECT_TRUE(mMemorySurface.configure(256, 256, kGraphicsFormat0x200000));
            // The allocator manages the surface's own mapping, 256 * 256 pixels of 4 bytes, or
            // 262144 bytes. Its buffers are valid only while mMemorySurface stays open.
            mMemory.reset(new Tolvane::BestFitAllocator(mMemorySurface.getBuffer(), 256 * 256 * 4, 128));
        }
        return *mMemory;
    }

    Blitter mBlitter;
    cdisim::BlitterNode* mNode = nullptr;
    Surface mMemorySurface;
    // Declared after mMemorySurface so that it is destroyed first, before the memory it hands out
    // goes away.
    std::unique_ptr<Tolvane::BestFitAllocator> mMemory;
};

TEST_F(BlitterTest, BuffersAreDescribedBySurfaceOrByMemory)
{
    Surface one, three;
    ASSERT_TRUE(one.open(1, O_RDWR));
    ASSERT_TRUE(three.open(3, O_RDWR));
    ASSERT_TRUE(one.configure(64, 64, kGraphicsFormat0x200000));
    ASSERT_TRUE(three.configure(64, 64, kGraphicsFormat0x200000));
    OnscreenGraphics first(&one), second(&three);
    ASSERT_TRUE(mBlitter.copyArea(&first, Rectangle{0, 0, 8, 8}, &second, 4, 5, false));
    std::vector<cdisim::BlitterNode::Received> list = mNode->lastList();
    // ASSERT rather than EXPECT, because list[0] is read next and an empty list would be indexed
    // out of bounds.
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(BLITTER_OP_COPY_AREA, list[0].type);
    // Refers into list, so it must not be read once list is reassigned for the off-screen half.
    const BlitterCopyArea_cdi& copy = list[0].params.copy;
    EXPECT_EQ(BLITTER_BUFFER_SURFACE, copy.src.kind);
    EXPECT_EQ(1, copy.src.u.surface.id);
    EXPECT_EQ(BLITTER_BUFFER_SURFACE, copy.dst.kind);
    EXPECT_EQ(3, copy.dst.u.surface.id);
    EXPECT_EQ(4u, copy.dstX);
    EXPECT_EQ(5u, copy.dstY);
    EXPECT_EQ(255, copy.globalBlending);

    // Off-screen: format, pitch and size; CLUT-8 adds its table.
    mMemorySurface.close();
    mMemory.reset();
    // The first memory() call maps surface 3 and the second reuses the allocator, so both buffers
    // come from one mapping.
    OffscreenGraphics clut(&memory(), nullptr), plain(&memory(), nullptr);
    ASSERT_TRUE(clut.configure(16, 8, kGraphicsFormatCLUT8));
    ASSERT_TRUE(plain.configure(16, 8, kGraphicsFormat0x4000));
    ASSERT_TRUE(mBlitter.copyArea(&clut, Rectangle{0, 0, 16, 8}, &plain, 0, 0, false));
    list = mNode->lastList();
    ASSERT_EQ(1u, list.size());
    const BlitterBuffer_cdi& src = list[0].params.copy.src;
    EXPECT_EQ(BLITTER_BUFFER_MEMORY, src.kind);
    EXPECT_EQ(kGraphicsFormatCLUT8, src.u.memory.format);
    EXPECT_EQ(kGraphicsFormat0x4000, src.u.memory.clutFormat);
    EXPECT_EQ(clut.getCLUT(), src.u.memory.clut);
    EXPECT_EQ(clut.getBuffer(), src.u.memory.address);
    // Pitch is in bytes: 16 pixels of one byte give 16 here, while the same width at 4 bytes a
    // pixel gives 64 for the destination.
    EXPECT_EQ(16u, src.u.memory.pitch);
    EXPECT_EQ(16u, src.u.memory.width);
    EXPECT_EQ(8u, src.u.memory.height);
    const BlitterBuffer_cdi& dst = list[0].params.copy.dst;
    EXPECT_EQ(kGraphicsFormat0x4000, dst.u.memory.format);
    EXPECT_EQ(0u, dst.u.memory.clutFormat);
    EXPECT_EQ(nullptr, dst.u.memory.clut);
    EXPECT_EQ(64u, dst.u.memory.pitch);
}

TEST_F(BlitterTest, BadBuffersSendNothing)
{
    Surface one;
    ASSERT_TRUE(one.open(1, O_RDWR));
    ASSERT_TRUE(one.configure(8, 8, kGraphicsFormat0x200000));
    OnscreenGraphics graphics(&one);
    // Opening and configuring the surface also reach the driver, so the trace is emptied here to
    // let the final check cover the refused calls alone.
    sim().clearTrace();
    // Six different numbers, so that a swapped field would show in the log message.
    EXPECT_FALSE(mBlitter.copyArea(nullptr, Rectangle{1, 2, 3, 4}, &graphics, 5, 6, true));
    EXPECT_TRUE(logged(2, "Src buffer is null"));
    char expected[256];
    // The text for %p depends on the C library, so the expected line is formatted here instead of
    // being written out.
    snprintf(expected, sizeof expected,
             "Couldn't set buffers for copyArea: src[%p] dst[%p] srcRect.x[1] srcRect.y[2] srcRect.width[3] "
             "srcRect.H[4] dstX[5] dstY[6] isBlitQueue[1]",
             static_cast<void*>(nullptr), static_cast<void*>(&graphics));
    EXPECT_TRUE(logged(2, expected));
    EXPECT_FALSE(mBlitter.fillArea(nullptr, Rectangle{0, 0, 1, 1}, 0, false));
    EXPECT_TRUE(logged(2, "Couldn't set buffer"));
    // A graphics object without a surface is not null, so it passes the null check and is refused
    // when its kind is worked out.
    OnscreenGraphics detached(nullptr);
    EXPECT_FALSE(mBlitter.shadeArea(&detached, Rectangle{0, 0, 1, 1}, 0, BLITTER_RULE_SRC_OVER, false));
    EXPECT_TRUE(logged(2, "Unknown Graphics type"));
    EXPECT_TRUE(sim().traceLines().empty());
    // The copy asked to be queued, so this also shows that a refused operation leaves no entry
    // behind.
    EXPECT_EQ(0u, mBlitter.getQueueSize());
}

TEST_F(BlitterTest, QueueGoesOutAsOneListAndEndsWithTheDispatch)
{
    Surface one;
    ASSERT_TRUE(one.open(1, O_RDWR));
    ASSERT_TRUE(one.configure(8, 8, kGraphicsFormat0x200000));
    OnscreenGraphics graphics(&one);

    // Nothing queued: a list without operations still goes to the driver.
    sim().clearTrace();
    EXPECT_TRUE(mBlitter.dispatchQueue());
    EXPECT_EQ(std::vector<std::string>{"ioctl /dev/vaz/blitter BLITTER_RUN_OPERATIONS('I' 51, write, 8) {count=0} = 0"},
              sim().traceLines());

    EXPECT_TRUE(mBlitter.enableQueue());
    EXPECT_TRUE(mBlitter.isQueueEnabled());
    sim().clearTrace();
    {
        // The caller's blocks are gone by dispatch time: the queue holds copies.
        Rectangle rect{0, 0, 4, 4};
        EXPECT_TRUE(mBlitter.fillArea(&graphics, rect, 0xFF0000FF, true));
        // If the queue kept a pointer to rect, both fills would land at x 4 and the pixel at 0,0
        // would never get the first colour.
        rect.x = 4;
        EXPECT_TRUE(mBlitter.fillArea(&graphics, rect, 0xFF00FF00, true));
    }
    EXPECT_TRUE(sim().traceLines().empty());
    // Colour-key scaling never waits in the queue.
    EXPECT_TRUE(mBlitter.colorKeyResizeArea(&graphics, Rectangle{0, 0, 8, 8}, &graphics, Rectangle{0, 0, 8, 8},
                                            0xFF000000, BLITTER_COLOR_KEY_SKIP, 0));
    EXPECT_EQ(1u, mNode->operations(BLITTER_OP_COLOR_KEY));
    // The immediate operation neither joined the queue nor flushed it: the two fills are still
    // waiting.
    EXPECT_EQ(2u, mBlitter.getQueueSize());

    EXPECT_TRUE(mBlitter.dispatchQueue());
    EXPECT_EQ(2u, mNode->operations(BLITTER_OP_FILL_AREA));
    // The row pitch is 8 * 4 = 32 bytes. The first fill covers x 0 to 3 and the second x 4 to 7,
    // so 7,3 is the last corner of the second.
    EXPECT_EQ(0xFF0000FFu, pixelAt(one.getBuffer(), 32, 0, 0));
    EXPECT_EQ(0xFF00FF00u, pixelAt(one.getBuffer(), 32, 7, 3));
    EXPECT_TRUE(logged(6, "Queue size 2"));
    // Dispatching switches queueing off, so each new batch needs its own enableQueue.
    EXPECT_FALSE(mBlitter.isQueueEnabled());

    // A refused dispatch loses the batch all the same.
    mBlitter.enableQueue();
    EXPECT_TRUE(mBlitter.fillArea(&graphics, Rectangle{0, 0, 1, 1}, 0, true));
    sim().failRequest("blitter", Op::Ioctl, BLITTER_RUN_OPERATIONS, EIO);
    EXPECT_FALSE(mBlitter.dispatchQueue());
    // Calling dispatchQueue again would not resend the fill; a caller that wants it has to queue
    // it anew.
    EXPECT_EQ(0u, mBlitter.getQueueSize());
    EXPECT_FALSE(mBlitter.isQueueEnabled());
}

TEST_F(BlitterTest, KnownPatternMatchesTheGoldenImage)
{
    // The pattern and the operations are those of data/make_blit_golden.py.
    Surface source, target;
    ASSERT_TRUE(source.open(3, O_RDWR));
    ASSERT_TRUE(target.open(1, O_RDWR));
    ASSERT_TRUE(source.configure(16, 12, kGraphicsFormat0x200000));
    ASSERT_TRUE(target.configure(48, 32, kGraphicsFormat0x200000));
    const uint8_t alphas[5] = {0, 64, 128, 192, 255};
    // Multiplies two 0 to 255 values and rounds to nearest, used to premultiply colour by alpha.
    // For 17 and 128: (2176 + 127) / 255 = 9.
    auto mul = [](unsigned x, unsigned y) { return (x * y + 127) / 255; };
    for (uint32_t y = 0; y < 12; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const unsigned a = alphas[(x + y) % 5];
            // Only blue needs its mask: red peaks at 15 * 17 = 255 and green at 11 * 23 = 253, but
            // 15 * 11 * 7 = 1155 wraps to 131.
            const unsigned r = (x * 17) & 0xFF, g = (y * 23) & 0xFF, b = (x * y * 7) & 0xFF;
            setPixel(source.getBuffer(), 64, x, y, a << 24 | mul(r, a) << 16 | mul(g, a) << 8 | mul(b, a));
        }
    }
    OnscreenGraphics src(&source), dst(&target);
    const Rectangle pattern{0, 0, 16, 12};
    ASSERT_TRUE(mBlitter.fillArea(&dst, Rectangle{0, 0, 48, 32}, 0xFF204060, false));
    ASSERT_TRUE(mBlitter.copyArea(&src, pattern, &dst, 2, 2, false));
    mBlitter.enableQueue();
    // Scales 16x12 by 1.5 in both directions; the next call halves it to 8x6.
    ASSERT_TRUE(mBlitter.resizeArea(&src, pattern, &dst, Rectangle{20, 2, 24, 18}, true));
    ASSERT_TRUE(mBlitter.resizeArea(&src, pattern, &dst, Rectangle{2, 16, 8, 6}, true));
    // Covers rows 18 to 29 and so overlaps the last two rows of the enlargement. Blending reads
    // the target, so the queue has to keep its order for the image to match.
    ASSERT_TRUE(mBlitter.blendArea(&src, pattern, &dst, 30, 18, BLITTER_RULE_SRC_OVER, true));
    ASSERT_TRUE(mBlitter.dispatchQueue());
    // Sent directly, after the dispatch, because it tints columns 20 and 21 of the enlarged
    // pattern.
    ASSERT_TRUE(mBlitter.shadeArea(&dst, Rectangle{12, 14, 10, 10}, 0x80FF0000, BLITTER_RULE_SRC_OVER, false));

    PngImage golden;
    std::string why;
    ASSERT_TRUE(readPng(std::string(DISPLAY_TEST_DATA) + "/blit_golden.png", golden, why)) << why;
    ASSERT_EQ(48u, golden.width);
    ASSERT_EQ(32u, golden.height);
    ASSERT_EQ(4u, golden.channels);
    int wrong = 0;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 48; ++x) {
            const uint8_t* g = golden.at(x, y);
            // PNG bytes come as red, green, blue, alpha, and the surface holds alpha in the top
            // byte: 20 40 60 FF becomes 0xFF204060.
            const uint32_t expected = uint32_t(g[3]) << 24 | uint32_t(g[0]) << 16 | uint32_t(g[1]) << 8 | g[2];
            const uint32_t actual = pixelAt(target.getBuffer(), 48 * 4, x, y);
            // The count rises for each differing pixel, but only the first five are printed, which
            // keeps a badly wrong image from flooding the output.
            if (expected != actual && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << actual << " instead of " << expected;
        }
    }
    EXPECT_EQ(0, wrong);
}

TEST_F(BlitterTest, PlatformDecidesThresholdsAndLimits)
{
    // The blitter was already opened in SetUp, so these values count only if they are looked up
    // after open.
    setPlatform("\"getBlitterCopyThreshold\": 6400, \"getBlitterFillThreshold\": 900, \"hasCLUT8Support\": false, "
                "\"hasOnlyColorKeyTransparent\": true");
    EXPECT_EQ(6400, mBlitter.getCopyBlitPixelThreshold());
    EXPECT_EQ(900, mBlitter.getFillBlitPixelThreshold());
    EXPECT_FALSE(mBlitter.hasCLUT8Support());
    EXPECT_TRUE(mBlitter.hasOnlyColorKeyTransparent());
    // Zeroed first, so the limits checked below must have been filled in by the call.
    Blitter::BlitterResizeCapability caps{};
    EXPECT_TRUE(mBlitter.getScalingLimits(16384, 16384, caps));
    EXPECT_EQ(100u, caps.maxHorizontalEnlargement);
    EXPECT_EQ(15u, caps.maxHorizontalReduction);
    EXPECT_EQ(100u, caps.maxVerticalEnlargement);
    EXPECT_EQ(7u, caps.maxVerticalReduction);
}

TEST_F(BlitterTest, PrintsOneOperationALine)
{
    Blitter::blit_params_t params{};
    params.copy.srcRect = BlitterRectangle_cdi{1, 2, 3, 4};
    params.copy.dstX = 5;
    params.copy.dstY = 6;
    params.copy.globalBlending = 255;
    mBlitter.printBlitInfo(BlitterOperation_cdi{BLITTER_OP_COPY_AREA, &params});
    EXPECT_TRUE(logged(5, "CopyArea:srcX[1] srcY[2] srcWidth[3] srcHeight[4] dstX[5] dstY[6] globalBlending[255]"));
    mBlitter.printBlitInfo(BlitterOperation_cdi{BLITTER_OP_COPY_AREA, nullptr});
    EXPECT_TRUE(logged(5, "CopyArea is NULL, can't print info"));
    // An operation type without a printer is reported in decimal, 0x40 as 64, and its parameters
    // are not printed.
    mBlitter.printBlitInfo(BlitterOperation_cdi{0x40, &params});
    EXPECT_TRUE(logged(1, "Can't find print info for operation[64]"));
}
