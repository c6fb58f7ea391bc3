// The display path on the simulated blenders: which blender serves which
// output, canvases and their limits, z-lists between Start and Stop, and
// the video window.

#include "SimulatedDisplay.h"

#include "server/hal/hal_blender.h"

#include "cdi/cdi_surface.h"
#include "cdisim/SurfaceNode.h"

#include <gtest/gtest.h>

#include <vector>

using namespace selftest_test;

namespace {

// Takes the blender HAL through set-up, canvas changes, Start and Stop, and reads the results back
// from the simulated blender and surface nodes. A configured decoder has to be there before
// HAL_BLENDER_Init, and canvases and video windows can change only while the blenders are stopped.
// Start fills each blender's z-list and Stop empties it. The fixture ends the HAL before the
// simulated display beneath it is taken down.
class VideoComposition : public SimulatedDisplay
{
protected:
    void TearDown() override
    {
        HAL_BLENDER_Term();
        SimulatedDisplay::TearDown();
    }

    static std::vector<uint8_t> zlist(unsigned index)
    {
        return blender(index)->zlist();
    }
};

// Marks an empty place in a z-list.
constexpr uint8_t kNone = 255;

} // namespace

TEST_F(VideoComposition, BlendersTakeTheirOutputsAndTheSurfacesTheirPlaces)
{
    decoderReady();
    ASSERT_EQ(0u, HAL_BLENDER_Init());
    // A repeated Init is accepted and returns 0.
    EXPECT_EQ(0u, HAL_BLENDER_Init());
    // Both canvases start at 720 x 480; blender 1 is wide enough for HD.
    EXPECT_EQ(720u, blender(0)->canvas().width);
    EXPECT_EQ(480u, blender(1)->canvas().height);
    u16 width = 0, height = 0;
    ASSERT_EQ(0u, HAL_BLENDER_GetHDCanvas(&width, &height));
    EXPECT_EQ(720u, width);
    const auto windows = sim().model<cdisim::SurfaceNode>("surface0")->windows();
    // Windows are relative, not in pixels: 32767 is the full width, whatever the canvas measures.
    EXPECT_EQ(32767u, windows.destination.width);
    EXPECT_EQ(sim().model<cdisim::SurfaceNode>("surface0")->decoder(), CDI_NODE_ROOT "/videodecoder0");

    ASSERT_EQ(0u, HAL_BLENDER_Start());
    // Place 0 holds the video surface in both lists; the second entry differs from blender to
    // blender.
    EXPECT_EQ((std::vector<uint8_t>{0, 3, kNone, kNone}), zlist(0));
    EXPECT_EQ((std::vector<uint8_t>{0, 2, kNone, kNone}), zlist(1));
    // Started: neither a second start nor a canvas change.
    EXPECT_EQ(0x0Au, HAL_BLENDER_Start());
    EXPECT_EQ(0x0Au, HAL_BLENDER_SetSDStandard(HAL_BLENDER_SD_PAL_N));
    EXPECT_EQ(0x0Au, HAL_BLENDER_SetVideoWindowConfig(0, 2));

    ASSERT_EQ(0u, HAL_BLENDER_Stop());
    EXPECT_EQ((std::vector<uint8_t>{kNone, kNone, kNone, kNone}), zlist(0));
    struct Standard { u32 standard, height; };
    // PAL_N comes first, so that the 480 lines after it are a real change and not the starting
    // value.
    for (const Standard& s : {Standard{HAL_BLENDER_SD_PAL_N, 576}, Standard{HAL_BLENDER_SD_NTSC_M, 480},
                              Standard{HAL_BLENDER_SD_PAL_M, 480}}) {
        ASSERT_EQ(0u, HAL_BLENDER_SetSDStandard(s.standard));
        EXPECT_EQ(720u, blender(0)->canvas().width);
        EXPECT_EQ(s.height, blender(0)->canvas().height);
    }
    EXPECT_EQ(1u, HAL_BLENDER_SetSDStandard(3));

    // HD canvases follow the format, cut to what the blender takes.
    ASSERT_EQ(0u, HAL_BLENDER_SetHDResolution(13));
    EXPECT_EQ(1920u, blender(1)->canvas().width);
    EXPECT_EQ(720u, blender(0)->canvas().width);   // the SD blender stays
    blender(1)->setMaxCanvas(1920, 1080);
    // The HAL is set up afresh after the limit changes, so the new limit applies from its start.
    HAL_BLENDER_Term();
    ASSERT_EQ(0u, HAL_BLENDER_Init());
    // An HD format over the limit is cut to 1920 x 1080 and succeeds, whereas an SD canvas over
    // the limit is refused.
    ASSERT_EQ(0u, HAL_BLENDER_SetHDResolution(22));
    ASSERT_EQ(0u, HAL_BLENDER_GetHDCanvas(&width, &height));
    EXPECT_EQ(1920u, width);
    EXPECT_EQ(1080u, height);
    EXPECT_EQ(1u, HAL_BLENDER_SetHDResolution(25));
}

