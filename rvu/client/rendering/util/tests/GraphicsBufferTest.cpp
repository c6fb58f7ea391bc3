/*
 * Tests GraphicsBuffer against fakes held in plain memory, so no display hardware is needed. A
 * fake source hands out fake graphics objects and takes them back; each test sets flags on either
 * one to force a refusal, runs a GraphicsBuffer call, then reads the recorded state, the pixels or
 * the captured log. The fixture owns the source and installs a blitter shared by all buffers,
 * which it removes again when the test ends. Buffers are locals of the tests, so they go before
 * the fixture's source does.
 */
#include "BlitterBase.h"
#include "GraphicsBuffer.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace pavo_rendering;
using namespace pavo_rendering::PixelFormatEnum;

namespace {

// A graphics object in plain memory that records what it was asked.
class FakeGraphics final : public DirectCDI::Graphics
{
public:
    explicit FakeGraphics(int type = DirectCDI::kGraphicsOffscreen) : mType(type) {}

    bool configure(uint32_t width, uint32_t height, uint32_t format) override
    {
        // Counted before the refusal check, so refused attempts are included.
        ++configures;
        if (refuseConfigure)
            return false;
        // Must come before the allocation below: getPitch() works from mWidth and mFormat, and
        // stale values would size the pixels wrongly.
        mWidth = width, mHeight = height, mFormat = format;
        // The non-zero fill lets a test tell cleared memory from memory nobody touched.
        mPixels.assign(size_t(getPitch()) * height, 0xAB);
        // The table exists only after a CLUT-8 configure. While it is empty, getCLUT() answers
        // null and setCLUT() refuses.
        if (format == DirectCDI::kGraphicsFormatCLUT8)
            mClut.assign(256, 0);
        return true;
    }
    bool update() override { return !refuseUpdate; }
    bool flush() override
    {
        ++flushes;
        return true;
    }
    uint32_t getWidth() override { return mWidth; }
    uint32_t getHeight() override { return mHeight; }
    uint32_t getPitch() override { return mWidth * getBPP(); }
    uint32_t getBPP() override { return DirectCDI::graphicsFormatBytes(mFormat); }
    uint32_t getFormat() override { return mFormat; }
    bool setFormat(uint32_t format) override
    {
        mFormat = format;
        return true;
    }
    uint32_t getCLUTFormat() override { return 0x4000; }
    bool setCLUTFormat(uint32_t) override { return true; }
    void* getBuffer() override { return mPixels.data(); }
    uint32_t* getCLUT() override { return mClut.empty() ? nullptr : mClut.data(); }
    bool setCLUT(uint32_t first, Tolvane::vector<unsigned int>& entries) override
    {
        if (refuseClut || mClut.empty())
            return false;
        // No bounds check: first plus the number of entries must stay within the 256 slots.
        for (unsigned i = 0; i < entries.size(); ++i)
            mClut[first + i] = entries[i];
        return true;
    }
    int getType() override { return mType; }
    bool isDecoderAttached() override { return attached; }
    bool attachDecoder(const char* path) override
    {
        // The path is kept even when the attach is refused, so an empty attachedTo means that no
        // call was made.
        attachedTo = path;
        attached = !refuseAttach;
        return attached;
    }

    std::vector<uint32_t> mClut;
    int configures = 0;
    int flushes = 0;
    bool refuseConfigure = false;
    bool refuseUpdate = false;
    bool refuseClut = false;
    bool refuseAttach = false;
    bool attached = false;
    std::string attachedTo;
    // Public so that a test can plant a code behind the buffer's back, without going through
    // configure().
    uint32_t mFormat = 0x4000;

private:
    int mType;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    std::vector<uint8_t> mPixels;
};

// The presentation manager's face: hands out fake graphics objects and
// counts what comes back.
class FakeSource final : public DirectCDI::GraphicsSource
{
public:
    DirectCDI::Graphics* getOffscreenGraphics() override
    {
        last = new FakeGraphics;
        last->refuseConfigure = refuseConfigure;
        return last;
    }
    // There is a single such surface. It is lent out until releaseGraphics() gets it back, and a
    // second request meanwhile receives null.
    DirectCDI::Graphics* getIFrameGraphics() override
    {
        if (!iframeFree)
            return nullptr;
        iframeFree = false;
        return &iframe;
    }
    bool releaseGraphics(DirectCDI::Graphics* graphics) override
    {
        ++released;
        // The iframe object is a member and must not be deleted; it is only marked free. Other
        // objects are taken to come from new and are destroyed here.
        if (graphics == &iframe)
            iframeFree = true;
        else
            delete graphics;
        return true;
    }
    bool isBigEndianPlatform() override { return bigEndian; }
    bool copyArea(const DirectCDI::Graphics*, const DirectCDI::Rectangle& rect, DirectCDI::Graphics*,
                  uint32_t, uint32_t) override
    {
        // Only the rectangle is recorded, no pixels move, and a refused copy is recorded too.
        copied.push_back(rect);
        return !refuseCopy;
    }

