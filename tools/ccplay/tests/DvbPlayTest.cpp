// ccplay playing DVB subtitles as a user runs it, held against FFmpeg on a
// stream made here: subtitles rendered by spumux and carried as DVB
// subtitles by FFmpeg. The displays (their PTS and number of regions) are
// those FFmpeg's decoder finds, and what shows lights the same pixels, in
// the same colours, as FFmpeg's overlay of the same moment.

#include "Picture.h"

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Display {
    std::string ptsTime;   // seconds with six decimals, as both print them
    int regions;
};

std::string run(const std::string& line, int& exitCode)
{
    return pavo_test::commandOutput(line, exitCode);
}

class CCPlayDvb : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/ccplaydvb.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        sFolder = pattern;
        int exitCode = 0;
        const std::string out = run(std::string(CCPLAY_REFERENCES) + "/dvb/make_sub_ts.sh " + sFolder + " 2>&1", exitCode);
        ASSERT_EQ(0, exitCode) << out;
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(sFolder, ignored);
    }

    static std::string ts() { return sFolder + "/sub.ts"; }

    // FFmpeg's decoder's displays.
    static std::vector<Display> ffprobeDisplays()
    {
        int exitCode = 0;
        const std::string out =
            run("ffprobe -v error -select_streams s -show_frames -show_entries subtitle=pts_time,num_rects -of csv " +
                    ts(),
                exitCode);
        EXPECT_EQ(0, exitCode);
        std::vector<Display> displays;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            char time[32];
            int regions = 0;
            if (sscanf(line.c_str(), "subtitle,%31[0-9.],%d", time, &regions) == 2)
                displays.push_back(Display{time, regions});
        }
        return displays;
    }

    // ccplay's caption window pictures of the stream on a 720 x 576 plane,
    // written into a folder of the test's, as files in the order shown.
    static std::vector<std::string> ccplayPictures(const std::string& folder)
    {
        const std::string pictures = sFolder + "/" + folder;
        int exitCode = 0;
        run(std::string(CCPLAY) + " --type dvb --ts " + ts() + " --res 720x576 --png-dir " + pictures + " 2>/dev/null",
            exitCode);
        EXPECT_EQ(0, exitCode);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(pictures))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The caption window's pictures on a 720 x 576 plane, in order, those
    // that show anything.
    static std::vector<kz_widgets_test::Picture> ourShownPictures()
    {
        std::vector<kz_widgets_test::Picture> shown;
        for (const std::string& file : ccplayPictures("shown")) {
            kz_widgets_test::Picture picture;
            std::string why;
            EXPECT_TRUE(picture.readPng(file, why)) << why;
            bool any = false;
            for (uint32_t y = 0; y < picture.height() && !any; ++y)
                for (uint32_t x = 0; x < picture.width() && !any; ++x)
                    any = picture.at(x, y).alpha != 0;
            if (any)
                shown.push_back(picture);
        }
        return shown;
    }

    // FFmpeg's overlay of its decoder's subtitles on the black 720 x 576
    // video, a moment inside the display, as raw pixels: `overlay` is the
    // filter with its options, `pixelFormat` the format of the bytes.
    static std::vector<uint8_t> ffmpegFrame(const Display& d, const std::string& overlay,
                                            const std::string& pixelFormat)
    {
        char at[32];
        snprintf(at, sizeof at, "%.3f", std::stod(d.ptsTime) + 0.3 - streamStart());
        const std::string frame = sFolder + "/frame." + pixelFormat;
        int exitCode = 0;
        run("ffmpeg -v error -y -i " + ts() + " -filter_complex \"[0:v][0:s]" + overlay + "\" -ss " + at +
                " -frames:v 1 -f rawvideo -pix_fmt " + pixelFormat + " " + frame,
            exitCode);
        EXPECT_EQ(0, exitCode);
        std::ifstream in(frame, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The stream's start time in seconds, as ffprobe reads it.
    static double streamStart()
    {
        int exitCode = 0;
        const std::string start = run("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + ts(), exitCode);
        EXPECT_EQ(0, exitCode);
        return std::stod(start);
    }

    static std::string sFolder;
};

std::string CCPlayDvb::sFolder;

} // namespace

TEST_F(CCPlayDvb, DisplaysAreThoseOfFFmpegsDecoder)
{
    const std::vector<Display> expected = ffprobeDisplays();
    ASSERT_EQ(6u, expected.size());
    int exitCode = 0;
    const std::string out = run(std::string(CCPLAY) + " --type dvb --ts " + ts() + " --events 2>/dev/null", exitCode);
    ASSERT_EQ(0, exitCode);
    std::vector<Display> ours;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        char time[32], what[16];
        int regions = 0;
        ASSERT_EQ(3, sscanf(line.c_str(), "pts_time=%31[0-9.]\t%15[a-z]\t%d", time, what, &regions)) << line;
        if (std::string(what) == "shown")
            ours.push_back(Display{time, regions});
    }
    ASSERT_EQ(expected.size(), ours.size()) << out;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(expected[i].ptsTime, ours[i].ptsTime) << i;
        EXPECT_EQ(expected[i].regions, ours[i].regions) << i;
    }
}

