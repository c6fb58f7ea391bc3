/*
 * Drives the DirectCDI surfaces, blender and graphics classes against simulated driver nodes, and
 * checks both what the calls return and what reached the node. The first fixture works on single
 * devices and buffers, the second on Presentation, which opens the devices and hands out graphics
 * objects. A test typically opens and configures an object, acts on it, then compares its getters
 * with the node's state from sim().model, the trace of driver calls and the log. The trace is
 * cleared just before the calls it is compared with, so a call added in between changes the
 * expected lines.
 */
#include "DisplayTest.h"

#include "directcdi/presentation/Blender.h"
#include "directcdi/presentation/Blitter.h"
#include "directcdi/presentation/IFrameGraphics.h"
#include "directcdi/presentation/OffscreenGraphics.h"
#include "directcdi/presentation/OnscreenGraphics.h"
#include "directcdi/presentation/Presentation.h"
#include "directcdi/presentation/Surface.h"

#include "cdi/cdi_blender.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/SurfaceNode.h"

#include <cerrno>

using namespace DirectCDI;
using cdisim::Op;

class PresentationDevicesTest : public DisplayTest {};

TEST_F(PresentationDevicesTest, SurfaceMapsWhatItCanReadOrWrite)
{
    // Surface 4 is never mapped, whatever it reports; surface 3 only while
    // it reports READ or WRITE.
    SurfaceCaps_cdi readable = cdisim::SurfaceNode::defaultCaps(3);
    sim().model<cdisim::SurfaceNode>("surface4")->setCaps(readable);
    struct Case { int index; uint32_t flags; bool mapped; };
    const Case cases[] = {
        {3, readable.flags, true},
        {3, SURFACE_CAP_OUTPUT | SURFACE_CAP_WRITE, true},
        {3, SURFACE_CAP_OUTPUT, false},
        {4, readable.flags, false},
    };
    // The flags are put on the node before a new Surface opens it, so each row is decided by its
    // own flags. The remaining caps stay those of surface 3's defaults, for surface 4 as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.flags));
        SurfaceCaps_cdi caps = readable;
        caps.flags = c.flags;
        sim().model<cdisim::SurfaceNode>("surface" + std::to_string(c.index))->setCaps(caps);
        Surface surface;
        ASSERT_TRUE(surface.open(c.index, O_RDWR));
        ASSERT_TRUE(surface.configure(16, 8, kGraphicsFormat0x200000));
        EXPECT_EQ(c.mapped, surface.getBuffer() != nullptr);
        // 16 by 8 pixels at 4 bytes each make 512 mapped bytes. Without a mapping configure()
        // still succeeds, but the size reads 0 and update() returns false and logs why.
        EXPECT_EQ(c.mapped ? 16u * 8 * 4 : 0u, surface.getMappedSize());
        EXPECT_EQ(c.mapped, surface.update());
        if (!c.mapped) {
            EXPECT_TRUE(logged(2, "Surface is not mapped"));
        }
    }
    // No row sets a colour table format, so the 0x4000 shown here is the one a surface starts
    // with.
    EXPECT_TRUE(logged(5, "Surface Config: width=16, height=8, format=00200000, clutfmt=00004000, pixfmt=00200000"));
}

