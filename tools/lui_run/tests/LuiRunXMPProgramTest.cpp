// The XMP remote's TV-code programming as a user goes through it, on a fresh
// simulated box with the real remote-control service and the simulated
// remote (lui_run --xmp): the programming menu with its brand-limit
// notices, the brand search with its multi-tap typing on the test clock,
// the model list, and the result screen with its retries. The layouts that
// matter are compared with reference pictures; PAVO_UPDATE_REFERENCES=1
// rewrites them.

#include "LuiRun.h"
#include "Picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lui_run_test::section;

// The code database of the simulated remote holds six TV brands, the first
// with three code sets and two models, "Dunmere" with one code set and no
// model.
const std::vector<std::string> kTVBrands = {"Alderon", "Brightvale", "corvana", "Dunmere", "Eastwick", "Fenwick"};

std::string xmpRun(const std::string& commands, int& exitCode, const std::string& description = "")
{
    const std::string options = description.empty() ? " --xmp" : " --xmp --description " + description;
    return pavo_test::commandOutput(std::string(LUI_RUN_PATH) + options + " --do '" + commands + "' 2>/dev/null",
                                    exitCode);
}

std::string repeat(const std::string& command, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += command + "; ";
    return out;
}

// The TV brands programmed into the remote, one after another, each
// counting in the service's 30-day history.
std::string programBrands(size_t count)
{
    std::string out = "xmp mode TV; xmp device TV; ";
    for (size_t i = 0; i < count && i < kTVBrands.size(); ++i)
        out += "xmp brand " + kTVBrands[i] + "; xmp sequence; xmp program; ";
    return out;
}

// From the programming menu's first row to the brand search through TV.
const std::string kToBrands = "start XMPRemote_Program; key down; key down; key select; ";
// From the pad's first cell into the result list (Right past the last
// pad column).
const std::string kIntoList = repeat("key right", 6);

// The option rows of the result screen, as "print text" reads them.
std::string options()
{
    std::string out;
    for (int i = 0; i < 6; ++i)
        out += "print text :" + std::to_string(i) + "-0; ";
    return out;
}

// Which of the six result options a run shows after the n-th set of
// "print text :i-0" commands, as "0 3 5".
std::string shownOptions(const std::string& out, int n = 0)
{
    std::string shown;
    for (int i = 0; i < 6; ++i) {
        const std::string line = section(out, "print text :" + std::to_string(i) + "-0", n);
        if (!line.empty() && line.find("(hidden)") == std::string::npos)
            shown += (shown.empty() ? "" : " ") + std::to_string(i);
    }
    return shown;
}

int count(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

class XMPProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mDir = std::filesystem::temp_directory_path() / ("luirunxmp." + std::to_string(getpid()));
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }

    std::string png(const std::string& name) const { return (mDir / name).string(); }

    static ::testing::AssertionResult matches(const std::string& dumped, const std::string& reference)
    {
        kz_widgets_test::Picture picture;
        std::string why;
        if (!picture.readPng(dumped, why))
            return ::testing::AssertionFailure() << why;
        return kz_widgets_test::matchesReference(picture, std::string(LUI_RUN_REFERENCES) + "/" + reference, 2);
    }

    std::filesystem::path mDir;
};

} // namespace

TEST_F(XMPProgram, DigitKeysStepThroughTheirLettersAndCommitAfterThePause)
{
    struct Step {
        const char* command;
        const char* box;
    };
    const Step steps[] = {
        {"key Numeric 7", "P"},  {"key Numeric 7", "Q"}, {"key Numeric 7", "R"},
        {"key Numeric 7", "S"},  {"key Numeric 7", "7"}, {"key Numeric 7", "P"},
        // No cursor and no search while the letter may still change.
        {"advance 2999", "P"},   {"advance 1", "P_"},
        {"key Numeric 0", "P "}, {"key Numeric 0", "P0"}, {"key Numeric 0", "P "},
        {"key Numeric 1", "P 1"}, {"key Numeric 1", "P 1"},
    };
    std::string commands = kToBrands;
    for (const Step& step : steps)
        commands += std::string(step.command) + "; print text RcsSearchString; ";
    int code = 0;
    const std::string out = xmpRun(commands, code);
    ASSERT_EQ(0, code) << out;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + steps[i].command);
        EXPECT_EQ(std::string("RcsSearchString: ") + steps[i].box + "\n",
                  section(out, "print text RcsSearchString", int(i)));
    }
}

