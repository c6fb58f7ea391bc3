// ccplay playing DVB subtitles as a user runs it, held against FFmpeg on a
// stream made here: subtitles rendered by spumux and carried as DVB
// subtitles by FFmpeg. The displays (their PTS and number of regions) are
// those FFmpeg's decoder finds, and what shows lights the same pixels as
// FFmpeg's overlay of the same moment.

#include "Picture.h"

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    const std::string pictures = sFolder + "/pictures";
    int exitCode = 0;
    run(std::string(CCPLAY) + " --type dvb --ts " + ts() + " --res 720x576 --png-dir " + pictures + " 2>/dev/null",
        exitCode);
    ASSERT_EQ(0, exitCode);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(pictures))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());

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

    const std::string startTime =
        run("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + ts(), exitCode);
    ASSERT_EQ(0, exitCode);
    size_t shown = 0;
    for (const Display& d : displays) {
        if (d.regions == 0)
            continue;
        SCOPED_TRACE(d.ptsTime);
        ASSERT_LT(shown, ours.size());
        char at[32];
        snprintf(at, sizeof at, "%.3f", std::stod(d.ptsTime) + 0.3 - std::stod(startTime));
        const std::string frame = sFolder + "/frame.gray";
        run("ffmpeg -v error -y -i " + ts() + " -filter_complex \"[0:v][0:s]overlay\" -ss " + at +
                " -frames:v 1 -f rawvideo -pix_fmt gray " + frame,
            exitCode);
        ASSERT_EQ(0, exitCode);
        std::ifstream in(frame, std::ios::binary);
        const std::vector<char> gray((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(720u * 576u, gray.size());
        size_t both = 0, either = 0;
        for (size_t i = 0; i < gray.size(); ++i) {
            const bool theirs = uint8_t(gray[i]) > 128;
            both += theirs && ours[shown][i];
            either += theirs || ours[shown][i];
        }
        ASSERT_GT(either, 100u);
        EXPECT_GE(double(both) / double(either), 0.9) << both << " of " << either;
        ++shown;
    }
    EXPECT_EQ(3u, shown);
}
