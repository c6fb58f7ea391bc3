// ccplay decoding CEA-608 as a user runs it: every hand-written SCC file
// shows what FFmpeg's caption decoder shows, line for line, except where
// one of our rules decides otherwise (each named below); cc_data with CC3
// in field 2 between XDS packets, and the channels it publishes; a long
// run of random pairs; and the caption input it refuses.

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string kData = CC608_DATA;

std::string ccplay(const std::string& arguments, int& exitCode)
{
    return pavo_test::commandOutput(std::string(CCPLAY) + " " + arguments + " 2>/dev/null", exitCode);
}

struct Event {
    int64_t ms;
    std::string rows;   // tab between rows
};

// "HH:MM:SS.mmm<TAB>row<TAB>row...": the events that show text.
std::vector<Event> shown(const std::string& lines)
{
    std::vector<Event> events;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        unsigned h, m, s, ms;
        if (sscanf(line.c_str(), "%u:%u:%u.%u", &h, &m, &s, &ms) != 4 || line.size() < 12) {
            ADD_FAILURE() << "not an event: " << line;
            continue;
        }
        if (line.size() > 13)
            events.push_back(Event{((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms, line.substr(13)});
    }
    return events;
}

// Where a rule of ours shows differently from FFmpeg: its event (rows as
// the event lines give them) and ours; no event of ours for an empty one.
struct Difference {
    const char* file;
    const char* ffmpeg;
    const char* ours;
    const char* rule;
};
const Difference kDifferences[] = {
    {"popon_indent_italics.scc", "ONE <i>TWO</i> THREE\tFOUR", "ONE <i>TWO THREE</i>\tFOUR",
     "a mid-row colour code leaves italics on"},
    {"rollup_2_3_4.scc", "STILL THREE\tROLLED\tBASE MOVED", "BASE MOVED",
     "a preamble address code that names another base row starts the roll-up window there, empty"},
    {"rollup_2_3_4.scc", "E\tTWO AGAIN", "TWO AGAIN", "another roll-up depth starts an empty window"},
    {"painton.scc", "XY  TAB", "ABCDXY  TAB",
     "a preamble address code moves the cursor only, and Delete to End of Row clears from there"},
    {"doubled_nulls.scc", "SECOND\tABCD", "SECOND\tABD", "Backspace removes the character before the cursor"},
    {"doubled_nulls.scc", "TRIPLE", "",
     "a third copy of a control code acts again: End Of Caption swaps the memories back"},
};

// Characters our tables give otherwise, in the file that has them.
struct CharacterDifference {
    const char* ffmpeg;
    const char* ours;
    const char* rule;
};
const CharacterDifference kCharacters[] = {
    {"\u00A0", " ", "the transparent space leaves its cell empty"},
    {"\u00B4", "\u2018", "extended 0x26 is the left single quotation mark"},
    {"\u2018", "'", "extended 0x29 is the apostrophe"},
    {"-", "\u2500", "extended 0x2A is a box-drawing horizontal line"},
    {"\u2120", "\uF400", "the service mark is the private character U+F400"},
    {"\u00B7", "\u2022", "extended 0x2D is the bullet"},
    {"^", "\u02C6", "extended 0x2C of the second set is the modifier circumflex"},
    {"\u00A6", "\u2502", "extended 0x33 of the second set is a box-drawing vertical line"},
    {"\u2019", "'", "0x27 is the apostrophe itself"},
};

// FFmpeg's text with every character difference made at once.
std::string asOurCharacters(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const CharacterDifference& c : kCharacters) {
            const std::string from = c.ffmpeg;
            if (text.compare(at, from.size(), from) == 0) {
                out += c.ours;
                at += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

} // namespace

// Each file's events from FFmpeg (normalised) against ccplay's, texts and
// order exact, times within one picture: FFmpeg reads an SCC frame as 33 ms.
TEST(CC608AgainstFFmpeg, HandWrittenSccFilesShowWhatFFmpegShows)
{
    const char* files[] = {"popon_indent_italics.scc", "rollup_2_3_4.scc", "painton.scc", "special_extended.scc",
                           "doubled_nulls.scc", "music_notes.scc"};
    std::vector<bool> used(std::size(kDifferences), false);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = kData + "/" + file;
        const std::string srt = testing::TempDir() + "cc608-" + std::to_string(getpid()) + ".srt";
        int exitCode = -1;
        pavo_test::commandOutput("ffmpeg -nostdin -y -loglevel error -i " + path + " -f srt " + srt, exitCode);
        ASSERT_EQ(0, exitCode) << "ffmpeg must run";
        const std::string theirs = pavo_test::commandOutput("python3 " SRT_EVENTS " " + srt, exitCode);
        std::remove(srt.c_str());
        ASSERT_EQ(0, exitCode) << "the normaliser must run";
        const std::string ours = ccplay("--scc " + path + " --type 608 --service 1 --events", exitCode);
        ASSERT_EQ(0, exitCode);

        std::vector<Event> expected;
        for (Event e : shown(theirs)) {
            if (std::string(file) == "special_extended.scc")
                e.rows = asOurCharacters(e.rows);
            bool dropped = false;
            for (size_t d = 0; d < std::size(kDifferences); ++d)
                if (file == std::string(kDifferences[d].file) && e.rows == kDifferences[d].ffmpeg) {
                    used[d] = true;
                    e.rows = kDifferences[d].ours;
                    dropped = e.rows.empty();
                }
            if (!dropped)
                expected.push_back(e);
        }
        const std::vector<Event> actual = shown(ours);
        EXPECT_EQ(expected.size(), actual.size()) << "FFmpeg:\n" << theirs << "ccplay:\n" << ours;
        for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
            EXPECT_EQ(expected[i].rows, actual[i].rows) << "event " << i;
            EXPECT_NEAR(double(expected[i].ms), double(actual[i].ms), 34) << "event " << i << ": " << actual[i].rows;
        }
    }
    // Each difference still is one: FFmpeg shows it so.
    for (size_t d = 0; d < std::size(kDifferences); ++d)
        EXPECT_TRUE(used[d]) << kDifferences[d].file << ": " << kDifferences[d].rule;
}