// The committed text puts the first brand that does not sort below it,
// ignoring case, on top and hides the rows below the last brand; a text
// made shorter searches again from the first brand, and a text past every
// brand leaves the list where it was.
TEST_F(XMPProgram, CommittedTextTopsTheListWithTheFirstBrandNotBelowIt)
{
    const std::string picture = png("brands.png");
    int code = 0;
    const std::string out = xmpRun(kToBrands + repeat("key Numeric 2", 3) + "advance 3000; " +
                                       "print text RcsSearchString; print text RcsSearchResults; dump " + picture +
                                       "; " + repeat("key Numeric 9", 4) + "advance 3000; print text RcsSearchResults; "
                                       "key left; print text RcsSearchString; print text RcsSearchResults; "
                                       "key left; " + repeat("key Numeric 3", 3) + "advance 3000; " +
                                       repeat("key Numeric 9", 4) + "advance 3000; print text RcsSearchString; "
                                       "print text RcsSearchResults",
                                   code);
    ASSERT_EQ(0, code) << out;

    EXPECT_EQ("RcsSearchString: C_\n", section(out, "print text RcsSearchString", 0));
    EXPECT_EQ("row 0: corvana\nrow 1: Dunmere\nrow 2: Eastwick\nrow 3: Fenwick\n",
              section(out, "print text RcsSearchResults", 0));
    EXPECT_TRUE(matches(picture, "xmp_brand_search.png"));

    // "CZ" lands on the next brand; deleting the "Z" finds "corvana" again,
    // which a search going on from "Dunmere" never would.
    EXPECT_EQ(0u, section(out, "print text RcsSearchResults", 1).find("row 0: Dunmere\n"));
    EXPECT_EQ("RcsSearchString: C_\n", section(out, "print text RcsSearchString", 1));
    EXPECT_EQ(0u, section(out, "print text RcsSearchResults", 2).find("row 0: corvana\n"));

    EXPECT_EQ("RcsSearchString: FZ_\n", section(out, "print text RcsSearchString", 2));
    EXPECT_EQ("row 0: Fenwick\n", section(out, "print text RcsSearchResults", 3));
}

TEST_F(XMPProgram, PadKeysEditTheText)
{
    int code = 0;
    // The pad starts on "A", "B" is right of it; DEL is two cells right of CLR.
    const std::string out = xmpRun(kToBrands + "key select; key right; key select; print text RcsSearchString; "
                                               "key Channel Down; key right; key right; key select; "
                                               "print text RcsSearchString; key left; key select; "
                                               "print text RcsSearchString; key left; key select; "
                                               "print text RcsSearchString; print screens",
                                   code);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ("RcsSearchString: AB_\n", section(out, "print text RcsSearchString", 0));
    EXPECT_EQ("RcsSearchString: A_\n", section(out, "print text RcsSearchString", 1));
    EXPECT_EQ("RcsSearchString: A _\n", section(out, "print text RcsSearchString", 2));   // SPC
    EXPECT_EQ("RcsSearchString: _\n", section(out, "print text RcsSearchString", 3));     // CLR
    EXPECT_NE(std::string::npos, section(out, "print screens").find("top: XMP_BrandSelection")) << out;
}

// Four brands in the 30-day history put the one-brand-away notice before
// the brands, five the brand-limit notice and only those five brands;
// fewer than four, or six and more, go straight on.
TEST_F(XMPProgram, BrandLimitNoticesGateTheBrandSearch)
{
    struct Case {
        size_t programmed;
        const char* notice;   // null: the search opens at once
    };
    const Case cases[] = {
        {0, nullptr},
        {3, nullptr},
        {4, "OSD_XMP_OneBrandAwayOSD"},
        {5, "OSD_XMP_OverBrandLimitOSD"},
        {6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programmed);
        // Left closes a notice and keeps the TV row: Select shows it again
        // instead of going to the AV1 device choice, and Select on it opens
        // the search.
        const std::string afterNotice = c.notice ? "print tree; key left; print tree; key select; key select; "
                                                   "print screens; "
                                                 : "";
        int code = 0;
        const std::string out = xmpRun(programBrands(c.programmed) + kToBrands + "print screens; " + afterNotice +
                                           "print text RcsSearchResults",
                                       code);
        ASSERT_EQ(0, code) << out;
        const std::string list = section(out, "print text RcsSearchResults");
        if (!c.notice) {
            EXPECT_NE(std::string::npos, section(out, "print screens").find("top: XMP_BrandSelection")) << out;
            EXPECT_NE(std::string::npos, list.find("Fenwick")) << list;
            continue;
        }
        EXPECT_NE(std::string::npos, section(out, "print screens").find("top: XMP_ProgramRemote")) << out;
        EXPECT_NE(std::string::npos, section(out, "print tree", 0).find(c.notice)) << out;
        EXPECT_EQ(std::string::npos, section(out, "print tree", 1).find(c.notice)) << out;
        EXPECT_NE(std::string::npos, section(out, "print screens", 1).find("top: XMP_BrandSelection")) << out;
        EXPECT_NE(std::string::npos, list.find("Eastwick")) << list;
        // At the limit only the five brands of the history are offered.
        EXPECT_EQ(c.programmed == 5, list.find("Fenwick") == std::string::npos) << list;
    }
}