    bool bigEndian = false;
    bool refuseConfigure = false;
    bool refuseCopy = false;
    bool iframeFree = true;
    int released = 0;
    // Not owned. It dangles once the buffer holding the object has released it, so read it only
    // while that buffer is alive.
    FakeGraphics* last = nullptr;
    FakeGraphics iframe{DirectCDI::kGraphicsIFrame};
    std::vector<DirectCDI::Rectangle> copied;
};

// Collects log messages for as long as it lives. The sink is global and the destructor resets it
// to null instead of restoring an earlier one, so two captures must not overlap. Lines accumulate,
// so has() also matches messages logged by earlier steps of the same test.
struct LogCapture {
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        static_cast<LogCapture*>(context)->lines += std::string(message) + "\n";
    }
    LogCapture() { logging_set_sink(&sink, this); }
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }
    bool has(const char* text) const { return lines.find(text) != std::string::npos; }
    std::string lines;
};

class GraphicsBufferTest : public ::testing::Test
{
protected:
    // The shared blitter is static state of GraphicsBuffer, so it is cleared in the destructor to
    // keep one test's blitter from leaking into the next.
    GraphicsBufferTest() { GraphicsBuffer::setSharedBlitter(mBlitter); }
    ~GraphicsBufferTest() override { GraphicsBuffer::setSharedBlitter(nullptr); }

    Tolvane::SmartPtr<GraphicsBuffer> memory(RectSize size, PixelFormat format)
    {
        Tolvane::SmartPtr<GraphicsBuffer> b(new GraphicsBuffer);
        EXPECT_TRUE(b->InitMemory(&mSource, size, format));
        return b;
    }

    FakeSource mSource;
    Tolvane::SmartPtr<BlitterBase> mBlitter{new BlitterBase};
};

TEST_F(GraphicsBufferTest, FormatsMapToCodesByGraphicsByteOrder)
{
    // The expected code depends on the source's byte order. 0x4000 stands for ARGB32 on a
    // big-endian source but for ARGB32_Swapped on a little-endian one, so reading a code back
    // needs the byte order as well.
    struct Case { PixelFormat format; uint32_t little; uint32_t big; };
    const Case cases[] = {
        {kPixelFormatARGB32, 0x200000, 0x4000},
        {kPixelFormatARGB32_NPM, 0x100000, 0x2},
        {kPixelFormatARGB32_Swapped, 0x4000, 0x200000},
        {kPixelFormatRGB24, 0x200, 0x200},
        {kPixelFormatCLUT8, 0x1, 0x1},
    };
    for (bool big : {false, true}) {
        mSource.bigEndian = big;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.format) + (big ? " big" : " little"));
            auto b = memory(RectSize{4, 2}, c.format);
            EXPECT_EQ(big ? c.big : c.little, mSource.last->getFormat());
            EXPECT_EQ(c.format, b->getPixelFormat());   // and back
            EXPECT_EQ(4u, b->getSize().width);
            EXPECT_EQ(2u, b->getSize().height);
        }
    }
}

TEST_F(GraphicsBufferTest, RefusedFormatsAndConfigurations)
{
    LogCapture log;
    Tolvane::SmartPtr<GraphicsBuffer> b(new GraphicsBuffer);
    EXPECT_FALSE(b->InitMemory(&mSource, RectSize{4, 4}, kPixelFormatRGBA32));
    EXPECT_TRUE(log.has("Format not supported"));
    EXPECT_FALSE(b->InitMemory(&mSource, RectSize{4, 4}, PixelFormat(6)));
    EXPECT_FALSE(b->InitMemory(nullptr, RectSize{4, 4}, kPixelFormatARGB32));
    EXPECT_TRUE(log.has("Couldn't get graphics implementation"));

    mSource.refuseConfigure = true;
    {
        // The inner scope destroys this buffer before the release count is read.
        Tolvane::SmartPtr<GraphicsBuffer> c(new GraphicsBuffer);
        EXPECT_FALSE(c->InitMemory(&mSource, RectSize{4, 4}, kPixelFormatARGB32));
        EXPECT_TRUE(log.has("Couldn't configure buffer implementation"));
    }
    EXPECT_EQ(1, mSource.released);   // the creator's drop gives the object back
}