TEST_F(VideoComposition, OneSdWideBlenderServesSdAlone)
{
    ASSERT_TRUE(sim().setNodePresent("blender1", false));
    decoderReady();
    ASSERT_EQ(0u, HAL_BLENDER_Init());
    // Without a blender for HD the call still returns 0, and the SD canvas must stay as it was.
    EXPECT_EQ(0u, HAL_BLENDER_SetHDResolution(19));
    EXPECT_EQ(720u, blender(0)->canvas().width);
    EXPECT_EQ(480u, blender(0)->canvas().height);
    ASSERT_EQ(0u, HAL_BLENDER_Start());
    EXPECT_EQ((std::vector<uint8_t>{0, 3, kNone, kNone}), zlist(0));
}

TEST_F(VideoComposition, CanvasOverTheBlendersLimitIsRefused)
{
    // 480 lines are enough for the starting canvas but not for the 576 of PAL_N, so Init passes
    // and only the change fails.
    blender(0)->setMaxCanvas(720, 480);
    decoderReady();
    ASSERT_EQ(0u, HAL_BLENDER_Init());
    EXPECT_EQ(1u, HAL_BLENDER_SetSDStandard(HAL_BLENDER_SD_PAL_N));
    EXPECT_EQ(480u, blender(0)->canvas().height);
}

TEST_F(VideoComposition, VideoWindowsAndAHiddenSurface)
{
    decoderReady();
    ASSERT_EQ(0u, HAL_BLENDER_Init());
    EXPECT_EQ(8u, HAL_BLENDER_SetVideoWindowConfig(1, 1));   // no second video surface
    EXPECT_EQ(8u, HAL_BLENDER_SetVideoWindowConfig(2, 1));
    EXPECT_EQ(1u, HAL_BLENDER_SetVideoWindowConfig(0, 8));
    ASSERT_EQ(0u, HAL_BLENDER_SetVideoWindowConfig(0, 5));
    auto windows = sim().model<cdisim::SurfaceNode>("surface0")->windows();
    // Five eighths of 32767 is 20479 and a fifth is 6553, both rounded down. The source stays
    // whole, so the picture is scaled and not cropped.
    EXPECT_EQ(20479u, windows.destination.x);
    EXPECT_EQ(6553u, windows.destination.height);
    EXPECT_EQ(32767u, windows.source.width);

    // Not shown: full size, but out of the z-lists.
    ASSERT_EQ(0u, HAL_BLENDER_SetVideoWindowConfig(0, 0));
    windows = sim().model<cdisim::SurfaceNode>("surface0")->windows();
    EXPECT_EQ(32767u, windows.destination.width);
    ASSERT_EQ(0u, HAL_BLENDER_Start());
    // The hidden surface leaves its place empty; surface 2 does not move up.
    EXPECT_EQ((std::vector<uint8_t>{kNone, 2, kNone, kNone}), zlist(1));
}

TEST_F(VideoComposition, WithoutAConfiguredDecoderNothingIsSetUp)
{
    EXPECT_EQ(0x0Au, HAL_BLENDER_Init());
    EXPECT_EQ(0x0Au, HAL_BLENDER_Start());
    // The refusal comes before any node is opened, so there is nothing to close again.
    EXPECT_EQ(0, sim().openCount("blender0"));
    EXPECT_EQ(0, sim().openCount("surface0"));
}
