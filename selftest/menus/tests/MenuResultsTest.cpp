// Outcomes on screen, the error list and its log, the coverage file and
// the savers.

#include "MenuScreen.h"

#include <sys/stat.h>

#include <sstream>

using namespace menu_test;
using selftest_test::boxFile;
using selftest_test::readBoxFile;

namespace {

// Follows an outcome from its code to the places it ends up: the text and style on screen, the
// error list in memory with its log file, and the coverage table. GUI_RES_RecordError feeds the
// list and the log, while GUI_RES_Coverage fills the handler rows that GUI_RES_WriteCoverage later
// writes out. The tests therefore compare the state in memory with the lines read back from the
// files. The last test covers the keys that save things when there is nowhere to save or nothing
// to capture.
class MenuResults : public MenuScreen
{
};

// A final newline adds no empty last element and empty text gives an empty vector, so the size can
// be compared with a count of written lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST_F(MenuResults, OutcomesShowTheirTextAndStyle)
{
    struct Case {
        u32 code;
        const char* text;
        u32 style;
    };
    // Only success goes without its code; the others put four upper-case hex digits first. Codes
    // without a text of their own, such as 0x1234, fall back to FAIL in style 8.
    const Case cases[] = {
        {0x0000, "PASSED", 7},           {0x00B4, "(00B4) In progress...", 9}, {0x0107, "(0107) TIMEOUT", 9},
        {0x0101, "(0101) N/A", 9},       {0x7815, "(7815) NOT DETECTED", 9},   {0x8400, "(8400) NO USB DEVICE", 9},
        {0x1234, "(1234) FAIL", 8},      {0xDEAD, "(DEAD) FAIL", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[40];
        // No case expects 99, so a style that was never written fails the comparison.
        u32 style = 99;
        EXPECT_STREQ(c.text, GUI_RES_Text(c.code, text, sizeof text, &style));
        EXPECT_EQ(c.style, style);
    }
}

TEST_F(MenuResults, OneFailureThreeTimesIsOneRecordCountedInTheLog)
{
    open("GUI_MNU_Chip.xml");
    for (int i = 0; i < 3; ++i)
        GUI_RES_RecordError(0x1030, 0x1001, "chip 2");
    // Command, code and description are the same each time, so the list merges the reports into
    // one record with a count of 3. The log is not merged: a header and one line per report make
    // four, with the count column reading 1, 2, 3.
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(3u, GUI_RES_Error(0)->count);
    EXPECT_STREQ("G10-0", GUI_RES_Error(0)->number);
    const std::vector<std::string> log = lines(readBoxFile(GUI_ERROR_LOG));
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("Menu,Command,Error,Count,Description", log[0]);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(log[i]);
        EXPECT_EQ(0u, log[i].find("G10-0 Internal Chip Tests,(1030),(1001) "));
        EXPECT_NE(std::string::npos, log[i].find("," + std::to_string(i) + ",chip 2"));
    }
    EXPECT_TRUE(drew("Press INFO for error details"));

    // Success and input still being typed are no failures.
    GUI_RES_RecordError(0x1030, 0, "chip 2");
    GUI_RES_RecordError(0x1030, GUI_OUTCOME_IN_PROGRESS, "chip 2");
    EXPECT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(4u, lines(readBoxFile(GUI_ERROR_LOG)).size());
}

TEST_F(MenuResults, ElevenFailuresKeepTheTenNewestShownNewestFirst)
{
    open(GUI_MAIN_DOCUMENT);
    // Each failure has its own command and code, so none merge. Codes run from 0x2001 to 0x200B;
    // the eleventh pushes out 0x2001, leaving the oldest at index 0 and the newest at 9.
    for (u32 i = 1; i <= 11; ++i)
        GUI_RES_RecordError(0x1000 + i, 0x2000 + i, "");
    ASSERT_EQ(10u, GUI_RES_ErrorCount());
    EXPECT_EQ(0x2002u, GUI_RES_Error(0)->code);    // the first is gone
    EXPECT_EQ(0x200Bu, GUI_RES_Error(9)->code);
    const DPL_KEY_EVENT info{2, GUI_KEY_INFO, 0, 0, 0, 0};
    // Drops what was drawn earlier, so the texts searched below come from the error page alone.
    clearCommands();
    GUI_KEYS_Handle(&info);
    ASSERT_STREQ(GUI_ERRORS_DOCUMENT, GUI_RT_Menu()->fileName);
    const std::vector<std::string> texts = boxTexts();
    const auto newest = std::find(texts.begin(), texts.end(), "200B");
    const auto oldest = std::find(texts.begin(), texts.end(), "2002");
    // The position in the drawing order stands for the position in the list: the newest must be
    // drawn before the oldest.
    EXPECT_TRUE(newest != texts.end() && oldest != texts.end() && newest < oldest);
    EXPECT_EQ(texts.end(), std::find(texts.begin(), texts.end(), "2001"));
    EXPECT_TRUE(matchesReference(1, "menu_errors.png"));

    GUI_RT_ClearErrors();
    GUI_RT_Load(GUI_ERRORS_DOCUMENT, 1);
    EXPECT_TRUE(drew("No errors found"));
}

TEST_F(MenuResults, CoverageKeepsTwelveOutcomesPerHandlerInCatalogueOrder)
{
    GUI_SetLanguage(1);   // the file is English whatever the screen reads
    MENU_Record* chip = record("GUI_MNU_Chip.xml");
    // One more call than a row keeps, with a single success at i == 4. The count stops at 12, and
    // that one success is enough for TRUE in the Passed column.
    for (int i = 0; i < 13; ++i)
        GUI_RES_Coverage(chip, "onExecChip", i == 4 ? 0 : 0x1001);
    GUI_RES_Coverage(chip, "onExecSDRAM", 4);
    GUI_RES_Coverage(chip, "onExecNothing", 0);   // not a row: nothing
    EXPECT_EQ(12u, row("GUI_MNU_Chip.xml", "onExecChip")->executions);
    ASSERT_EQ(0u, GUI_RES_WriteCoverage());
    GUI_SetLanguage(0);

    char path[4096];
    ASSERT_EQ(0u, GUI_RES_CoveragePath(path, sizeof path));
    EXPECT_NE(std::string::npos, std::string(path).find("/tmp/bistlog/BIST_8_18_"));
    EXPECT_NE(std::string::npos, std::string(path).find("-q600_coverage_gui.csv"));
    struct stat info;
    ASSERT_EQ(0, stat(path, &info));
    EXPECT_EQ(0644u, info.st_mode & 0777);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> csv = lines(text.str());
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ("Menu,Action,Executions,Passed,Result1,Result2,Result3,Result4,Result5,Result6,Result7,Result8,"
              "Result9,Result10,Result11,Result12",
              csv[0]);
    // A handler that never ran still gets its line, with a count of 0, FALSE and no result fields.
    EXPECT_EQ("G00-0 Box Details,onEnter,0,FALSE", csv[1]);
    std::string chipLine, sdramLine;
    for (const std::string& line : csv) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (line.rfind("G10-0 Internal Chip Tests,onExecChip,", 0) == 0)
            chipLine = line;
        if (line.rfind("G10-0 Internal Chip Tests,onExecSDRAM,", 0) == 0)
            sdramLine = line;
    }
    EXPECT_EQ(0u, chipLine.find("G10-0 Internal Chip Tests,onExecChip,12,TRUE,(1001) ")) << chipLine;
    // Three commas separate the four leading fields, and each of the twelve results brings one
    // more, 15 in all.
    EXPECT_EQ(3u + 12u, std::count(chipLine.begin(), chipLine.end(), ','));
    EXPECT_NE(std::string::npos, chipLine.find(",(0000) "));
    EXPECT_EQ(0u, sdramLine.find("G10-0 Internal Chip Tests,onExecSDRAM,1,FALSE,(0004) ")) << sdramLine;
    // Every row of every document, the hard-drive sensor's included.
    u32 count = 0, rows = 0;
    const MENU_Document* documents = MENU_Catalogue(&count);
    for (u32 i = 0; i < count; ++i)
        rows += documents[i].record->rowCount;
    // The header plus one line per row, summed over the catalogue, so neither a skipped nor a
    // doubled row goes unnoticed.
    EXPECT_EQ(1u + rows, csv.size());
    EXPECT_NE(std::string::npos, text.str().find("G7C-0 Temperature,onExecHDD,0,FALSE\n"));
}

TEST_F(MenuResults, SaversWithoutAStickOrScreenshotFail)
{
    open(GUI_MAIN_DOCUMENT);
    clearCommands();
    const DPL_KEY_EVENT guide{2, GUI_KEY_GUIDE, 0, 0, 0, 0};
    GUI_KEYS_Handle(&guide);   // no stick: nothing visible, nothing written
    EXPECT_EQ(0u, countOf(0x4430));
    char path[4096];
    ASSERT_EQ(0u, GUI_RES_CoveragePath(path, sizeof path));
    // The file must not exist at the path a save would use, and the missing stick does not count
    // as an error either.
    EXPECT_NE(0, access(path, F_OK));
    EXPECT_EQ(0u, GUI_RES_ErrorCount());

    const DPL_KEY_EVENT format{2, GUI_KEY_FORMAT, 0, 0, 0, 0};
    // Here the command is sent once and fails, and that failure is recorded under the command's
    // own number, 0x2C20.
    GUI_KEYS_Handle(&format);
    EXPECT_EQ(1u, countOf(0x2C20));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(0x2C20u, GUI_RES_Error(0)->command);
    EXPECT_TRUE(drew(") FAIL"));
}