TEST_F(PresentationDevicesTest, SurfacePixelsReachTheDriverAndReconfigureRemaps)
{
    Surface surface;
    ASSERT_TRUE(surface.open(1, O_RDWR));
    ASSERT_TRUE(surface.configure(4, 4, kGraphicsFormat0x200000));
    // The pitch is 4 pixels of 4 bytes, 16 in all, so pixel (3, 3) starts at 3 * 16 + 3 * 4 = 60
    // and is the last one in the buffer.
    setPixel(surface.getBuffer(), 16, 3, 3, 0xFF102030);
    ASSERT_TRUE(surface.update());
    std::vector<uint8_t> pixels = sim().model<cdisim::SurfaceNode>("surface1")->pixels();
    ASSERT_EQ(64u, pixels.size());
    // The low byte of 0xFF102030 comes last in the pixel, at 60 + 3. Checking the final byte also
    // shows that update() reached the end of the buffer.
    EXPECT_EQ(0x30, pixels[63]);

    sim().clearTrace();
    // 8 by 2 takes the same 64 bytes as 4 by 4, yet the surface must map again: the mapping
    // belongs to the old configuration, so it is dropped before the request and made anew after
    // it.
    ASSERT_TRUE(surface.configure(8, 2, kGraphicsFormat0x200000));
    const std::vector<std::string> expected = {
        "munmap /dev/vaz/surface1 64 = 0",
        "ioctl /dev/vaz/surface1 SURFACE_CONFIGURE('I' 2, write, 16) {format=0x200000, clutFormat=0x4000, width=8, height=2} = 0",
        "mmap /dev/vaz/surface1 64 read-write shared 0 = address",
    };
    EXPECT_EQ(expected, sim().traceLines());

    sim().failRequest("surface1", Op::Ioctl, SURFACE_CONFIGURE, EIO);
    EXPECT_FALSE(surface.configure(2, 2, kGraphicsFormat0x200000));
    EXPECT_TRUE(logged(3, "ioctl failed"));
    EXPECT_EQ(nullptr, surface.getBuffer());   // the old mapping is gone either way
    // Closing works with nothing mapped, and it clears the dimensions, so a closed surface does
    // not go on reporting its last size.
    EXPECT_TRUE(surface.close());
    EXPECT_EQ(0u, surface.getWidth());
}

TEST_F(PresentationDevicesTest, FormatSwitchesKeepThePitch)
{
    // The object is configured with from and then asked for to; message stays null where the
    // switch is allowed.
    struct Case { uint32_t from, to; bool ok; const char* message; };
    const Case cases[] = {
        {0x4000, 0x2, true, nullptr},
        {0x2, 0x4000, true, nullptr},
        {0x200000, 0x100000, true, nullptr},
        {0x4000, 0x200000, false, "New format does not have the same pitch as old format"},
        {0x1, 0x4000, false, "Unsupported format switch"},
        {0x4000, 0x200, false, "Unsupported format switch"},
    };
    std::vector<uint8_t> block(1 << 16);
    Tolvane::BestFitAllocator allocator(block.data(), block.size(), 128);
    Surface surface;
    ASSERT_TRUE(surface.open(1, O_RDWR));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ASSERT_TRUE(surface.configure(2, 2, c.from));
        // An on-screen surface and an off-screen buffer go through the same switch and must agree
        // on it. The buffer is new in each round, while the surface is the same one configured
        // again.
        OffscreenGraphics offscreen(&allocator, nullptr);
        ASSERT_TRUE(offscreen.configure(2, 2, c.from));
        EXPECT_EQ(c.ok, surface.setFormat(c.to));
        EXPECT_EQ(c.ok, offscreen.setFormat(c.to));
        // A refused switch has to leave the old format in place, since the pixels in the buffer
        // are still laid out for it.
        EXPECT_EQ(c.ok ? c.to : c.from, surface.getFormat());
        EXPECT_EQ(c.ok ? c.to : c.from, offscreen.getFormat());
        if (c.message) {
            EXPECT_TRUE(logged(2, c.message));
        }
    }
    // The colour table has a format of its own, with its own set of accepted values. A refused one
    // leaves the last accepted value, here 0x100000.
    EXPECT_TRUE(surface.setCLUTFormat(0x100000));
    EXPECT_FALSE(surface.setCLUTFormat(0x1));
    EXPECT_TRUE(logged(2, "Unsupported format"));
    EXPECT_EQ(0x100000u, surface.getCLUTFormat());
}