// On a 720 x 576 plane region positions map one to one, so the caption
// window's picture after each display with regions lines up with FFmpeg's
// overlay on the 720 x 576 video of a moment inside that display.
TEST_F(CCPlayDvb, LitPixelsMatchFFmpegsOverlay)
{
    const std::vector<Display> displays = ffprobeDisplays();
    const std::vector<std::string> files = ccplayPictures("pictures");
    ASSERT_FALSE(HasFailure());

    // Our lit masks, one per picture that shows anything.
    std::vector<std::vector<bool>> ours;
    for (const std::string& file : files) {
        kz_widgets_test::Picture picture;
        std::string why;
        ASSERT_TRUE(picture.readPng(file, why)) << why;
        ASSERT_EQ(720u, picture.width());
        std::vector<bool> lit(720 * 576);
        bool any = false;
        for (uint32_t y = 0; y < 576; ++y)
            for (uint32_t x = 0; x < 720; ++x) {
                const pavo_rendering::Color c = picture.at(x, y);
                lit[y * 720 + x] = c.alpha > 128 && (c.red + c.green + c.blue) / 3 > 128;
                any = any || lit[y * 720 + x];
            }
        if (any)
            ours.push_back(lit);
    }

    size_t shown = 0;
    for (const Display& d : displays) {
        if (d.regions == 0)
            continue;
        SCOPED_TRACE(d.ptsTime);
        ASSERT_LT(shown, ours.size());
        const std::vector<uint8_t> gray = ffmpegFrame(d, "overlay", "gray");
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(720u * 576u, gray.size());
        size_t both = 0, either = 0;
        for (size_t i = 0; i < gray.size(); ++i) {
            const bool theirs = gray[i] > 128;
            both += theirs && ours[shown][i];
            either += theirs || ours[shown][i];
        }
        ASSERT_GT(either, 100u);
        EXPECT_GE(double(both) / double(either), 0.9) << both << " of " << either;
        ++shown;
    }
    EXPECT_EQ(3u, shown);
}

