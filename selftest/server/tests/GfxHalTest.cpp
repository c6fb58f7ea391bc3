// The graphics HAL on the simulated surfaces and blitter: drawing into the
// buffer, what it refuses, screen copies, BMP files, and the update that
// shows the buffer on both outputs.

#include "SimulatedDisplay.h"

#include "server/hal/hal_gfx.h"

#include "library/osal_file.h"
#include "library/osal_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace selftest_test;

namespace {

// The size of the surface; fills, limits and file sizes below follow from it.
constexpr uint32_t kWidth = 720, kHeight = 480;
// Surface pixels carry alpha in the top byte, so opaque black is not 0.
constexpr uint32_t kBlack = 0xFF000000u, kDarkBlue = 0xFF122883u, kRed = 0xFF700000u;

// Looks straight into the memory of the surface the HAL draws on, so drawing can be checked
// without showing it.
class GfxHal : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        // Colour 12 is the dark blue background.
        ASSERT_EQ(0u, HAL_GFX_Init(12, 0));
        void* address = nullptr;
        ASSERT_EQ(0u, CDI_GetMapAddress(CDI_DEVICE_SURFACE, 1, &address));
        // Points into the mapped surface and is not owned. After a HAL tear-down and set-up it has
        // to be fetched again, as the mirror test does.
        mPixels = static_cast<uint32_t*>(address);
    }

    void TearDown() override
    {
        HAL_GFX_Term(0);
        SimulatedDisplay::TearDown();
    }

    // Rows follow each other without padding: (719, 479) is word 479 * 720 + 719 = 345599, the
    // last one. Coordinates are not checked.
    uint32_t at(uint32_t x, uint32_t y) const { return mPixels[y * kWidth + x]; }
    std::vector<uint32_t> copy() const { return std::vector<uint32_t>(mPixels, mPixels + kWidth * kHeight); }

    // The rows (from, to] of column x that are not the colour.
    uint32_t rowsOf(uint32_t x, uint32_t colour) const
    {
        uint32_t rows = 0;
        // Adds one for each of the 480 rows whose pixel in column x equals the colour; callers
        // subtract the result from 480 to count the others.
        for (uint32_t y = 0; y < kHeight; ++y)
            rows += at(x, y) == colour;
        return rows;
    }

    uint32_t* mPixels = nullptr;
};

} // namespace

TEST_F(GfxHal, SetUpShowsTheBackgroundOnBothOutputs)
{
    EXPECT_EQ(kDarkBlue, at(0, 0));
    EXPECT_EQ(kDarkBlue, at(kWidth - 1, kHeight - 1));
    // A repeated set-up succeeds without repainting, although it asks for another colour.
    EXPECT_EQ(0u, HAL_GFX_Init(1, 0));   // set up already: nothing changes
    EXPECT_EQ(kDarkBlue, at(0, 0));
    // The outputs show it once their blenders place the surfaces.
    ASSERT_EQ(0u, HAL_GFX_DrawRectangle(3, 0, 0, 360, 480));
    ASSERT_EQ(0u, HAL_GFX_Update());
    // Each blender gets its own surface in first place: 2 for output 1 and 3 for output 0.
    uint8_t list1[4] = {2, 255, 255, 255}, list0[4] = {3, 255, 255, 255};
    ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_BLENDER, 1));
    ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_BLENDER, 0));
    ASSERT_EQ(0u, CDI_IOCTL(CDI_DEVICE_BLENDER, 1, BLENDER_SET_ZLIST, list1, CDI_STATE_CONFIGURED));
    ASSERT_EQ(0u, CDI_IOCTL(CDI_DEVICE_BLENDER, 0, BLENDER_SET_ZLIST, list0, CDI_STATE_CONFIGURED));
    for (unsigned index : {0u, 1u}) {
        const PngImage image = picture(index);
        ASSERT_EQ(720u, image.width);
        // The red rectangle covers columns 0 to 359, so (10, 10) is red and (700, 470) still
        // background. Channel 0 is red and channel 2 blue.
        EXPECT_EQ(0x70, image.at(10, 10)[0]);
        EXPECT_EQ(0x12, image.at(700, 470)[0]);
        EXPECT_EQ(0x83, image.at(700, 470)[2]);
    }
    CDI_Close(CDI_DEVICE_BLENDER, 0);
    CDI_Close(CDI_DEVICE_BLENDER, 1);
}