// Encoders send each special and extended character twice, like the
// control codes: the captions and the subtitles show each once.
TEST(CC608CCPlay, CharactersSentTwiceShowOnceInCaptionsAndSubtitles)
{
    const std::string cases[] = {
        "--scc " + kData + "/music_notes.scc --type 608 --service 1",
        "--ccdata " + kData + "/sub608_music_notes.txt --type sub608 --service 3",
    };
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        int exitCode = -1;
        const std::string out = ccplay(arguments + " --events", exitCode);
        ASSERT_EQ(0, exitCode);
        std::vector<std::string> rows;
        for (const Event& e : shown(out))
            rows.push_back(e.rows);
        EXPECT_EQ((std::vector<std::string>{"\u266A MUSIC \u266A", "CAF\u00C9 \u266A"}), rows) << out;
    }
}

// CC1 in field 1 and CC3 in field 2, the XDS packets around CC3 skipped
// whole; the channels published on both locales, each decoder's value
// handed back to it.
TEST(CC608CCPlay, CcDataWithCC3BetweenXdsPackets)
{
    const std::string file = kData + "/cc1_cc3.txt";
    struct Case {
        const char* arguments;
        const char* firstLine;
    };
    const Case cases[] = {
        {"--service 1 --events", "00:00:00.434\tHELLO CC1\n"},   // End Of Caption in picture 13
        {"--service 7 --events", "00:00:00.767\tHELLO CC3\n"},   // and in picture 23
        {"--service 2 --events", ""},
        {"--platform getLocale=2 --print-status Display.CC.AvailableCCServices",
         "Subtitles.Language.CC1=Common.True;Subtitles.Language.CC3=Common.True;\n"},
        {"--platform getLocale=0 --print-status Display.CC.AvailableCCServices",
         "Subtitles.Language.CC1=Common.True;Subtitles.Language.CC3=Common.True;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int exitCode = -1;
        const std::string out = ccplay("--ccdata " + file + " --type 608 " + c.arguments, exitCode);
        EXPECT_EQ(0, exitCode);
        EXPECT_EQ(c.firstLine, out.substr(0, out.find('\n') + 1));
        // The text goes with the idle time-out, 5 s after its last character.
        if (*c.firstLine && std::string(c.arguments).find("--events") != std::string::npos) {
            const std::vector<std::string> lines = [&] {
                std::vector<std::string> all;
                std::istringstream in(out);
                for (std::string line; std::getline(in, line);)
                    all.push_back(line);
                return all;
            }();
            ASSERT_EQ(2u, lines.size());
            EXPECT_EQ(12u, lines[1].size());
            EXPECT_LT(lines[1], "00:00:06.000");
            EXPECT_GT(lines[1], "00:00:05.300");
        }
    }
}

// Sanitizers watch the run: any report fails it.
TEST(CC608CCPlay, RandomPairsRunClean)
{
    int exitCode = -1;
    EXPECT_EQ("", ccplay("--random-pairs 200000 --seed 7 --type 608", exitCode));
    EXPECT_EQ(0, exitCode);
}

TEST(CC608CCPlay, RefusesBadCaptionInput)
{
    const std::string folder = testing::TempDir() + "ccplay-input-" + std::to_string(getpid());
    ASSERT_EQ(0, system(("mkdir -p " + folder).c_str()));
    const auto write = [&](const std::string& name, const std::string& text) {
        FILE* f = fopen((folder + "/" + name).c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return folder + "/" + name;
    };
    struct Case {
        std::string arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"--scc " + kData + "/painton.scc", 2},   // no decoder named
        {"--type 709 --scc " + kData + "/painton.scc", 2},
        {"--type 608", 2},                        // nothing to decode
        {"--type 608 --service 123 --random-pairs 1", 2},
        {"--type 608 --service 9 --random-pairs 1", 1},   // the decoder refuses it
        {"--type 608 --scc " + folder + "/missing.scc", 1},
        {"--type 608 --scc " + write("nohead.scc", "00:00:01:00\t9420\n"), 1},
        {"--type 608 --scc " + write("badtime.scc", "Scenarist_SCC V1.0\n\n00:00:01:30\t9420\n"), 1},
        {"--type 608 --scc " + write("badword.scc", "Scenarist_SCC V1.0\n\n00:00:01:00\t942\n"), 1},
        {"--type 608 --ccdata " + write("odd.txt", "04942\n"), 1},
        {"--type 608 --ccdata " + write("long.txt", std::string(33 * 6, '0') + "\n"), 1},
        {"--type 608 --ccdata " + write("notHex.txt", "04g420\n"), 1},
    };
    const std::string errors = folder + "/stderr.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int exitCode = -1;
        EXPECT_EQ("", pavo_test::commandOutput(std::string(CCPLAY) + " " + c.arguments + " --events 2>" + errors,
                                               exitCode));
        std::ifstream said(errors);
        EXPECT_EQ(c.exitCode, exitCode) << std::string(std::istreambuf_iterator<char>(said), {});
    }
    ASSERT_EQ(0, system(("rm -rf " + folder).c_str()));
}