TEST_F(GraphicsBufferTest, UnknownCodeReadsAsTheDefaultFormat)
{
    auto b = memory(RectSize{2, 2}, kPixelFormatARGB32);
    mSource.last->mFormat = 0x2;   // a big-endian code on a little-endian platform
    LogCapture log;
    EXPECT_EQ(kPixelFormatARGB32, b->getPixelFormat());
    EXPECT_TRUE(log.has("Unknown pixel format: 2, using default kPixelFormatARGB32"));
}

TEST_F(GraphicsBufferTest, ClutPackingByGraphicsByteOrder)
{
    CLUT clut;
    // The four bytes of an entry differ, so any swap shows. The casts wrap at the end: entry 255
    // is {255, 0, 1, 2}.
    for (int i = 0; i < 256; ++i)
        clut[i] = Color{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), uint8_t(i + 3)};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        mSource.bigEndian = big;
        auto b = memory(RectSize{2, 2}, kPixelFormatCLUT8);
        ASSERT_TRUE(b->setCLUT(clut));
        const uint32_t word = mSource.last->mClut[5];   // entry {5, 6, 7, 8}
        // The first byte of the entry lands in the highest byte of the word for big-endian and in
        // the lowest for little-endian.
        EXPECT_EQ(big ? 0x05060708u : 0x08070605u, word);
        if (!big) {   // the words hold the entries' bytes in memory order
            // Comparing raw bytes like this relies on the test host being little-endian, where
            // 0x08070605 is stored as 5, 6, 7, 8.
            EXPECT_EQ(0, std::memcmp(mSource.last->mClut.data(), &clut, sizeof clut));
        }
        const CLUT& back = b->getCLUT();
        EXPECT_EQ(0, std::memcmp(&back, &clut, sizeof clut));
    }
}

TEST_F(GraphicsBufferTest, ClutWithoutTableOrRefused)
{
    auto b = memory(RectSize{2, 2}, kPixelFormatARGB32);
    LogCapture log;
    const CLUT& none = b->getCLUT();
    // 1024 is 256 entries of 4 bytes. Despite the wording of the log message, the table that comes
    // back must be all zero.
    EXPECT_EQ(std::vector<uint8_t>(1024, 0),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&none),
                                   reinterpret_cast<const uint8_t*>(&none) + 1024));
    EXPECT_TRUE(log.has("clut is not set, returning uninitialized mCLUT"));

    CLUT clut;
    std::memset(&clut, 9, sizeof clut);
    EXPECT_FALSE(b->setCLUT(clut));   // not a CLUT-8 object
    EXPECT_TRUE(log.has("Couldn't set CLUT"));
}

TEST_F(GraphicsBufferTest, LockMarksDirtyAndUnlockFlushes)
{
    auto b = memory(RectSize{3, 2}, kPixelFormatRGB24);
    EXPECT_TRUE(b->isDirty());   // new buffers count as drawn
    // Reset first, so that the flag seen after the lock can only come from the lock.
    b->setDirty(false);
    uint8_t* mem = nullptr;
    uint32_t pitch = 0;
    EXPECT_TRUE(b->lockBuffer(mem, pitch));
    EXPECT_EQ(mSource.last->getBuffer(), mem);
    // 3 pixels of 3 bytes each, with no padding.
    EXPECT_EQ(9u, pitch);
    EXPECT_TRUE(b->isDirty());
    b->unlockBuffer();
    EXPECT_EQ(1, mSource.last->flushes);
}

TEST_F(GraphicsBufferTest, ClearFillsThroughTheSharedBlitter)
{
    auto b = memory(RectSize{3, 2}, kPixelFormatARGB32);
    b->setDirty(false);
    EXPECT_TRUE(b->clear());
    const uint8_t* mem = static_cast<const uint8_t*>(mSource.last->getBuffer());
    // 3 x 2 pixels of 4 bytes make 24. They held 0xAB after configure, so the zeros prove that the
    // fill reached the memory.
    EXPECT_EQ(std::vector<uint8_t>(24, 0), std::vector<uint8_t>(mem, mem + 24));
    EXPECT_TRUE(b->isDirty());

    // With no shared blitter, clear() has to report failure.
    GraphicsBuffer::setSharedBlitter(nullptr);
    EXPECT_FALSE(b->clear());
}