TEST_F(PresentationDevicesTest, OffscreenReconfigurationKeepsOrRenewsItsMemory)
{
    std::vector<uint8_t> block(1 << 20);
    Tolvane::BestFitAllocator allocator(block.data(), block.size(), 128);
    // Free space is taken before the first allocation and later checks are differences from it, so
    // whatever the allocator keeps of the block for itself does not enter the numbers.
    const size_t empty = allocator.getFreeSpace();
    OffscreenGraphics graphics(&allocator, nullptr);
    ASSERT_TRUE(graphics.configure(100, 100, kGraphicsFormat0x4000));
    void* first = graphics.getBuffer();
    // 40,000 / 128 is 312.5, which rounds up to 313 granules, or 40,064 bytes.
    EXPECT_EQ(empty - 40064, allocator.getFreeSpace());   // 40,000 bytes in 128-byte granules
    EXPECT_EQ(nullptr, graphics.getCLUT());

    ASSERT_TRUE(graphics.configure(100, 100, kGraphicsFormat0x200000));
    // Both formats need 40,000 bytes for this size, so the buffer is kept and its address does not
    // change.
    EXPECT_EQ(first, graphics.getBuffer());
    EXPECT_EQ(400u, graphics.getPitch());

    ASSERT_TRUE(graphics.configure(100, 100, kGraphicsFormatCLUT8));
    // One byte per pixel needs less, so the old buffer is given back and 79 granules of 128 are
    // taken. The 256 table entries do not fit in the 112 bytes left over, so the table does not
    // come from this allocator.
    EXPECT_EQ(empty - 10112, allocator.getFreeSpace());   // 10,000 bytes
    ASSERT_NE(nullptr, graphics.getCLUT());
    // A new colour table starts out as zeros, up to its last entry.
    EXPECT_EQ(0u, graphics.getCLUT()[255]);
    EXPECT_EQ(100u, graphics.getPitch());

    Tolvane::vector<unsigned int> entries;
    entries.push_back(0x11223344);
    // Entry 255 is the last, so a single entry just fits: 255 + 1 = 256. The second entry added
    // below makes it 257, which is refused.
    EXPECT_TRUE(graphics.setCLUT(255, entries));
    EXPECT_EQ(0x11223344u, graphics.getCLUT()[255]);
    entries.push_back(0);
    EXPECT_FALSE(graphics.setCLUT(255, entries));
    EXPECT_TRUE(logged(2, "Number of entries is too large to add [(255 + 2) > 256]"));
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a plain comparison with 256 and write
    // far outside the table.
    EXPECT_FALSE(graphics.setCLUT(0xFFFFFFFFu, entries));   // no wrap-around past 256

    // This asks for 64 MiB from a block of 1 MiB. The free space checked below shows that the
    // earlier buffer has been given back too, so a failed configure() leaves the object holding no
    // memory.
    EXPECT_FALSE(graphics.configure(4096, 4096, kGraphicsFormat0x4000));   // more than the block
    EXPECT_TRUE(logged(2, "Couldn't allocate memory"));
    EXPECT_EQ(empty, allocator.getFreeSpace());
}

TEST_F(PresentationDevicesTest, OnscreenColourTableGoesToTheSurface)
{
    Surface surface;
    ASSERT_TRUE(surface.open(3, O_RDWR));
    OnscreenGraphics graphics(&surface);
    ASSERT_TRUE(graphics.configure(8, 8, kGraphicsFormat0x200000));
    Tolvane::vector<unsigned int> entries;
    entries.push_back(0xAABBCCDD);
    entries.push_back(0x01020304);
    // A colour table is taken only while the pixel format uses one. With this format the entries
    // are refused and getCLUT() stays null.
    EXPECT_FALSE(graphics.setCLUT(0, entries));
    EXPECT_TRUE(logged(2, "Pixel format of buffer is not of type CLUT"));
    EXPECT_EQ(nullptr, graphics.getCLUT());

    ASSERT_TRUE(graphics.configure(8, 8, kGraphicsFormatCLUT8));
    EXPECT_EQ(8u, graphics.getPitch());
    // 254 + 2 = 256 fits exactly, so the second entry lands at 255. It must show up both in the
    // table that getCLUT() returns and in the one the driver node holds.
    EXPECT_TRUE(graphics.setCLUT(254, entries));
    EXPECT_EQ(0x01020304u, graphics.getCLUT()[255]);
    EXPECT_EQ(0x01020304u, sim().model<cdisim::SurfaceNode>("surface3")->clut()[255]);
    EXPECT_FALSE(graphics.setCLUT(255, entries));
    EXPECT_TRUE(logged(2, "Number of entries is too large to add"));

    // Graphics without a surface must refuse work and report zero or null, not reach through the
    // missing pointer.
    OnscreenGraphics without(nullptr);
    EXPECT_FALSE(without.configure(8, 8, kGraphicsFormat0x4000));
    EXPECT_EQ(0u, without.getWidth());
    EXPECT_EQ(nullptr, without.getBuffer());
}