TEST_F(XMPProgram, DeviceChoiceAsksTheProviderAndPassesTheSameGate)
{
    int code = 0;
    const std::string out = xmpRun(programBrands(4) +
                                       "start XMPRemote_Program; key down; key select; print screens; "
                                       "print background RcsHeader; key down; key down; key select; xmp state; "
                                       "key Low Battery; print tree; xmp state; key back; print tree; key select; "
                                       "print screens",
                                   code);
    ASSERT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, section(out, "print screens", 0).find("top: XMP_DeviceSelection")) << out;
    EXPECT_EQ("RcsHeader: AV2: Choose Device\n", section(out, "print background RcsHeader"));
    EXPECT_NE(std::string::npos, section(out, "xmp state", 0).find("mode [AV2] device [VCR]")) << out;
    // The low-battery key reaches the provider past the notice.
    EXPECT_NE(std::string::npos, section(out, "print tree", 0).find("OSD_XMP_OneBrandAwayOSD")) << out;
    EXPECT_NE(std::string::npos, section(out, "xmp state", 1).find("lowbattery 1")) << out;
    EXPECT_EQ(std::string::npos, section(out, "print tree", 1).find("OSD_XMP_OneBrandAwayOSD")) << out;
    EXPECT_NE(std::string::npos, section(out, "print screens", 1).find("top: XMP_DeviceSelection")) << out;
}

TEST_F(XMPProgram, MenuShowsWhatEachModeControls)
{
    const std::string picture = png("menu.png");
    int code = 0;
    const std::string out =
        xmpRun("start XMPRemote_Program; print text RcsProgrammedTV; print text :2-1; stop XMPRemote_Program; " +
                   programBrands(1) + "start XMPRemote_Program; print text RcsProgrammedTV; print text :2-1; "
                                      "print text :0-1; dump " + picture,
               code);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ("RcsProgrammedTV: \n", section(out, "print text RcsProgrammedTV", 0));
    EXPECT_EQ(":2-1: Set Up TV\n", section(out, "print text :2-1", 0));
    EXPECT_EQ("RcsProgrammedTV: Alderon Television\n", section(out, "print text RcsProgrammedTV", 1));
    EXPECT_EQ(":2-1: Change TV\n", section(out, "print text :2-1", 1));
    EXPECT_EQ(":0-1: Set Up AV1\n", section(out, "print text :0-1"));
    EXPECT_TRUE(matches(picture, "xmp_program_remote.png"));
}

// Back from the programming menu must not lead into the remote-type or the
// advanced screens that led to it.
TEST_F(XMPProgram, EnteringTheMenuDropsTheRemoteTypeAndAdvancedScreens)
{
    int code = 0;
    // Advanced, IR/RF choice (RF), the RF setup, then back: the menu.
    const std::string out = xmpRun("start XMP_Advanced; key select; key select; key down; key select; key down; "
                                   "key select; print screens; key back; print screens; key back; print screens",
                                   code);
    ASSERT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, section(out, "print screens", 0).find("top: XMP_RFSetup")) << out;
    EXPECT_EQ("screens: 2, top: XMP_ProgramRemote, provider: XMPRCSProvider\n", section(out, "print screens", 1));
    EXPECT_EQ("screens: 1, top: XMP_IRRFSetup, provider: XMPRCSProvider\n", section(out, "print screens", 2));
}

