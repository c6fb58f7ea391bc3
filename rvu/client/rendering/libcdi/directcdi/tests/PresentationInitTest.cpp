// The presentation manager set up inside the CDI manager, as the rendering
// service does it: contiguous memory for off-screen buffers, the planes and
// blenders, the I-frame surfaces and the audio paths to the back end.

#include "DisplayTest.h"

#include "directcdi/CDIManager.h"
#include "directcdi/Peripherals.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/presentation/Blender.h"
#include "directcdi/presentation/Blitter.h"
#include "directcdi/presentation/Presentation.h"
#include "directcdi/presentation/Surface.h"

#include "cdi/cdi_contigmem.h"
#include "cdisim/AvOutputNodes.h"
#include "cdisim/SurfaceNode.h"

#include <cerrno>

using namespace DirectCDI;

// Keeps one CDI manager per test and opens only the parts the presentation needs, not the whole
// set through CDIManager::open. Tests get the presentation opened but not initialised, so they can
// change capabilities or plant faults between the two steps.
class PresentationSetUpTest : public DisplayTest
{
protected:
    // The presentation with the devices it reaches into: the decode
    // manager's audio decoder, the peripherals' contiguous memory and the
    // back end's audio outputs.
    Presentation* openPresentation()
    {
        // Replaces any manager still held, so a test that calls this in a loop should first shut
        // down the back end and drop the old manager itself.
        mCdi.reset(new CDIManager());
        EXPECT_TRUE(mCdi->getDecode()->open());
        EXPECT_TRUE(mCdi->getPeripherals()->open());
        EXPECT_TRUE(mCdi->getBackend()->open());
        Presentation* presentation = mCdi->getPresentation();
        EXPECT_TRUE(presentation->open());
        return presentation;
    }

    void TearDown() override
    {
        // The back end is shut down while the manager still owns it, and the manager is destroyed
        // before the base fixture is torn down. The check covers a test that holds no manager at
        // its end.
        if (mCdi)
            mCdi->getBackend()->shutdown();
        mCdi.reset();
        DisplayTest::TearDown();
    }