TEST_F(PresentationDevicesTest, BlenderZListFillsUpToItsMaximum)
{
    Blender blender;
    ASSERT_TRUE(blender.open(1, O_RDWR));
    Tolvane::vector<unsigned char> list;
    // Before initialize() the call succeeds with an empty list; failure is not how an unset list
    // is reported.
    ASSERT_TRUE(blender.getZList(list));
    EXPECT_TRUE(list.empty());

    sim().clearTrace();
    ASSERT_TRUE(blender.initialize());
    // The caps come first because the maximum they carry, 4 here, sets the length of the list that
    // getZList() returns afterwards.
    EXPECT_EQ((std::vector<std::string>{
                  "ioctl /dev/vaz/blender1 BLENDER_GET_CAPS('I' 64, read, 20) = 0 -> {maxZListEntries=4}",
                  "ioctl /dev/vaz/blender1 BLENDER_SET_CANVAS('I' 66, write, 8) {width=720, height=480} = 0",
                  "ioctl /dev/vaz/blender1 BLENDER_SET_ZLIST('I' 68, write, 1) = 0",
                  "ioctl /dev/vaz/blender1 BLENDER_SET_BACKGROUND('I' 67, write, 8) {format=0x2, colour=0x0} = 0",
              }),
              sim().traceLines());
    ASSERT_TRUE(blender.getZList(list));
    // The list has as many entries as the maximum allows; 255 fills those after the first.
    EXPECT_EQ((std::vector<unsigned char>{1, 255, 255, 255}), std::vector<unsigned char>(list.begin(), list.end()));

    auto* node = sim().model<cdisim::BlenderNode>("blender1");
    Tolvane::vector<unsigned char> full;
    for (unsigned char id : {3, 1, 0, 2})
        full.push_back(id);
    ASSERT_TRUE(blender.setZList(full));
    EXPECT_EQ((std::vector<uint8_t>{3, 1, 0, 2}), node->zlist());

    // A fifth entry exceeds the maximum of 4. The list is refused before a request is made, so the
    // trace stays empty and the four entries set above stay in force.
    full.push_back(255);
    sim().clearTrace();
    EXPECT_FALSE(blender.setZList(full));
    EXPECT_TRUE(logged(2, "ZList is too large"));
    EXPECT_TRUE(sim().traceLines().empty());
    ASSERT_TRUE(blender.getZList(list));
    EXPECT_EQ(4u, list.size());
    EXPECT_EQ(3, list[0]);
}

