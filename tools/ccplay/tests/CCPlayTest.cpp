// ccplay as a user runs it: the caption geometry it prints for outputs,
// locales and window sizes, the picture of a caption held against its
// reviewed reference and kept inside the safe area, the same caption in
// the HD blender's picture, a picture per window update, and the options
// it refuses. PAVO_UPDATE_REFERENCES=1 rewrites the reference.

#include "Picture.h"

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using pavo_rendering::Color;
using pavo_rendering::Rect;

namespace {

std::string ccplay(const std::string& arguments, int& exitCode)
{
    return pavo_test::commandOutput(std::string(CCPLAY) + " " + arguments + " 2>/dev/null", exitCode);
}

class CCPlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mFolder = testing::TempDir() + "ccplay-" + std::to_string(getpid());
        std::filesystem::create_directories(mFolder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    kz_widgets_test::Picture read(const std::string& file)
    {
        kz_widgets_test::Picture picture;
        std::string why;
        EXPECT_TRUE(picture.readPng(file, why)) << file << ": " << why;
        return picture;
    }

    std::string mFolder;
};

} // namespace

TEST_F(CCPlayTest, PrintsTheCaptionGeometryOfAnOutput)
{
    struct Case {
        const char* arguments;
        const char* printed;
    };
    const Case cases[] = {
        {"--res 1280x720 --platform getLocale=0", "safe=64,36,1152,648 col=27 row=43 font24=36\nbounds=0,0,1280,720\n"},
        {"--res 1920x1080 --platform getLocale=2,hasWidgetsHDUI=true",
         "safe=258,54,1404,972 col=33 row=64 font24=54\nbounds=0,0,1920,1080\n"},
        {"--res 720x480", "safe=36,24,648,432 col=15 row=28 font24=24\nbounds=0,0,720,480\n"},
        // Above the maximum: limited by the platform's widget size.
        {"--res 3840x2160 --platform hasWidgetsHDUI=false",
         "safe=64,36,1152,648 col=27 row=43 font24=36\nbounds=0,0,1280,720\n"},
        {"--res 3840x2160 --platform hasWidgetsHDUI=true",
         "safe=96,54,1728,972 col=41 row=64 font24=54\nbounds=0,0,1920,1080\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int exitCode = -1;
        EXPECT_EQ(c.printed, ccplay(std::string(c.arguments) + " --print-geometry", exitCode));
        EXPECT_EQ(0, exitCode);
    }
}

// The reviewed picture of a caption with uniform edges on a translucent
// panel at 1280 x 720; nothing of it outside the safe area; and the HD
// blender, at a 720p output, shows the same caption.
TEST_F(CCPlayTest, HelloWorldMatchesItsReferenceAndTheBlenderShowsIt)
{
    const std::string png = mFolder + "/hello.png", blended = mFolder + "/blended.png";
    int exitCode = -1;
    ccplay("--res 1280x720 --say 'HELLO WORLD' --png " + png + " --blender-png " + blended, exitCode);
    ASSERT_EQ(0, exitCode);
    const kz_widgets_test::Picture picture = read(png);
    ASSERT_EQ(1280u, picture.width());
    EXPECT_TRUE(kz_widgets_test::matchesReference(picture, std::string(CCPLAY_REFERENCES) + "/hello_world_1280x720.png",
                                                  2));

    const Rect safe{64, 36, 1152, 648};
    uint32_t lit = 0, outside = 0, edge = 0, text = 0;
    for (uint32_t y = 0; y < picture.height(); ++y)
        for (uint32_t x = 0; x < picture.width(); ++x) {
            const Color c = picture.at(x, y);
            if (!c.alpha)
                continue;
            ++lit;
            outside += int32_t(x) < safe.x || int32_t(x) >= safe.x + int32_t(safe.width) || int32_t(y) < safe.y ||
                       int32_t(y) >= safe.y + int32_t(safe.height);
            edge += c.alpha == 255 && c.red == 0;
            text += c.alpha == 255 && c.red == 235;
        }
    EXPECT_GT(lit, 10000u);
    EXPECT_EQ(0u, outside);
    EXPECT_GT(edge, 200u);
    EXPECT_GT(text, 200u);

    // The blender samples the plane's nearest pixel at its own size: where
    // the caption is opaque it shows as it is, where clear the background.
    const kz_widgets_test::Picture screen = read(blended);
    ASSERT_GT(screen.width(), 0u);
    const Color background = screen.at(0, 0);
    uint32_t compared = 0, wrong = 0, captionShown = 0;
    for (uint32_t y = 0; y < screen.height(); ++y)
        for (uint32_t x = 0; x < screen.width(); ++x) {
            const Color c = picture.at(x * picture.width() / screen.width(), y * picture.height() / screen.height());
            const Color s = screen.at(x, y);
            captionShown += c.alpha == 255;
            if (c.alpha != 0 && c.alpha != 255)
                continue;
            const Color expected = c.alpha ? c : background;
            ++compared;
            if (std::max({std::abs(s.red - expected.red), std::abs(s.green - expected.green),
                          std::abs(s.blue - expected.blue)}) > 1 &&
                ++wrong <= 5)
                ADD_FAILURE() << x << "," << y << ": " << kz_widgets_test::describe(s) << " instead of "
                              << kz_widgets_test::describe(expected);
        }
    EXPECT_GT(compared, screen.width() * screen.height() * 9 / 10);
    EXPECT_GT(captionShown, 1000u);
    EXPECT_EQ(0u, wrong);
}

// A picture per window update: the last is the end picture, and the first
// word shows before the second is typed.
TEST_F(CCPlayTest, APictureForEachWindowUpdate)
{
    const std::string folder = mFolder + "/updates", png = mFolder + "/end.png";
    int exitCode = -1;
    ccplay("--res 1280x720 --say 'ONE TWO' --png-dir " + folder + " --png " + png, exitCode);
    ASSERT_EQ(0, exitCode);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ("update-0001.png", files.front());
    const kz_widgets_test::Picture last = read(folder + "/" + files.back()), end = read(png);
    ASSERT_EQ(end.width(), last.width());
    ASSERT_EQ(end.height(), last.height());
    uint32_t different = 0;
    for (uint32_t y = 0; y < end.height(); ++y)
        for (uint32_t x = 0; x < end.width(); ++x)
            different += last.at(x, y) != end.at(x, y);
    EXPECT_EQ(0u, different);
    // Before the end, the word "TWO" is missing: fewer lit pixels.
    const auto litPixels = [](const kz_widgets_test::Picture& picture) {
        uint32_t lit = 0;
        for (uint32_t y = 0; y < picture.height(); ++y)
            for (uint32_t x = 0; x < picture.width(); ++x)
                lit += picture.at(x, y).alpha != 0;
        return lit;
    };
    EXPECT_LT(litPixels(read(folder + "/" + files[files.size() - 2])), litPixels(read(png)));
}

TEST_F(CCPlayTest, RefusesWhatItCannotTake)
{
    const char* refused[] = {
        "--res 1280",         "--res x720",         "--res 12a4x720",       "--res",
        "--platform getLocale", "--platform a/b=1", "--platform '\"x\"=1'", "--frobnicate",
        "--clock stepped",    "--clock fast",
    };
    for (const char* arguments : refused) {
        SCOPED_TRACE(arguments);
        int exitCode = -1;
        EXPECT_EQ("", ccplay(std::string(arguments) + " --print-geometry", exitCode));
        EXPECT_EQ(2, exitCode);
    }
    int exitCode = -1;
    ccplay("--say \"$(printf '\\377\\376')\"", exitCode);   // not UTF-8
    EXPECT_EQ(1, exitCode);
}

// The box as the application runs captions: the rendering handler on the
// streaming service, a stream playing, the 608 captions chosen. A pop-on
// "HELLO" injected into the video decoder with cdictl shows in the HD
// blender's picture; after the output goes to 1920 x 1080 the caption is
// drawn again, taller in the window's own pixels. Both blender pictures
// match their reviewed references.
TEST_F(CCPlayTest, APopOnCaptionThroughTheVideoDecoderFollowsTheOutput)
{
    const std::string cdictl = CDICTL;
    // RCL, PAC row 15, "HELLO", EOC: control codes twice, parity set.
    const std::string hello = "FC9420 FC9420 FC9470 FC9470 FCC845 FC4C4C FC4F80 FC942F FC942F";
    const std::string at720 = mFolder + "/blender720.png", at1080 = mFolder + "/blender1080.png";
    const std::string window720 = mFolder + "/window720.png", window1080 = mFolder + "/window1080.png";
    int exitCode = -1;
    ccplay("--res 1280x720 --platform hasWidgetsHDUI=true,hasCC708Support=true,hasPidCaptioningSupport=true"
           " --handler --step '" + cdictl + " cc 1000 " + hello + "' --step '" + cdictl + " blenderdump 1 " + at720 +
               "' --step 'png " + window720 + "' --step 'output 1920x1080' --step '" + cdictl + " blenderdump 1 " +
               at1080 + "' --step 'png " + window1080 + "'",
           exitCode);
    ASSERT_EQ(0, exitCode);
    EXPECT_TRUE(kz_widgets_test::matchesReference(read(at720),
                                                  std::string(CCPLAY_REFERENCES) + "/handler_hello_720p_blender.png", 2));
    EXPECT_TRUE(kz_widgets_test::matchesReference(read(at1080),
                                                  std::string(CCPLAY_REFERENCES) + "/handler_hello_1080p_blender.png", 2));

    // The rows that hold the caption's opaque text, in the window's pixels.
    const auto textRows = [](const kz_widgets_test::Picture& picture) {
        uint32_t first = picture.height(), last = 0;
        for (uint32_t y = 0; y < picture.height(); ++y)
            for (uint32_t x = 0; x < picture.width(); ++x)
                if (picture.at(x, y).alpha == 255 && picture.at(x, y).red == 235) {
                    first = std::min(first, y);
                    last = std::max(last, y);
                }
        return last >= first ? last - first + 1 : 0;
    };
    const kz_widgets_test::Picture small = read(window720), large = read(window1080);
    EXPECT_EQ(1920u, large.width());
    const uint32_t smallRows = textRows(small), largeRows = textRows(large);
    EXPECT_GT(smallRows, 10u);
    EXPECT_GT(largeRows * 10, smallRows * 14) << smallRows << " rows at 720, " << largeRows << " at 1080";
}
