// ccplay decoding ISDB-Tb captions as a user runs it: the hand-written
// statements made into a transport stream by the test-vector script, which
// FFmpeg reads as a private data stream on the caption PID, show the
// hand-written text; a line as wide as the decoder's rows shows whole at
// 1920 x 1080 in the blender's picture; and the input it refuses.

#include "Picture.h"

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

const std::string kIsdb = std::string(CC608_DATA) + "/isdb";

std::string ccplay(const std::string& arguments, int& exitCode)
{
    return pavo_test::commandOutput(std::string(CCPLAY) + " " + arguments + " 2>/dev/null", exitCode);
}

std::string contents(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ISDBPlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mFolder = testing::TempDir() + "isdbplay-" + std::to_string(getpid());
        std::filesystem::create_directories(mFolder);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // The script's stream of a statements file, in the test's folder.
    std::string makeStream(const std::string& captions)
    {
        const std::string ts = mFolder + "/" + std::filesystem::path(captions).stem().string() + ".ts";
        int exitCode = -1;
        const std::string out =
            pavo_test::commandOutput("python3 " + std::string(ISDB_CAPTIONS) + " " + captions + " " + ts + " 2>&1",
                                     exitCode);
        EXPECT_EQ(0, exitCode) << out;
        return ts;
    }

    std::string mFolder;
};

} // namespace

TEST_F(ISDBPlay, TheHandWrittenStatementsShowTheHandWrittenText)
{
    const std::string ts = makeStream(kIsdb + "/basic.captions");
    EXPECT_EQ(contents(kIsdb + "/basic.ts"), contents(ts)) << "basic.ts is not what the script makes of basic.captions";

    int exitCode = -1;
    const std::string streams =
        pavo_test::commandOutput("ffprobe -v error -show_entries stream=id,codec_type -of csv=p=0 " + ts, exitCode);
    EXPECT_EQ(0, exitCode);
    // Listed once for the programme and once on its own: one stream.
    std::istringstream lines(streams);
    int listed = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) {
            EXPECT_EQ("data,0x130", line);
            ++listed;
        }
    EXPECT_GT(listed, 0);

    const std::string events = ccplay("--ts " + kIsdb + "/basic.ts --type isdb --events", exitCode);
    EXPECT_EQ(0, exitCode);
    EXPECT_EQ(contents(kIsdb + "/basic.expected"), events);
}

// 54 characters from the first column: the first 53 fill the row, the
// last opens the next; nothing is cut at the right.
TEST_F(ISDBPlay, ALineAsWideAsTheRowsShowsWholeAt1080p)
{
    const std::string ts = makeStream(kIsdb + "/line54.captions");
    const std::string blended = mFolder + "/blended.png";
    int exitCode = -1;
    const std::string events =
        ccplay("--res 1920x1080 --platform hasWidgetsHDUI=true,hasCC708Support=true,hasPidCaptioningSupport=true "
               "--type isdb --ts " + ts + " --events --blender-png " + blended,
               exitCode);
    ASSERT_EQ(0, exitCode);
    EXPECT_EQ("00:00:01.000\tLegenda de 54 caracteres: a linha inteira aparece. OK\t!\n", events);
    kz_widgets_test::Picture picture;
    std::string why;
    ASSERT_TRUE(picture.readPng(blended, why)) << why;
    EXPECT_TRUE(kz_widgets_test::matchesReference(picture, std::string(CCPLAY_REFERENCES) + "/isdb_line54_1080p_blender.png",
                                                  2));
}

TEST_F(ISDBPlay, RefusesWhatItCannotTake)
{
    const std::string broken = mFolder + "/broken.ts";
    std::ofstream(broken) << "not a transport stream";
    struct Case {
        std::string arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"--ts " + kIsdb + "/basic.ts", 2},
        {"--type isdb", 2},
        {"--type isdb --scc " + std::string(CC608_DATA) + "/painton.scc", 2},
        {"--type 608 --ts " + kIsdb + "/basic.ts", 2},
        {"--type isdb --ts " + broken, 1},
        {"--type isdb --ts " + mFolder + "/missing.ts", 1},
    };
    for (const Case& c : cases) {
        int exitCode = -1;
        ccplay(c.arguments, exitCode);
        EXPECT_EQ(c.exitCode, exitCode) << c.arguments;
    }
}