TEST_F(PresentationDevicesTest, ThreeDimensionalModesOutsideTheirRangeSendNothing)
{
    Blender blender;
    ASSERT_TRUE(blender.open(1, O_RDWR));
    sim().clearTrace();
    // The values sit on either side of the limits: video mode refuses 0 and 65 but takes 64,
    // graphic mode refuses 5 but takes 4. The range is checked before the driver is called, hence
    // the empty trace.
    EXPECT_FALSE(blender.set3DVideoMode(0));
    EXPECT_FALSE(blender.set3DVideoMode(65));
    EXPECT_FALSE(blender.set3DGraphicMode(5));
    EXPECT_TRUE(sim().traceLines().empty());
    EXPECT_TRUE(blender.set3DVideoMode(64));
    EXPECT_TRUE(blender.set3DGraphicMode(4));
    auto* node = sim().model<cdisim::BlenderNode>("blender1");
    EXPECT_EQ(64u, node->videoMode3D());
    EXPECT_EQ(4u, node->graphicMode3D());
    EXPECT_TRUE(blender.waitVSync(0));
    EXPECT_EQ(1u, node->vsyncs());
}

TEST_F(PresentationDevicesTest, VideoSurfaceTakesWindowsBlankingAndItsDecoder)
{
    Surface video;
    ASSERT_TRUE(video.open(0, O_RDWR));
    SurfaceWindows_cdi windows{{1, 0, 0, 32767, 32767}, {1, 16384, 0, 16383, 16383}};
    ASSERT_TRUE(video.setWindows(windows));
    // The second window is the destination, and its x of 16384 has to arrive at the node
    // unchanged.
    EXPECT_EQ(16384u, sim().model<cdisim::SurfaceNode>("surface0")->windows().destination.x);
    ASSERT_TRUE(video.blankVideo(true));
    EXPECT_TRUE(sim().model<cdisim::SurfaceNode>("surface0")->videoBlanked());
    windows.source.width = 40000;   // the driver refuses what is past the picture
    EXPECT_FALSE(video.setWindows(windows));
    EXPECT_TRUE(logged(3, "ioctl failed"));

    Surface still;
    ASSERT_TRUE(still.open(5, O_RDWR));
    IFrameGraphics graphics(&still);
    EXPECT_FALSE(graphics.isDecoderAttached());
    ASSERT_TRUE(graphics.attachDecoder("/dev/vaz/iframedecoder0"));
    EXPECT_TRUE(graphics.isDecoderAttached());
    EXPECT_EQ("/dev/vaz/iframedecoder0", sim().model<cdisim::SurfaceNode>("surface5")->decoder());
    ASSERT_TRUE(graphics.configure(64, 32, 0x800));
    EXPECT_EQ(0x800u, graphics.getFormat());
    EXPECT_EQ(64u, graphics.getWidth());
    // Configuring succeeds although this surface gives the processor no buffer, so getBuffer() is
    // null and update() returns false.
    EXPECT_EQ(nullptr, graphics.getBuffer());
    EXPECT_FALSE(graphics.update());
}

class PresentationManagerTest : public DisplayTest {};

TEST_F(PresentationManagerTest, GraphicsSourceCopiesAtOnce)
{
    Presentation presentation(nullptr);
    ASSERT_TRUE(presentation.open());
    // The caller owns these objects. They are declared after presentation, so they are destroyed
    // before it.
    std::unique_ptr<Graphics> one(presentation.getOnscreenGraphics(kSurface1));
    std::unique_ptr<Graphics> three(presentation.getOnscreenGraphics(kSurface3));
    ASSERT_TRUE(one->configure(8, 8, kGraphicsFormat0x200000));
    ASSERT_TRUE(three->configure(8, 8, kGraphicsFormat0x200000));
    setPixel(one->getBuffer(), one->getPitch(), 1, 1, 0xFF445566);
    presentation.getBlitter()->enableQueue();   // a batch being filled does not hold the copy back
    // The area starts at (1, 1), where the pixel was set, so that pixel must land at the target
    // position (5, 6). It is read back directly, with no flush in between.
    ASSERT_TRUE(presentation.copyArea(one.get(), Rectangle{1, 1, 2, 2}, three.get(), 5, 6));
    EXPECT_EQ(0xFF445566u, pixelAt(three->getBuffer(), three->getPitch(), 5, 6));
    EXPECT_EQ(0u, presentation.getBlitter()->getQueueSize());
    EXPECT_FALSE(presentation.isBigEndianPlatform());
}