// The colours too: each pixel of the caption window laid over the black
// video is the pixel FFmpeg's decoder lays there, composed in RGB so that
// nothing but the two decoders' colour tables counts. White text comes out
// white, not the light grey of a colour table read without widening its
// studio range.
TEST_F(CCPlayDvb, ColoursMatchFFmpegsDecoder)
{
    const std::vector<Display> displays = ffprobeDisplays();
    const std::vector<kz_widgets_test::Picture> ours = ourShownPictures();
    size_t shown = 0;
    for (const Display& d : displays) {
        if (d.regions == 0)
            continue;
        SCOPED_TRACE(d.ptsTime);
        ASSERT_LT(shown, ours.size());
        const kz_widgets_test::Picture& picture = ours[shown++];
        ASSERT_EQ(720u, picture.width());
        ASSERT_EQ(576u, picture.height());
        const std::vector<uint8_t> theirs = ffmpegFrame(d, "overlay=format=rgb", "rgb24");
        ASSERT_EQ(720u * 576u * 3u, theirs.size());
        size_t differing = 0, lit = 0;
        unsigned brightest = 0;
        std::string first;
        for (uint32_t y = 0; y < 576; ++y)
            for (uint32_t x = 0; x < 720; ++x) {
                const pavo_rendering::Color c = picture.at(x, y);
                const uint8_t* t = &theirs[(size_t(y) * 720 + x) * 3];
                // Over black: the colour at its opacity.
                const unsigned mine[3] = {(c.red * c.alpha + 127u) / 255, (c.green * c.alpha + 127u) / 255,
                                          (c.blue * c.alpha + 127u) / 255};
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && std::abs(int(mine[k]) - int(t[k])) <= 1;
                if (!same && differing++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": ours " + std::to_string(mine[0]) + "," +
                            std::to_string(mine[1]) + "," + std::to_string(mine[2]) + ", FFmpeg's " +
                            std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
                lit += t[0] > 128;
                brightest = std::max(brightest, mine[0]);
            }
        EXPECT_GT(lit, 100u);
        EXPECT_GE(brightest, 250u);
        EXPECT_EQ(0u, differing) << differing << " pixels, the first " << first;
    }
    EXPECT_EQ(3u, shown);
}

// On the box's step clock, as cdictl drives it: one picture after each
// display's PTS the blender shows it, lit inside its regions only, and one
// picture after the next empty display set nothing. The clock moves a
// picture at a time, so a display drawn a picture late, or a clear missed,
// fails.
TEST_F(CCPlayDvb, StepClockShowsEachDisplayOnItsPictureAndClearsIt)
{
    const std::vector<Display> displays = ffprobeDisplays();
    ASSERT_EQ(6u, displays.size());
    const uint64_t pictureMs = 40;
    std::string steps;
    std::vector<std::string> pictures;
    for (size_t i = 0; i < displays.size(); ++i) {
        const uint64_t ms = uint64_t(std::llround(std::stod(displays[i].ptsTime) * 1000.0)) + pictureMs;
        pictures.push_back(sFolder + "/blender-" + std::to_string(i) + ".png");
        steps += " --step \"@" + std::to_string(ms) + " " CDICTL " blenderdump 1 " + pictures.back() + " >/dev/null\"";
    }
    int exitCode = 0;
    const std::string out =
        run(std::string(CCPLAY) +
                " --platform hasWidgetsHDUI=true,hasCC708Support=true,hasPidCaptioningSupport=true --res 1920x1080"
                " --type dvb --ts " + ts() + " --clock stepped --events" + steps + " 2>/dev/null",
            exitCode);
    ASSERT_EQ(0, exitCode) << out;

    // The regions of each shown display, on the plane as the box copies them.
    struct Box {
        int x, y;
        unsigned width, height;
    };
    std::vector<std::vector<Box>> shown;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\tshown\t") == std::string::npos)
            continue;
        std::vector<Box> boxes;
        std::istringstream fields(line);
        std::string field;
        for (int column = 0; std::getline(fields, field, '\t'); ++column) {
            Box b{};
            if (column >= 3) {
                ASSERT_EQ(4, sscanf(field.c_str(), "%d,%d,%ux%u", &b.x, &b.y, &b.width, &b.height)) << line;
                boxes.push_back(b);
            }
        }
        shown.push_back(boxes);
    }
    ASSERT_EQ(displays.size(), shown.size()) << out;

    for (size_t i = 0; i < displays.size(); ++i) {
        SCOPED_TRACE(displays[i].ptsTime);
        ASSERT_EQ(size_t(displays[i].regions), shown[i].size());
        kz_widgets_test::Picture picture;
        std::string why;
        ASSERT_TRUE(picture.readPng(pictures[i], why)) << why;
        // The blender's picture is the whole screen at its own size; a
        // region, placed by its position on the 720 x 576 display, keeps its
        // pixels on the 1920 x 1080 plane, so it lies inside its display
        // box scaled to the picture.
        const double sx = picture.width() / 720.0, sy = picture.height() / 576.0;
        size_t inside = 0, outside = 0;
        for (uint32_t y = 0; y < picture.height(); ++y)
            for (uint32_t x = 0; x < picture.width(); ++x) {
                const pavo_rendering::Color c = picture.at(x, y);
                if ((c.red + c.green + c.blue) / 3 <= 128)
                    continue;
                const bool in = std::any_of(shown[i].begin(), shown[i].end(), [&](const Box& b) {
                    return x + 1 >= b.x * sx && x <= (b.x + b.width) * sx + 1 && y + 1 >= b.y * sy &&
                           y <= (b.y + b.height) * sy + 1;
                });
                ++(in ? inside : outside);
            }
        EXPECT_EQ(0u, outside);
        if (displays[i].regions > 0) {
            EXPECT_GT(inside, 20u);
        }
    }
}