TEST_F(GfxHal, RefusedDrawingDrawsNothing)
{
    const std::vector<uint32_t> before = copy();
    struct Case { u32 colour; u16 x, y, w, h; u32 status; };
    // Colour 10 succeeds but draws nothing. 700 + 21 and 470 + 11 go one pixel over, and x 721 is
    // refused even with no size. 65535 + 2 would wrap to 1 in 16 bits, so the sum must be taken
    // wider.
    for (const Case& c : {Case{10, 0, 0, 720, 480, 0}, Case{3, 700, 0, 21, 10, 1}, Case{3, 0, 470, 10, 11, 1},
                          Case{3, 721, 0, 0, 0, 1}, Case{34, 0, 0, 1, 1, 1}, Case{3, 65535, 0, 2, 1, 1}}) {
        EXPECT_EQ(c.status, HAL_GFX_DrawRectangle(c.colour, c.x, c.y, c.w, c.h)) << c.colour << " " << c.x;
        EXPECT_TRUE(before == copy()) << c.colour << " " << c.x;
    }
    EXPECT_EQ(1u, HAL_GFX_Clear(34));
    EXPECT_EQ(1u, HAL_GFX_DrawMsgBox(3, 600, 0, 121, 30, 0, 0, 1, 3, 0, 0, 0, 0, 0, "x"));
    // The height of 10 is raised to 27 before the check, and 460 + 27 = 487 passes the bottom.
    EXPECT_EQ(1u, HAL_GFX_DrawMsgBox(3, 0, 460, 100, 10, 0, 0, 1, 3, 0, 0, 0, 0, 0, "x"));   // 27 high
    // The lone 3 among the trailing zeros is what gets this box refused; the next one fails for
    // its empty text.
    EXPECT_EQ(1u, HAL_GFX_DrawMsgBox(3, 0, 0, 100, 30, 0, 0, 1, 3, 0, 0, 0, 3, 0, "x"));
    EXPECT_EQ(1u, HAL_GFX_DrawMsgBox(3, 0, 0, 100, 30, 0, 0, 1, 3, 0, 0, 0, 0, 0, ""));
    EXPECT_TRUE(before == copy());

    // 710 + 10 and 470 + 10 land exactly on 720 and 480, which is still allowed.
    ASSERT_EQ(0u, HAL_GFX_DrawRectangle(3, 710, 470, 10, 10));   // the last pixel fits
    EXPECT_EQ(kRed, at(719, 479));
}

TEST_F(GfxHal, ClearFillsEveryPixel)
{
    // Colour 9 clears the alpha too, so each pixel is 0 and differs from the opaque black of
    // colour 0.
    ASSERT_EQ(0u, HAL_GFX_Clear(9));
    const std::vector<uint32_t> pixels = copy();
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; }));
    ASSERT_EQ(0u, HAL_GFX_Clear(0));
    EXPECT_EQ(kBlack, at(0, 0));
    EXPECT_EQ(kBlack, at(719, 479));
    ASSERT_EQ(0u, HAL_GFX_Clear(10));   // "none" leaves the screen
    EXPECT_EQ(kBlack, at(360, 240));
}

TEST_F(GfxHal, MessageBoxesAreAtLeast27HighAndCutTheirText)
{
    ASSERT_EQ(0u, HAL_GFX_Clear(0));
    ASSERT_EQ(0u, HAL_GFX_DrawMsgBox(3, 100, 100, 200, 10, 0, 0, 26, 3, 0, 0, 0, 0, 0, "Hi"));
    // Column 290 lies near the box's right edge, clear of the short text at its left. The rows
    // that are not black are the box: 100 to 126, 27 in all.
    EXPECT_EQ(27u, 480u - rowsOf(290, kBlack));
    EXPECT_EQ(kRed, at(290, 100));
    EXPECT_EQ(kRed, at(290, 126));
    EXPECT_EQ(kBlack, at(290, 127));
    u16 height = 0;
    ASSERT_EQ(0u, HAL_GFX_GetFontHeight(&height));
    EXPECT_EQ(24u, height);

    // A label of 40 pixels holds two "W" of 18 after the lead-in of 2: the
    // rest is cut, never drawn past the label.
    ASSERT_EQ(0u, HAL_GFX_Clear(0));
    // Colour 10 draws no ground, so only letters can change pixels. Two of them end at 2 + 2 * 18
    // = 38; a third would reach 56, past the label's 40.
    ASSERT_EQ(0u, HAL_GFX_DrawMsgBox(10, 0, 200, 40, 27, 0, 0, 26, 3, 0, 0, 0, 0, 0, "WWWWWW"));
    bool drawnPast = false, drawn = false;
    for (uint32_t y = 200; y < 227; ++y) {
        for (uint32_t x = 0; x < 40; ++x)
            drawn |= at(x, y) == 0xFFFFFFFFu;
        for (uint32_t x = 40; x < 720; ++x)
            drawnPast |= at(x, y) != kBlack;
    }
    // Without this check the test would also pass if no letter had been drawn.
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(drawnPast);
}