TEST_F(PresentationManagerTest, IFrameSurfacesAreHandedOutOnceEach)
{
    Presentation presentation(nullptr);
    ASSERT_TRUE(presentation.open());
    EXPECT_EQ(3u, presentation.getIFrameCount());
    Graphics* taken[3];
    // The loop variable is a reference to the array slot, so each round fills one entry of taken.
    // After three rounds the supply is used up and the next request gets null.
    for (Graphics*& g : taken) {
        g = presentation.getIFrameGraphics();
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(kGraphicsIFrame, g->getType());
    }
    EXPECT_EQ(nullptr, presentation.getIFrameGraphics());
    EXPECT_TRUE(presentation.releaseGraphics(taken[1]));
    // All three were out, so the one just released is the only one free and the same pointer must
    // come back.
    EXPECT_EQ(taken[1], presentation.getIFrameGraphics());

    EXPECT_TRUE(presentation.releaseGraphics(taken[0]));
    // A second release must be noticed: the object is already free, and accepting it again could
    // let two callers end up with one surface.
    EXPECT_FALSE(presentation.releaseGraphics(taken[0]));
    EXPECT_TRUE(logged(1, "Tried to release a IFrame graphics that was not in use."));
    EXPECT_FALSE(presentation.releaseGraphics(nullptr));
    EXPECT_TRUE(logged(2, "Tried to release graphics interface with a NULL pointer"));
    // This object has the right class but was never handed out by presentation, and it lives on
    // the stack. It has to be recognised by its address and refused, not taken back or deleted.
    Surface stray;
    IFrameGraphics foreign(&stray);
    EXPECT_FALSE(presentation.releaseGraphics(&foreign));
    EXPECT_TRUE(logged(1, "Tried to release an invalid graphics pointer"));

    // On-screen and off-screen objects are new each time and deleted on release.
    Graphics* onscreen = presentation.getOnscreenGraphics(kSurface3);
    ASSERT_NE(nullptr, onscreen);
    EXPECT_TRUE(presentation.releaseGraphics(onscreen));
    EXPECT_EQ(nullptr, presentation.getOnscreenGraphics(kSurface2));   // no double buffering here
    EXPECT_EQ(nullptr, presentation.getOnscreenGraphics(static_cast<Surfaces>(7)));
}

TEST_F(PresentationManagerTest, ModelWithoutSdBlenderNeverOpensIt)
{
    // The model has to be set before Presentation is built, because support for the blender is
    // asked for even before open().
    setPlatform("\"getModel\": \"Q610\"");
    Presentation presentation(nullptr);
    EXPECT_FALSE(presentation.isBlenderSupported(kBlender0));
    EXPECT_EQ(nullptr, presentation.getBlender(kBlender0));
    ASSERT_TRUE(presentation.open());
    // Leaving the blender out of getBlender() is not enough; the trace shows that its device was
    // not opened either.
    for (const std::string& line : traced("open"))
        EXPECT_EQ(std::string::npos, line.find("blender0")) << line;
    EXPECT_NE(nullptr, presentation.getBlender(kBlender1));
    EXPECT_EQ(nullptr, presentation.getBlender(static_cast<Blenders>(2)));
    EXPECT_TRUE(logged(2, "Unknown blender id"));
}

TEST_F(PresentationManagerTest, MissingDeviceUndoesTheOpen)
{
    sim().setNodePresent("blitter", false);
    Presentation presentation(nullptr);
    EXPECT_FALSE(presentation.open());
    EXPECT_TRUE(logged(1, "Couldn't open Presentation"));
    EXPECT_EQ(nullptr, presentation.getBlitter());
    EXPECT_EQ(nullptr, presentation.getBlender(kBlender1));
    // A failed open() must give back what it had already opened, so the count is checked for every
    // node of the simulation, not just for the missing one.
    for (const std::string& node : sim().nodes())
        EXPECT_EQ(0, sim().openCount(node)) << node;
}
