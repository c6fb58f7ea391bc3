// ccplay decoding CEA-708 and the subtitle decoders as a user runs it:
// caption-channel packets written by hand from CEA-708 show the events
// written by hand beside them; subtitle pairs of two languages show one
// and publish both; long runs of random cc_data under the sanitizers.

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

const std::string kData = CC608_DATA;

std::string ccplay(const std::string& arguments, int& exitCode)
{
    return pavo_test::commandOutput(std::string(CCPLAY) + " " + arguments + " 2>/dev/null", exitCode);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(CC708CCPlay, HandWrittenServiceOnePacketsShowTheHandWrittenEvents)
{
    int exitCode = -1;
    const std::string out = ccplay("--ccdata " + kData + "/708_svc1.txt --type 708 --service 1 --events", exitCode);
    EXPECT_EQ(0, exitCode);
    const std::string expected = fileText(kData + "/708_svc1.expected");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, out);

    // Service 2's block shows nothing: it has no window; both are published.
    EXPECT_EQ("Subtitles.Language.CC1=Common.True;Subtitles.Language.CC2=Common.True;\n",
              ccplay("--ccdata " + kData + "/708_svc1.txt --type 708 --service 2 --events --print-status "
                     "Display.CC.AvailableCCServices",
                     exitCode));
    // The CEA-608 caption beside the packets is the 608 decoder's alone.
    EXPECT_EQ("00:00:00.934\tCC1 TEXT\n00:00:03.670\n",
              ccplay("--ccdata " + kData + "/708_svc1.txt --type 608 --service 1 --events", exitCode));
}

// English chosen: only English shows, and Spanish is published beside it.
TEST(Subtitle608CCPlay, EnglishShownSpanishListed)
{
    struct Case {
        int service;
        const char* shown;
    };
    const Case cases[] = {{3, "HELLO"}, {4, "HOLA"}, {5, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        int exitCode = -1;
        const std::string out = ccplay("--ccdata " + kData + "/sub608_en_es.txt --type sub608 --service " +
                                           std::to_string(c.service) +
                                           " --platform getLocale=2 --events --print-status "
                                           "Display.CC.AvailableCCServices",
                                       exitCode);
        EXPECT_EQ(0, exitCode);
        const std::string listed = "SUB608=Common.True;Subtitles.Language.English=Common.True;"
                                   "Subtitles.Language.Spanish=Common.True;\n";
        if (*c.shown) {
            EXPECT_EQ(0u, out.find(std::string("00:00:00.267\t") + c.shown + "\n"));
            EXPECT_EQ(out.size() - listed.size(), out.find(listed));
        } else {
            EXPECT_EQ(listed, out);
        }
    }
}

// Sanitizers watch the runs: any report fails them.
TEST(CC708CCPlay, RandomCCDataRunsClean)
{
    int exitCode = -1;
    EXPECT_EQ("", ccplay("--random-ccdata 1000000 --seed 7 --type 708", exitCode));
    EXPECT_EQ(0, exitCode);
}

TEST(Subtitle708CCPlay, RandomCCDataRunsClean)
{
    for (const char* type : {"sub708 --service 3", "sub608 --service 4"}) {
        SCOPED_TRACE(type);
        int exitCode = -1;
        EXPECT_EQ("", ccplay(std::string("--random-ccdata 200000 --seed 11 --type ") + type, exitCode));
        EXPECT_EQ(0, exitCode);
    }
}

TEST(CC708CCPlay, RefusesBadCaptionInput)
{
    const std::string folder = testing::TempDir() + "cc708-input-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder + name) << text;
        return folder + name;
    };
    struct Case {
        std::string arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"--type 709 --random-ccdata 1", 2},
        {"--type 708 --service 9 --random-ccdata 1", 1},   // the decoder refuses it
        {"--type sub708 --ccdata " + write("ccplay-five.txt", "| 010000 010000 010000 010000 010000\n"), 1},
        {"--type sub608 --ccdata " + write("ccplay-bars.txt", "044242 | 010000 | 010000\n"), 1},
        {"--type sub608 --ccdata " + write("ccplay-odd.txt", "| 01000\n"), 1},
    };
    const std::string errors = folder + "stderr.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int exitCode = -1;
        EXPECT_EQ("", pavo_test::commandOutput(std::string(CCPLAY) + " " + c.arguments + " --events 2>" + errors,
                                               exitCode));
        EXPECT_EQ(c.exitCode, exitCode) << fileText(errors);
    }
    std::filesystem::remove_all(folder);
}