TEST_F(GraphicsBufferTest, InitDisplayClearsAndUpdates)
{
    FakeGraphics* plane = new FakeGraphics(DirectCDI::kGraphicsOnscreen);
    // The plane is configured by the test, since InitDisplay() is given no size or format. This
    // also fills it with 0xAB, which makes the zero byte checked below meaningful.
    plane->configure(4, 4, 0x200000);
    Tolvane::SmartPtr<GraphicsBuffer> b(new GraphicsBuffer);
    EXPECT_TRUE(b->InitDisplay(&mSource, plane));
    EXPECT_EQ(0, static_cast<uint8_t*>(plane->getBuffer())[0]);

    LogCapture log;
    Tolvane::SmartPtr<GraphicsBuffer> c(new GraphicsBuffer);
    EXPECT_FALSE(c->InitDisplay(&mSource, nullptr));
    EXPECT_TRUE(log.has("Couldn't get display implementation"));
    FakeGraphics* stuck = new FakeGraphics(DirectCDI::kGraphicsOnscreen);
    stuck->configure(4, 4, 0x200000);
    stuck->refuseUpdate = true;
    Tolvane::SmartPtr<GraphicsBuffer> d(new GraphicsBuffer);
    EXPECT_FALSE(d->InitDisplay(&mSource, stuck));
    EXPECT_TRUE(log.has("Couldn't update buffer"));
}

TEST_F(GraphicsBufferTest, IFrameSurfaceIsTakenAndGivenBack)
{
    // Differs from 0x200000, the code that ARGB32 maps to on this little-endian source, so a
    // format imposed by InitIFrame() would be noticed.
    mSource.iframe.mFormat = 0x4000;
    {
        Tolvane::SmartPtr<GraphicsBuffer> b(new GraphicsBuffer);
        ASSERT_TRUE(b->InitIFrame(&mSource, RectSize{64, 32}));
        EXPECT_EQ("/dev/vaz/iframedecoder0", mSource.iframe.attachedTo);
        EXPECT_EQ(64u, mSource.iframe.getWidth());
        EXPECT_EQ(0x4000u, mSource.iframe.getFormat());   // keeps its own format
        EXPECT_FALSE(mSource.iframeFree);

        // None free: fails with nothing to give back.
        LogCapture log;
        Tolvane::SmartPtr<GraphicsBuffer> other(new GraphicsBuffer);
        EXPECT_FALSE(other->InitIFrame(&mSource, RectSize{64, 32}));
        EXPECT_TRUE(log.has("Couldn't get Graphics interface"));
        EXPECT_EQ(0, mSource.released);

        // An explicit release followed by the destructor must still return the surface just once,
        // which the count after the block checks.
        b->releaseIFrameGraphics();
        EXPECT_TRUE(mSource.iframeFree);
    }
    EXPECT_EQ(1, mSource.released);   // not again when the buffer goes

    // Attached once is attached for good; a refused configure gives it back.
    mSource.iframe.attachedTo.clear();
    mSource.iframe.refuseConfigure = true;
    LogCapture log;
    Tolvane::SmartPtr<GraphicsBuffer> b(new GraphicsBuffer);
    EXPECT_FALSE(b->InitIFrame(&mSource, RectSize{8, 8}));
    EXPECT_TRUE(log.has("Couldn't configure still iframe"));
    EXPECT_EQ("", mSource.iframe.attachedTo);
    EXPECT_TRUE(mSource.iframeFree);
}

TEST_F(GraphicsBufferTest, CopyWholeBufferNeedsEqualSizes)
{
    auto a = memory(RectSize{1280, 720}, kPixelFormatARGB32);
    // One row short, so only the height differs.
    auto b = memory(RectSize{1280, 719}, kPixelFormatARGB32);
    auto c = memory(RectSize{1280, 720}, kPixelFormatARGB32);
    LogCapture log;
    EXPECT_FALSE(GraphicsBuffer::copyGraphicsBuffer(a, b));
    EXPECT_TRUE(log.has("Source buffer size is not the same as the destination buffer"));
    EXPECT_FALSE(GraphicsBuffer::copyGraphicsBuffer(a, nullptr));
    // Both failures must be caught before the source is asked to copy.
    EXPECT_TRUE(mSource.copied.empty());

    c->setDirty(false);
    ASSERT_TRUE(GraphicsBuffer::copyGraphicsBuffer(a, c));
    ASSERT_EQ(1u, mSource.copied.size());
    EXPECT_EQ(1280u, mSource.copied[0].width);
    EXPECT_EQ(720u, mSource.copied[0].height);
    // Unlike a lock or a clear, a copy leaves the destination's dirty flag as it was.
    EXPECT_FALSE(c->isDirty());

    mSource.refuseCopy = true;
    EXPECT_FALSE(GraphicsBuffer::copyGraphicsBuffer(a, c));
    EXPECT_TRUE(log.has("Couldn't copy area to buffer"));
}

} // namespace