// The model list keeps its two fixed rows with or without models; they
// step through the brand's code sets, a model sends its own code.
TEST_F(XMPProgram, ModelListFramesTheModelsBetweenItsFixedRows)
{
    int code = 0;
    const std::string dunmere =
        xmpRun(kToBrands + kIntoList + "key down; key down; key down; key select; print screens; "
                                       "print background RcsHeader; print text RcsSearchResults; " +
                   kIntoList + "key down; key down; print text RcsSearchResults; key select; print screens; xmp state",
               code);
    ASSERT_EQ(0, code) << dunmere;
    EXPECT_NE(std::string::npos, section(dunmere, "print screens", 0).find("top: XMP_ModelSelection")) << dunmere;
    EXPECT_EQ("RcsHeader: Dunmere Television: Choose Model\n", section(dunmere, "print background RcsHeader"));
    EXPECT_EQ(0u, section(dunmere, "print text RcsSearchResults", 0)
                      .find("row 0: I don't know my model\nrow 1: My model is not listed\n"));
    // Down stops at the last entry.
    EXPECT_NE(std::string::npos,
              section(dunmere, "print text RcsSearchResults", 1).find("row 1: My model is not listed (focus)"));
    EXPECT_NE(std::string::npos, section(dunmere, "print screens", 1).find("top: XMP_SetupInstructions")) << dunmere;
    EXPECT_NE(std::string::npos, section(dunmere, "xmp state").find("attempt 1 of 1 current T0301 sequence 1"));

    const std::string alderon =
        xmpRun(kToBrands + kIntoList + "key select; " + kIntoList +
                   "key Channel Down; print text RcsSearchResults; key Channel Up; print text RcsSearchResults; "
                   "key down; key select; print screens; xmp state",
               code);
    ASSERT_EQ(0, code) << alderon;
    EXPECT_EQ(0u, section(alderon, "print text RcsSearchResults", 0)
                      .find("row 0: I don't know my model\nrow 1: ALX10000-Z\nrow 2: ALX20000\n"
                            "row 3: My model is not listed (focus)\n"));
    EXPECT_EQ(0u, section(alderon, "print text RcsSearchResults", 1).find("row 0: I don't know my model (focus)\n"));
    EXPECT_NE(std::string::npos, section(alderon, "print screens").find("top: XMP_SetupInstructions")) << alderon;
    EXPECT_NE(std::string::npos, section(alderon, "xmp state").find("setup 1 attempt 1 of 3")) << alderon;
    EXPECT_NE(std::string::npos, section(alderon, "xmp state").find("sequence 0")) << alderon;
}

TEST_F(XMPProgram, ResultLayoutFollowsWhatWasSent)
{
    const std::string picture = png("result.png");
    struct Case {
        const char* name;
        std::string setup;
        const char* title;
        const char* shown;
    };
    const std::string tv = "xmp mode TV; xmp device TV; xmp brand Alderon; ";
    const Case cases[] = {
        {"copy failure", "", "RcsHeader: Code Not Sent\n", "0 5"},
        {"volume-lock failure", "xmp volumelock TV; ", "RcsHeader: Code Not Sent\n", "0 5"},
        {"model failure", tv + "xmp model ALX10000-Z; xmp code; xmp remote fail; xmp program; ",
         "RcsHeader: Code Not Sent\n", "0 3 5"},
        {"model success", tv + "xmp model ALX10000-Z; xmp code; xmp program; ",
         "RcsHeader: Alderon Television Code Sent\n", "1 3 4"},
        {"brand failure", tv + "xmp sequence; xmp remote fail; xmp program; ", "RcsHeader: Code Not Sent\n",
         "0 2 5"},
        {"brand success", tv + "xmp sequence; xmp program; ", "RcsHeader: Alderon Television Code Sent\n", "1 2 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        const std::string out = xmpRun("start XMPRemote_Program; " + c.setup +
                                           "start XMP_CodeTransmitResult; print text RcsHeader; " + options() +
                                           "dump " + picture,
                                       code);
        ASSERT_EQ(0, code) << out;
        EXPECT_EQ(c.title, section(out, "print text RcsHeader"));
        EXPECT_EQ(c.shown, shownOptions(out));
        // The focus: option 1 after a success, option 0 after a failure.
        if (std::string(c.name) == "brand success") {
            EXPECT_TRUE(matches(picture, "xmp_code_result_brand_success.png"));
        } else if (std::string(c.name) == "model failure") {
            EXPECT_TRUE(matches(picture, "xmp_code_result_model_failure.png"));
        }
    }
}