    // Pixel (x, y) of the picture blender 1 shows, read from its PNG, as 0xRRGGBB.
    uint32_t shown(uint32_t x, uint32_t y)
    {
        const std::string file = root() + "/blender1.png";
        std::string out;
        EXPECT_TRUE(sim().runCommand("blenderdump 1 " + file, out)) << out;
        PngImage png;
        std::string why;
        EXPECT_TRUE(readPng(file, png, why)) << why;
        // An EXPECT does not stop the function, so a missing or small picture has to be caught
        // before pixels are read. The value returned lies above 0xFFFFFF and so cannot equal a
        // real colour.
        if (png.pixels.empty() || x >= png.width || y >= png.height)
            return 0xDEADBEEF;
        const uint8_t* p = png.at(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

    std::unique_ptr<CDIManager> mCdi;
};

// A single initialize call has to leave all of this in place; the test makes no set-up request of
// its own in between.
TEST_F(PresentationSetUpTest, InitialiseSetsUpPlanesBlendersIFramesAndAudio)
{
    Presentation* presentation = openPresentation();
    ASSERT_TRUE(presentation->initialize());
    ASSERT_NE(nullptr, presentation->getAllocator());
    // 0x5A00000 bytes is 90 MiB, all of it still free because initialize only creates the
    // allocator and takes no buffer from it.
    EXPECT_EQ(0x5A00000u, presentation->getAllocator()->getFreeSpace());
    for (const char* node : {"surface1", "surface3"}) {
        const SurfaceConfiguration_cdi config = sim().model<cdisim::SurfaceNode>(node)->configuration();
        EXPECT_EQ(720u, config.width) << node;
        EXPECT_EQ(480u, config.height) << node;
        EXPECT_EQ(0x200000u, config.format) << node;   // little-endian graphics memory
    }
    Graphics* still = presentation->getIFrameGraphics();
    ASSERT_NE(nullptr, still);
    EXPECT_EQ(0x800u, still->getFormat());
    EXPECT_TRUE(presentation->releaseGraphics(still));

    // Initialize also joins the audio paths: the output takes mixer 0 as its source, and the
    // S/PDIF formatter is attached to both decoder 0 and mixer 0, set to PCM and unmuted.
    EXPECT_EQ("/dev/vaz/audiomixer0", sim().model<cdisim::AudioOutputNode>("avoutput0/audiooutput0")->source());
    auto* spdif = sim().model<cdisim::SpdifNode>("digitaloutput0/spdifformatter0");
    EXPECT_EQ(0, spdif->attachment().decoder);   // audio decoder 0
    EXPECT_EQ(0, spdif->attachment().mixer);
    EXPECT_EQ(SPDIF_FORMAT_PCM, spdif->mode().format);
    EXPECT_EQ(1, spdif->mode().option);
    EXPECT_FALSE(spdif->muted());

    // Off-screen buffers live in that memory, where the blitter reaches them.
    Graphics* buffer = presentation->getOffscreenGraphics();
    ASSERT_TRUE(buffer->configure(64, 64, kGraphicsFormat0x200000));
    // 64 x 64 pixels at 4 bytes each take 16384 bytes, which releaseGraphics gives back below.
    EXPECT_EQ(0x5A00000u - 16384, presentation->getAllocator()->getFreeSpace());
    ASSERT_TRUE(presentation->getBlitter()->fillArea(buffer, Rectangle{8, 8, 8, 8}, 0xFF123456, false));
    // The rectangle starts at 8 and is 8 wide and high, so it covers 8 to 15: (15, 15) is the last
    // pixel filled and (16, 16) lies just outside, still zero.
    EXPECT_EQ(0xFF123456u, pixelAt(buffer->getBuffer(), buffer->getPitch(), 15, 15));
    EXPECT_EQ(0u, pixelAt(buffer->getBuffer(), buffer->getPitch(), 16, 16));
    EXPECT_TRUE(buffer->flush());
    EXPECT_TRUE(presentation->releaseGraphics(buffer));
    EXPECT_EQ(0x5A00000u, presentation->getAllocator()->getFreeSpace());
}

// Fills two planes with different colours and then changes only the blender's list, so a
// difference in the picture can come only from the list.
TEST_F(PresentationSetUpTest, FillShowsInTheBlendersPictureAsTheZListSays)
{
    Presentation* presentation = openPresentation();
    ASSERT_TRUE(presentation->initialize());
    Blitter* blitter = presentation->getBlitter();
    Blender* hd = presentation->getBlender(kBlender1);
    // On-screen graphics belong to the caller, unlike the off-screen ones handed back with
    // releaseGraphics. As locals they are gone before TearDown destroys the manager.
    std::unique_ptr<Graphics> plane(presentation->getOnscreenGraphics(kSurface1));
    std::unique_ptr<Graphics> sd(presentation->getOnscreenGraphics(kSurface3));

    // The HD blender shows surface 1 from the start, over a black background.
    EXPECT_EQ(0x000000u, shown(150, 100));
    // Covers x from 100 to 299 and y from 60 to 179, which is why (299, 179) is green and (300,
    // 100) is background.
    ASSERT_TRUE(blitter->fillArea(plane.get(), Rectangle{100, 60, 200, 120}, 0xFF00FF00, false));
    EXPECT_EQ(0x00FF00u, shown(150, 100));
    EXPECT_EQ(0x00FF00u, shown(299, 179));
    EXPECT_EQ(0x000000u, shown(300, 100));
    EXPECT_EQ(0x000000u, shown(10, 10));

    ASSERT_TRUE(blitter->fillArea(sd.get(), Rectangle{0, 0, 720, 480}, 0xFFFF0000, false));
    EXPECT_EQ(0x000000u, shown(10, 10)) << "surface 3 is not in the list yet";

    // The first id in a list is the topmost surface. The inside pixel (150, 100) lies in both
    // fills, the outside pixel (10, 10) only in the red one.
    struct Case { std::vector<unsigned char> zlist; uint32_t inside, outside; };
    const Case cases[] = {
        {{3, 1}, 0xFF0000, 0xFF0000},   // opaque red on top hides the green
        {{1, 3}, 0x00FF00, 0xFF0000},   // green on top, red around it
        {{}, 0x000000, 0x000000},       // the background alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.zlist));
        Tolvane::vector<unsigned char> list;
        for (unsigned char id : c.zlist)
            list.push_back(id);
        hd->lockZlist();
        ASSERT_TRUE(hd->setZList(list));
        hd->unlockZlist();
        EXPECT_EQ(c.inside, shown(150, 100));
        EXPECT_EQ(c.outside, shown(10, 10));
    }
}

// Surfaces 4 to 6 are left with a format the presentation cannot pick. Losing I-frame graphics is
// not fatal: initialize still succeeds, and callers must expect null from getIFrameGraphics.
TEST_F(PresentationSetUpTest, IFrameSurfacesWithoutAFormatAreNotHandedOut)
{
    // The caps have to change before initialize, which chooses the format.
    for (int index = 4; index <= 6; ++index) {
        SurfaceCaps_cdi caps = cdisim::SurfaceNode::defaultCaps(index);
        caps.formats = 0x4000;
        sim().model<cdisim::SurfaceNode>("surface" + std::to_string(index))->setCaps(caps);
    }
    Presentation* presentation = openPresentation();
    ASSERT_TRUE(presentation->initialize());
    EXPECT_TRUE(logged(1, "Couldn't pick a pixel format for the iframe surface.  Iframe decoding unavailable "
                          "[0x00004000]. IFrame decoding unavailable."));
    EXPECT_EQ(nullptr, presentation->getIFrameGraphics());
}

// The allocatorKept column shows how far initialize got. A failure in contiguous memory, a surface
// or a blender leaves no allocator, while attaching to the back end comes later, and a failure
// there keeps it.
TEST_F(PresentationSetUpTest, FailuresOfTheSetUpSteps)
{
    struct Case { const char* node; uint32_t request; const char* message; bool allocatorKept; };
    const Case cases[] = {
        {"contiguousmemory0", CONTIG_MEM_ALLOCATE, "Unable to configure contig mem", false},
        {"surface3", SURFACE_CONFIGURE, "Couldn't initialize Presentation", false},
        {"blender0", BLENDER_GET_CAPS, "Couldn't initialize Presentation", false},
        {"avoutput0/audiooutput0", AUDIO_OUTPUT_ATTACH, "Couldn't attach Presentation to Backend", true},
        {"digitaloutput0/spdifformatter0", SPDIF_MUTE, "Couldn't attach Presentation to Backend", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        Presentation* presentation = openPresentation();
        // Planted after the opens, so the fault can only hit a request made by initialize.
        sim().failRequest(c.node, cdisim::Op::Ioctl, c.request, EIO);
        EXPECT_FALSE(presentation->initialize());
        EXPECT_TRUE(logged(1, c.message));
        EXPECT_EQ(c.allocatorKept, presentation->getAllocator() != nullptr);
        // Faults are cleared before the shutdown so that none is left to disturb it or the next
        // row. The manager is then dropped by hand, as TearDown sees only the last one.
        sim().clearFaults();
        mCdi->getBackend()->shutdown();
        mCdi.reset();
    }
    // A blender 1 that fails does not stop the set-up.
    Presentation* presentation = openPresentation();
    // The same request that is fatal on blender 0 in the table above is tolerated on blender 1.
    sim().failRequest("blender1", cdisim::Op::Ioctl, BLENDER_GET_CAPS, EIO);
    EXPECT_TRUE(presentation->initialize());
}