TEST_F(GfxHal, MirrorAndRestore)
{
    ASSERT_EQ(0u, HAL_GFX_Clear(3));
    // No copy: nothing to restore, the screen stays.
    ASSERT_EQ(0u, HAL_GFX_ScreenRestore());
    EXPECT_EQ(kRed, at(5, 5));
    ASSERT_EQ(0u, HAL_GFX_ScreenMirror());
    // Covers the red, so seeing it again can only come from the copy.
    ASSERT_EQ(0u, HAL_GFX_Clear(0));
    ASSERT_EQ(0u, HAL_GFX_ScreenRestore());
    EXPECT_EQ(kRed, at(5, 5));
    ASSERT_EQ(0u, HAL_GFX_Clear(0));
    ASSERT_EQ(0u, HAL_GFX_ScreenRestore());   // the copy went with the first restore
    EXPECT_EQ(kBlack, at(5, 5));

    // A copy kept across a tear-down comes back after the next set-up.
    ASSERT_EQ(0u, HAL_GFX_Clear(3));
    ASSERT_EQ(0u, HAL_GFX_ScreenMirror());
    // The 1 passed here and to the next HAL_GFX_Init is what carries the copy over; the fixture
    // passes 0 to both.
    ASSERT_EQ(0u, HAL_GFX_Term(1));
    EXPECT_EQ(0x0Au, HAL_GFX_Clear(0));
    ASSERT_EQ(0u, HAL_GFX_Init(12, 1));
    // The surface was set up anew, so the old address can no longer be relied on.
    void* address = nullptr;
    ASSERT_EQ(0u, CDI_GetMapAddress(CDI_DEVICE_SURFACE, 1, &address));
    mPixels = static_cast<uint32_t*>(address);
    // Set-up paints the background first; the kept copy returns only on request.
    EXPECT_EQ(kDarkBlue, at(5, 5));
    ASSERT_EQ(0u, HAL_GFX_ScreenRestore());
    EXPECT_EQ(kRed, at(5, 5));
}

TEST_F(GfxHal, ScreenshotIsAHeaderAndThePixels)
{
    ASSERT_EQ(0u, HAL_GFX_Clear(3));
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/shots"));
    // Longer than the 1382454 bytes of a screenshot, so any leftover tail would show in the file
    // size.
    writeBoxFile("/tmp/shots/screen.bmp", std::string(5000000, 'x'));   // replaced, not overwritten in part
    ASSERT_EQ(0u, HAL_GFX_ScreenSaveBMP("/tmp/shots/screen.bmp"));
    const std::string file = readBoxFile("/tmp/shots/screen.bmp");
    ASSERT_EQ(54u + kWidth * kHeight * 4u, file.size());
    // Copies the four bytes out because fields such as the one at offset 2 are not aligned.
    auto u32At = [&](size_t at) {
        uint32_t v = 0;
        memcpy(&v, file.data() + at, 4);
        return v;
    };
    EXPECT_EQ("BM", file.substr(0, 2));
    EXPECT_EQ(file.size(), u32At(2));
    // Pixels start after the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(54u, u32At(10));
    EXPECT_EQ(40u, u32At(14));
    EXPECT_EQ(720u, u32At(18));
    // A negative height tells BMP readers that the rows run from top to bottom, the order they
    // have in the surface.
    EXPECT_EQ(uint32_t(-480), u32At(22));
    EXPECT_EQ(0x00200001u, u32At(26));   // one plane, 32 bits
    EXPECT_EQ(kWidth * kHeight * 4u, u32At(34));
    EXPECT_EQ(kRed, u32At(54));
    struct stat info {};
    ASSERT_EQ(0, stat(boxFile("/tmp/shots/screen.bmp").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777u);
    EXPECT_EQ(1u, HAL_GFX_ScreenSaveBMP(nullptr));
    EXPECT_NE(0u, HAL_GFX_ScreenSaveBMP("/tmp/no/such/folder/screen.bmp"));
}

TEST_F(GfxHal, NothingBeforeSetUp)
{
    ASSERT_EQ(0u, HAL_GFX_Term(0));
    // The HAL is already down, so a second tear-down reports "not set up" instead of succeeding;
    // the one in TearDown meets the same answer.
    EXPECT_EQ(0x0Au, HAL_GFX_Term(0));
    u16 height = 0;
    // The list calls every function once before the loop compares the results, each with arguments
    // that would be valid after set-up.
    for (u32 status : {HAL_GFX_Clear(0), HAL_GFX_DrawRectangle(0, 0, 0, 1, 1), HAL_GFX_DrawColorBar(),
                       HAL_GFX_ScreenMirror(), HAL_GFX_ScreenRestore(), HAL_GFX_Update(),
                       HAL_GFX_GetFontHeight(&height), HAL_GFX_ScreenSaveBMP("/tmp/x.bmp")})
        EXPECT_EQ(0x0Au, status);
    // Colour 34 is out of range, so set-up is refused with the parameter status and not with 0x0A.
    EXPECT_EQ(1u, HAL_GFX_Init(34, 0));
}