// "Try again" sends the code again behind the notice, which takes no key
// until the attempt's result lays the screen out anew.
TEST_F(XMPProgram, TryAgainWaitsForTheResentCodesResult)
{
    int code = 0;
    const std::string out =
        xmpRun("start XMPRemote_Program; xmp mode TV; xmp device TV; xmp brand Alderon; xmp model ALX10000-Z; "
               "xmp code; xmp remote fail; xmp program; start XMP_CodeTransmitResult; "
               "burst Select, Down, Select, Select; print notice OSD_XMP_AcquireCode SmallOptionOSDDirections; "
               "print tree; print text RcsHeader; " + options() +
               "xmp remote ok; key select; print text RcsHeader; " + options() + "print log",
               code);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ("SmallOptionOSDDirections: Sending code 1 of 1. Keep the remote pointed at the receiver.\n",
              section(out, "print notice OSD_XMP_AcquireCode SmallOptionOSDDirections"));
    EXPECT_EQ(std::string::npos, section(out, "print tree").find("OSD_XMP_AcquireCode")) << out;
    EXPECT_EQ("RcsHeader: Code Not Sent\n", section(out, "print text RcsHeader", 0));
    EXPECT_EQ("0 3 5", shownOptions(out, 0));
    EXPECT_EQ("RcsHeader: Alderon Television Code Sent\n", section(out, "print text RcsHeader", 1));
    EXPECT_EQ("1 3 4", shownOptions(out, 1));
    // The first attempt, the one re-sent code (the keys behind the notice
    // sent nothing), and the one that worked.
    const std::string log = section(out, "print log");
    EXPECT_EQ(2, count(log, "posting [Program Remote Failure]")) << log;
    EXPECT_EQ(1, count(log, "posting [Program Remote Success]")) << log;
}

// Exit still leaves while the notice waits, and the late result finds no
// screen to trouble.
TEST_F(XMPProgram, ExitLeavesWhileTheNoticeWaits)
{
    int code = 0;
    const std::string out =
        xmpRun("xmp mode TV; xmp device TV; xmp brand Alderon; xmp sequence; start XMP_CodeTransmitResult; "
               "xmp remote fail; print text RcsHeader; burst Select, Exit; print stack; print log",
               code);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ("RcsHeader: Code Not Sent\n", section(out, "print text RcsHeader"));
    EXPECT_EQ("stack: (empty)\ncurrent: (none)\n", section(out, "print stack")) << out;
    EXPECT_EQ(1, count(section(out, "print log"), "posting [Program Remote Failure]")) << out;
}

TEST_F(XMPProgram, NextCodeStepsThroughTheBrandUntilNoneIsLeft)
{
    int code = 0;
    const std::string next = "key down; key select; print notice OSD_XMP_AcquireCode SmallOptionOSDDirections; "
                             "print screens; ";
    const std::string out =
        xmpRun("start XMPRemote_Program; xmp mode TV; xmp device TV; xmp brand Alderon; xmp sequence; "
               "xmp remote fail; xmp program; start XMP_CodeTransmitResult; " +
                   next + next + "key down; key select; print screens; xmp state",
               code);
    ASSERT_EQ(0, code) << out;
    const std::string notice = "print notice OSD_XMP_AcquireCode SmallOptionOSDDirections";
    EXPECT_NE(std::string::npos, section(out, notice, 0).find("Sending code 2 of 3")) << out;
    EXPECT_NE(std::string::npos, section(out, notice, 1).find("Sending code 3 of 3")) << out;
    EXPECT_NE(std::string::npos, section(out, "print screens", 1).find("top: XMP_CodeTransmitResult")) << out;
    // At the last code set the result screen gives way; nothing more is sent.
    EXPECT_EQ("screens: 1, top: XMP_NoCodeAvailable, provider: XMPRCSProvider\n", section(out, "print screens", 2));
    EXPECT_NE(std::string::npos, section(out, "xmp state").find("attempt 3 of 3 current T0003")) << out;
}

// The whole TV programming as a user goes through it: a code set that the
// remote refuses, the next one that it takes, and back to the menu, which
// now names the TV; the settings file and the 30-day history hold it.
TEST_F(XMPProgram, OneWholeRunProgramsTheTV)
{
    struct Step {
        const char* keys;
        const char* top;
        const char* picture;
    };
    const Step steps[] = {
        {"start XMPRemote_Program", "XMP_ProgramRemote", "xmp_run_1_menu.png"},
        {"key down; key down; key select", "XMP_BrandSelection", "xmp_run_2_brands.png"},
        {"key right; key right; key right; key right; key right; key right; key select", "XMP_ModelSelection",
         "xmp_run_3_models.png"},
        {"key right; key right; key right; key right; key right; key right; key select", "XMP_SetupInstructions",
         "xmp_run_4_instructions.png"},
        {"xmp remote fail; key select", "XMP_CodeTransmitResult", "xmp_run_5_failed.png"},
        {"xmp remote ok; key down; key select", "XMP_CodeTransmitResult", "xmp_run_6_works.png"},
        {"key select", "XMP_ProgramRemote", "xmp_run_7_menu.png"},
    };
    std::string commands;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        commands += std::string(steps[i].keys) + "; print screens; dump " + png(steps[i].picture) + "; ";
    commands += "print text RcsProgrammedTV; print file /media/storage/settings3.txt";
    int code = 0;
    const std::string out = xmpRun(commands, code);
    ASSERT_EQ(0, code) << out;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(steps[i].picture);
        EXPECT_NE(std::string::npos,
                  section(out, "print screens", int(i)).find(std::string("top: ") + steps[i].top + ","))
            << section(out, "print screens", int(i));
        EXPECT_TRUE(matches(png(steps[i].picture), steps[i].picture));
    }
    EXPECT_EQ("RcsProgrammedTV: Alderon Television\n", section(out, "print text RcsProgrammedTV"));
    const std::string settings = section(out, "print file /media/storage/settings3.txt");
    for (const char* entry : {"RCS.TV.BRAND=Alderon\\x0A", "RCS.TV.CODESET=T0002\\x0A",
                              "RCS.TV.DEVTYPE=Television\\x0A", "RCS.ProgramDates=Alderon:"})
        EXPECT_NE(std::string::npos, settings.find(entry)) << entry << "\n" << settings;
}

// A description whose pad has no cell named "5" (the one above CLR): Up
// from CLR finds nothing, says so, and the screen goes on taking keys.
TEST_F(XMPProgram, APadWithoutANamedCellKeepsWorking)
{
    std::ifstream in(XMP_DESCRIPTION);
    std::stringstream shipped;
    shipped << in.rdbuf();
    std::string text = shipped.str();
    const std::string cell = "\"Name\": \"5\",";
    int removed = 0;
    for (size_t at = text.find(cell); at != std::string::npos; at = text.find(cell, at), ++removed)
        text.erase(at, cell.size());
    ASSERT_EQ(2, removed);   // the brand pad and the model pad
    const std::string description = (mDir / "XMPRCSProvider.json").string();
    std::ofstream(description) << text;

    int code = 0;
    const std::string out =
        xmpRun(kToBrands + "key Channel Down; key up; key up; key select; key right; key select; key Numeric 2; "
                           "advance 3000; print text RcsSearchString; key down; key left; key Channel Up; "
                           "key select; key Low Battery; print text RcsSearchString; print screens; print output; "
                           "xmp state",
               code, description);
    ASSERT_EQ(0, code) << out;
    EXPECT_EQ(2, count(section(out, "print output"), "Failed to find widget for 5 key!")) << out;
    // CLR kept the focus; SPC, a digit, the list and back to SPC, then "C"
    // above it.
    EXPECT_EQ("RcsSearchString:  A_\n", section(out, "print text RcsSearchString", 0));
    EXPECT_EQ("RcsSearchString:  AC_\n", section(out, "print text RcsSearchString", 1));
    EXPECT_NE(std::string::npos, section(out, "print screens").find("top: XMP_BrandSelection")) << out;
    // The low-battery key went to the provider, not to the search.
    EXPECT_NE(std::string::npos, section(out, "xmp state").find("lowbattery 1")) << out;
}

// The database knows no VCR brand: Select on the empty list chooses
// nothing, rather than handing the service an empty name, which it would
// take for the first brand of all.
TEST_F(XMPProgram, AnEmptyBrandListOffersNothingToChoose)
{
    int code = 0;
    const std::string out = xmpRun("start XMPRemote_Program; key select; key down; key down; key select; " + kIntoList +
                                       "key select; print screens; xmp state",
                                   code);
    ASSERT_EQ(0, code) << out;
    EXPECT_NE(std::string::npos, section(out, "print screens").find("top: XMP_BrandSelection")) << out;
    EXPECT_NE(std::string::npos, section(out, "xmp state").find("attempt 0 of 0 current (none)")) << out;
}
