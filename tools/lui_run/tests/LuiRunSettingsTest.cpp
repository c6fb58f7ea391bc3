// The settings providers through lui_run as a user runs it: a caption choice
// made with the remote's keys is the one setting changed, and saved.

#include "LuiRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lui_run_test::luiRun;

// The lines printed after "> COMMAND" up to the next command.
std::vector<std::string> section(const std::string& out, const std::string& command)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> ", 0) == 0)
            inside = line == "> " + command;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(LuiRunSettings, ACaptionChoiceIsTheOneSettingChangedAndSaved)
{
    int exitCode = -1;
    const std::string out =
        luiRun("start org.rvualliance.CC; key Select; key Down; key Select; print settings", exitCode);
    EXPECT_EQ(0, exitCode) << out;
    const std::vector<std::string> settings = section(out, "print settings");
    ASSERT_EQ(1u, settings.size()) << out;
    EXPECT_EQ("Display.CC.Captioning=Display.CC.Captioning.On (saved)", settings[0]);
}

// Remote setup over the scripted remote: the dispatcher's element opens the
// family of the remote in use, and the remote's setup keys open their
// elements from no screen.
TEST(RCSDispatchLuiRun, ElementsAndKeysOpenTheirFamilysScreens)
{
    struct Case {
        const char* commands;
        const char* platform;
        const char* screen;   // the top screen after the commands
        const char* logLine;  // in "print log", when not null
    };
    const Case cases[] = {
        {"remote keyinput 5; start com.vexacom.rvu.Remote", "", "RF4CE_RemoteControl", nullptr},
        {"remote keyinput 3; start com.vexacom.rvu.Remote", "", "Legacy_RemoteControl",
         "<5> XMP not supported on this platform, starting Legacy"},
        {"remote keyinput 1; start com.vexacom.rvu.Remote.LowBatteryOSD", "", "RF4CE_LowBatteryScreen", nullptr},
        // The attempt waits for the service's answer.
        {"remote outcome pair ok 2000; remote keyinput 1; key RF4CEProgram", "", "RF4CE_SimplePairingAttempt",
         nullptr},
        {"remote keyinput 1; key Low Battery Pairing", "", "RF4CE_LowBatteryScreen", nullptr},
        {"remote keyinput 1; key Low Battery Pairing", "{\"hasRF4CELowBattery\": false}", "", nullptr},
        {"key TVAV TVKey Unprogrammed", "", "Legacy_TVKeysNotProgrammed", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        int exitCode = -1;
        const std::string out = luiRun(std::string(c.commands) + "; print screens; print log", exitCode, c.platform);
        EXPECT_EQ(0, exitCode) << out;
        const std::vector<std::string> screens = section(out, "print screens");
        ASSERT_EQ(1u, screens.size()) << out;
        EXPECT_NE(std::string::npos, screens[0].find(std::string("top: ") + c.screen + ",")) << screens[0];
        if (c.logLine) {
            const std::vector<std::string> log = section(out, "print log");
            EXPECT_NE(log.end(), std::find(log.begin(), log.end(), c.logLine)) << out;
        }
    }
}

// Pairing started with the program key waits for the service, here 2 s on
// the test clock.
TEST(RF4CEWaitLuiRun, PairingThatSucceedsLaterEndsOnTheSuccessScreen)
{
    int exitCode = -1;
    const std::string out = luiRun("remote outcome pair ok 2000; remote keyinput 1; key RF4CEProgram; advance 1000; "
                                   "advance 2000; wait screen RF4CE_SimplePairingSuccess; print screens",
                                   exitCode);
    EXPECT_EQ(0, exitCode) << out;
    const std::vector<std::string> screens = section(out, "print screens");
    ASSERT_EQ(1u, screens.size()) << out;
    EXPECT_NE(std::string::npos, screens[0].find("top: RF4CE_SimplePairingSuccess,")) << out;
}

TEST(RCSMainLuiRun, CodeListPagesAndTheBatteryGate)
{
    int exitCode = -1;
    std::string out = luiRun("remote keyinput 1; start com.vexacom.rvu.Remote; remote codes Farhaven; "
                             "print text RcsCodesList; key Down; key Select; key Select; print text RcsCodesList; "
                             "key Back; print text RcsCodesList",
                             exitCode);
    EXPECT_EQ(0, exitCode) << out;
    std::vector<std::string> first = section(out, "print text RcsCodesList");
    ASSERT_EQ(3u, first.size()) << out;
    auto codes = [](int from, int to, bool more) {
        std::string s = "RcsCodesList: Codes: ";
        for (int i = from; i <= to; ++i)
            s += std::string(" 106") + (i < 10 ? "0" : "") + std::to_string(i) + ",";
        s.pop_back();
        return s + (more ? " ..." : "");
    };
    EXPECT_EQ(codes(1, 18, true), first[0]);
    EXPECT_EQ(codes(37, 40, false), first[1]);
    EXPECT_EQ(codes(19, 36, true), first[2]);

    out = luiRun("remote keyinput 5; remote battery 1 100; start com.vexacom.rvu.Remote; key Select; advance 100; "
                 "wait widget SmallOSDTitle; print text SmallOSDTitle",
                 exitCode);
    EXPECT_EQ(0, exitCode) << out;
    EXPECT_EQ((std::vector<std::string>{"SmallOSDTitle: Low Battery"}), section(out, "print text SmallOSDTitle"))
        << out;
}

TEST(ReceiverModeLuiRun, MultiBoxResetAndARefusedMode)
{
    int exitCode = -1;
    std::string out = luiRun(
        "remote keyinput 1; start com.vexacom.rvu.Remote; key Down; key Down; key Select; key Dash; "
        "key Up; key Select; key Down; key Down; key Down; key Down; key Select; key Down; "
        "remote outcome multibox ok 1000; key Select; key Select; advance 1000; "
        "wait screen Legacy_ReceiverCodes; print screens; "
        "key Select; key Up; key Select; key Dash; print remote",
        exitCode);
    EXPECT_EQ(0, exitCode) << out;
    const std::vector<std::string> screens = section(out, "print screens");
    ASSERT_EQ(1u, screens.size()) << out;
    EXPECT_NE(std::string::npos, screens[0].find("top: Legacy_ReceiverCodes,")) << out;
    std::vector<std::string> calls = section(out, "print remote");
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "setMultiboxReceiverMode 0x08")) << out;
    // The reset: multi-box off, the remote IR.
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "resetMultiboxMode")) << out;
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setRemoteType IR")) << out;

    out = luiRun("remote receivermode refuse; remote keyinput 1; start com.vexacom.rvu.Remote; key Down; key Select; "
                 "print value RcsCodesLabelButtonDropdownMenu; key Up; key Select; key Down; key Select; "
                 "print value RcsCodesLabelButtonDropdownMenu; print remote",
                 exitCode);
    EXPECT_EQ(0, exitCode) << out;
    const std::vector<std::string> shown = section(out, "print value RcsCodesLabelButtonDropdownMenu");
    ASSERT_EQ(2u, shown.size()) << out;
    EXPECT_EQ(shown[0], shown[1]);
    calls = section(out, "print remote");
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "setReceiverMode 0x02")) << out;
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "storeSettings")) << out;
}

// RF pairing over the scripted remote: no answer within the 120 s of the
// attempt ends on the failure screen, and the program key pairs once.
TEST(RFPairingLuiRun, GuidedPairingWithoutAnAnswerFailsAfter120Seconds)
{
    int exitCode = -1;
    const std::string out =
        luiRun("remote outcome pair never; start RF4CERemote_Guided; key Select; key RF4CEProgram; key RF4CEProgram; "
               "advance 119000; print screens; advance 2000; print screens; print remote",
               exitCode);
    EXPECT_EQ(0, exitCode) << out;
    const std::vector<std::string> screens = section(out, "print screens");
    ASSERT_EQ(2u, screens.size()) << out;
    EXPECT_NE(std::string::npos, screens[0].find("top: RF4CE_RFSetup,")) << out;
    EXPECT_NE(std::string::npos, screens[1].find("top: RF4CE_RFSetupFail,")) << out;
    const std::vector<std::string> calls = section(out, "print remote");
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "pairRemote")) << out;
}

// Key 1044 lays the low-battery notice over the attempt only where the
// platform has the feature; without it there is no countdown either.
TEST(RFPairingLuiRun, CountdownAndKey1044FollowTheLowBatteryFlag)
{
    struct Case {
        const char* platform;
        const char* timer;
        bool notice;
    };
    const Case cases[] = {
        {"", "RcsSetupTimer: 119 seconds remaining", true},
        {"{\"hasRF4CELowBattery\": false}", "RcsSetupTimer: RF Setup (hidden)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        int exitCode = -1;
        const std::string out = luiRun("remote outcome pair never; start RF4CERemote_Guided; key Select; "
                                       "print text RcsSetupTimer; key Low Battery Pairing; print screens; "
                                       "print text SmallOSDTitle",
                                       exitCode, c.platform);
        EXPECT_EQ(c.notice ? 0 : 1, exitCode) << out;   // print text fails without the notice
        EXPECT_EQ((std::vector<std::string>{c.timer}), section(out, "print text RcsSetupTimer")) << out;
        const std::vector<std::string> screens = section(out, "print screens");
        ASSERT_EQ(1u, screens.size()) << out;
        EXPECT_NE(std::string::npos, screens[0].find("top: RF4CE_RFSetup,")) << out;
        const std::vector<std::string> title = section(out, "print text SmallOSDTitle");
        ASSERT_EQ(1u, title.size()) << out;
        EXPECT_EQ(c.notice, title[0] == "SmallOSDTitle: Low Battery") << out;
    }
}

// A legacy remote the service holds as RF is shown as RF.
TEST(IRRFLuiRun, LegacyScreenShowsTheServicesRemoteType)
{
    int exitCode = -1;
    const std::string out = luiRun("remote type RF; remote keyinput 1; start Legacy_IRRFSetup; "
                                   "print value RcsLabelButtonDropdownMenu",
                                   exitCode);
    EXPECT_EQ(0, exitCode) << out;
    EXPECT_EQ((std::vector<std::string>{"RcsLabelButtonDropdownMenu: RF (radio)"}),
              section(out, "print value RcsLabelButtonDropdownMenu"))
        << out;
}

TEST(RCSDebugLuiRun, LegacyResetAndTheRF4CEFactoryReset)
{
    // The reset row of the program-remote menu acts on Select's release.
    int exitCode = -1;
    std::string out = luiRun("remote type RF; remote keyinput 1; start com.vexacom.rvu.Remote; key Select; "
                             "key Channel Down; key Up; key Select; print screens; print log; print remote",
                             exitCode);
    EXPECT_EQ(0, exitCode) << out;
    std::vector<std::string> screens = section(out, "print screens");
    ASSERT_EQ(1u, screens.size()) << out;
    EXPECT_NE(std::string::npos, screens[0].find("top: Legacy_ResetRemote,")) << out;
    const std::vector<std::string> log = section(out, "print log");
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "<5> Remote reset: receiver code [0x0C], remote type [IR]"))
        << out;
    std::vector<std::string> calls = section(out, "print remote");
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setRemoteType IR")) << out;

    out = luiRun("remote keyinput 5; start RF4CE_Debug; key Channel Down; key Select; print screens; print remote",
                 exitCode);
    EXPECT_EQ(0, exitCode) << out;
    screens = section(out, "print screens");
    ASSERT_EQ(1u, screens.size()) << out;
    EXPECT_NE(std::string::npos, screens[0].find("top: RF4CE_Debug,")) << out;
    calls = section(out, "print remote");
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "resetRemote 1")) << out;
}

namespace {

// The screens a provider's description holds, which the provider registers.
std::vector<std::string> describedScreens(const std::string& document)
{
    std::ifstream in(std::string(PAVO_ASSETS_DIR) + "/json/" + document);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    const std::string key = "\"ScreenName\": \"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t from = at + key.size();
        names.push_back(text.substr(from, text.find('"', from) - from));
    }
    return names;
}

} // namespace

// Every remote-setup screen opens with every widget its code looks for, in
// each language.
TEST(RCSDebugLuiRun, EveryRemoteSetupScreenOpensInEachLanguage)
{
    std::vector<std::string> screens = describedScreens("LegacyRCSProvider.json");
    for (const std::string& name : describedScreens("RF4CERCSProvider.json"))
        screens.push_back(name);
    ASSERT_EQ(48u, screens.size());
    for (const char* language : {"Common.English", "Common.Spanish", "Common.Portuguese"}) {
        SCOPED_TRACE(language);
        // The pairing attempt waits: otherwise it moves on at once.
        std::string commands = std::string("remote outcome pair never; setting Language=") + language;
        for (const std::string& name : screens)
            commands += "; start " + name + "; print screens; stop " + name;
        int exitCode = -1;
        const std::string out = luiRun(commands + "; print output", exitCode);
        EXPECT_EQ(0, exitCode) << out;
        for (const std::string& name : screens) {
            const std::vector<std::string> shown = section(out, "start " + name);
            EXPECT_TRUE(shown.empty()) << name << ": " << shown.front();
        }
        int n = 0;
        for (const std::string& line : section(out, "print screens")) {
            EXPECT_NE(std::string::npos, line.find("top: " + screens[n] + ",")) << line;
            ++n;
        }
        EXPECT_EQ(int(screens.size()), n);
        for (const std::string& line : section(out, "print output")) {
            EXPECT_EQ(std::string::npos, line.find("Unable to obtain reference")) << line;
            EXPECT_EQ(std::string::npos, line.find("Failed to init screen")) << line;
        }
    }
}
// ---------------------------------------------------------------------------
// Brand and model selection through lui_run: the search panel's phone-keypad
// entry on the test clock, the brand limit, and the start of programming.

namespace {

// The lines after each "> COMMAND", one list per time the command ran.
std::vector<std::vector<std::string>> sections(const std::string& out, const std::string& command)
{
    std::vector<std::vector<std::string>> all;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> ", 0) == 0) {
            inside = line == "> " + command;
            if (inside)
                all.emplace_back();
        } else if (inside) {
            all.back().push_back(line);
        }
    }
    return all;
}

// The top screen each "print screens" named, in order.
std::vector<std::string> topScreens(const std::string& out)
{
    std::vector<std::string> tops;
    for (const std::vector<std::string>& lines : sections(out, "print screens")) {
        const std::string line = lines.empty() ? std::string() : lines[0];
        const size_t from = line.find("top: ");
        const size_t to = line.find(',', from);
        tops.push_back(from == std::string::npos || to == std::string::npos ? line
                                                                             : line.substr(from + 5, to - from - 5));
    }
    return tops;
}

// "key NAME" n times.
std::string keys(const std::string& name, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "key " + name + "; ";
    return out;
}

// From the top-left key of the keyboard along the top row into the list.
const std::string kIntoList = keys("Right", 6);

// The RF4CE remote's menu, past a good battery, to the program-remote screen.
const std::string kRF4CEProgramRemote = "remote keyinput 5; remote battery 0 0; start com.vexacom.rvu.Remote; "
                                        "key Select; wait screen RF4CE_ProgramRemote; ";

std::vector<std::string> rows(std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const char* name : names)
        out.push_back("row " + std::to_string(out.size()) + ": " + name);
    return out;
}

// The rows that show a name: right after the screen opens every row of the
// list is shown, the rows past the last entry empty.
std::vector<std::string> named(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.size() < 2 || line.compare(line.size() - 2, 2, ": ") != 0)
            out.push_back(line);
    return out;
}

class RCSSelectionLuiRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Brands on both sides of "SO", in no order; a brand limit's history
        // is filled from the first five.
        std::ofstream out(mDatabase);
        out << "{\"brands\": [";
        const char* names[] = {"Toshiro", "sony", "Alderon", "Sharp", "Soundwave", "Panorama", "Sanyo",
                               "Zenix", "Brightvale", "Corvana", "Dunmere", "Elmstead", "Farhaven", "Greyport"};
        for (const char* name : names)
            out << (name == names[0] ? "" : ",") << "{\"name\": \"" << name
                << "\", \"models\": [], \"codeSets\": [\"T0100\"]}";
        out << "]}";
    }

    // The Legacy remote's menu down to the TV row of programming, Selected.
    std::string legacyTVRow(int brandLimit = 0) const
    {
        return "remote codedb " + mDatabase + "; remote brandlimit " + std::to_string(brandLimit) +
               "; remote keyinput 1; start com.vexacom.rvu.Remote; key Select; key Down; key Down; key Select; ";
    }

    lui_run_test::ScratchDir mDir{"luirunrcs"};
    const std::string mDatabase = mDir.file("brands.json");
};

} // namespace

// S (7 four times) and O (6 three times) wait for the 3 s pause on the test
// clock; then the first brand not below "SO", whatever its case, is the top
// row and the rows after the last brand are hidden.
TEST_F(RCSSelectionLuiRun, TripleTapSOPositionsTheBrandListAfterThePause)
{
    int exitCode = -1;
    const std::string out =
        luiRun(legacyTVRow() + "print screens; " + keys("Numeric 7", 4) + keys("Numeric 6", 3) +
                   "print text RcsSearchString; advance 2999; print text RcsSearchResults; advance 1; "
                   "print text RcsSearchString; print text RcsSearchResults",
               exitCode);
    EXPECT_EQ(0, exitCode) << out;
    EXPECT_EQ((std::vector<std::string>{"Legacy_BrandSelection"}), topScreens(out)) << out;

    const std::vector<std::vector<std::string>> typed = sections(out, "print text RcsSearchString");
    const std::vector<std::vector<std::string>> lists = sections(out, "print text RcsSearchResults");
    ASSERT_EQ(2u, typed.size()) << out;
    ASSERT_EQ(2u, lists.size()) << out;
    // A letter pending: no cursor, and 1 ms before the pause ends the list
    // has not moved.
    EXPECT_EQ((std::vector<std::string>{"RcsSearchString: SO"}), typed[0]);
    ASSERT_FALSE(lists[0].empty()) << out;
    EXPECT_EQ("row 0: Alderon", lists[0][0]);
    // The pause is over: "sony" heads the list, and only brands follow.
    EXPECT_EQ((std::vector<std::string>{"RcsSearchString: SO_"}), typed[1]);
    EXPECT_EQ(rows({"sony", "Soundwave", "Toshiro", "Zenix"}), lists[1]) << out;
}

// 4 brands in 30 days: the TV row shows the one-brand-away notice first and
// its Select opens the full list; 5: the over-limit notice, and the list
// holds only those five, sorted regardless of case.
TEST_F(RCSSelectionLuiRun, BrandLimitNoticesAndTheListsBehindThem)
{
    struct Case {
        int state;
        const char* notice;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {1, "OSD_Legacy_OneBrandAwayOSD",
         rows({"Alderon", "Brightvale", "Corvana", "Dunmere", "Elmstead", "Farhaven", "Greyport", "Panorama",
               "Sanyo", "Sharp"})},
        {2, "OSD_Legacy_OverBrandLimitOSD", rows({"Alderon", "Sharp", "sony", "Soundwave", "Toshiro"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        int exitCode = -1;
        const std::string out = luiRun(legacyTVRow(c.state) +
                                           "print screens; print tree; key Select; print screens; "
                                           "print text RcsSearchResults",
                                       exitCode);
        EXPECT_EQ(0, exitCode) << out;
        EXPECT_EQ((std::vector<std::string>{"Legacy_ProgramRemote", "Legacy_BrandSelection"}), topScreens(out))
            << out;
        const std::vector<std::vector<std::string>> tree = sections(out, "print tree");
        ASSERT_EQ(1u, tree.size());
        EXPECT_TRUE(std::any_of(tree[0].begin(), tree[0].end(), [&](const std::string& line) {
            return line.find(std::string(c.notice) + " (") != std::string::npos;
        })) << out;
        const std::vector<std::vector<std::string>> lists = sections(out, "print text RcsSearchResults");
        ASSERT_EQ(1u, lists.size()) << out;
        EXPECT_EQ(c.list, named(lists[0])) << out;
    }
}

// RF4CE: a brand without code sets offers only the two label rows, and
// either leads to the no-code screen with the polling off again; a brand
// with code sets starts programming behind the waiting notice, which takes
// no key until the result screen covers it.
TEST(RCSSelectionRF4CELuiRun, NoCodeScreenAndTheWaitingNotice)
{
    int exitCode = -1;
    std::string out = luiRun(kRF4CEProgramRemote + "key Select; print screens; " + kIntoList + keys("Down", 4) +
                                 "key Select; print screens; print text RcsSearchResults; " + kIntoList +
                                 "key Down; key Select; print screens; print remote",
                             exitCode);
    EXPECT_EQ(0, exitCode) << out;
    EXPECT_EQ((std::vector<std::string>{"RF4CE_BrandSelection", "RF4CE_ModelSelection", "RF4CE_NoCodeAvailable"}),
              topScreens(out))
        << out;
    std::vector<std::vector<std::string>> lists = sections(out, "print text RcsSearchResults");
    ASSERT_EQ(1u, lists.size()) << out;
    ASSERT_LE(2u, lists[0].size()) << out;
    EXPECT_EQ("row 0: I don't know my model", lists[0][0]);
    EXPECT_EQ("row 1: My model is not listed", lists[0][1]);
    std::vector<std::vector<std::string>> calls = sections(out, "print remote");
    ASSERT_EQ(1u, calls.size()) << out;
    const std::vector<std::string> tail = {"selectBrand Empty Brand", "enableAutoPoll", "disableAutoPoll"};
    ASSERT_LE(tail.size(), calls[0].size()) << out;
    EXPECT_EQ(tail, std::vector<std::string>(calls[0].end() - 3, calls[0].end())) << out;

    out = luiRun("remote outcome program ok 5000; " + kRF4CEProgramRemote + "key Select; " + kIntoList +
                     "key Select; " + kIntoList + "key Select; print text SmallOptionOSDDirections; key Back; "
                     "print screens; advance 5000; wait screen RF4CE_CodeTransmitResult; print remote",
                 exitCode);
    EXPECT_EQ(0, exitCode) << out;
    // "I don't know": the brand's five code sets one after another.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"SmallOptionOSDDirections: Sending the Alderon Television code to your remote (1 of 5)..."}}),
              sections(out, "print text SmallOptionOSDDirections"))
        << out;
    // Back was ignored: the notice holds the screen until the result covers it.
    EXPECT_EQ((std::vector<std::string>{"RF4CE_ModelSelection"}), topScreens(out)) << out;
    calls = sections(out, "print remote");
    ASSERT_EQ(1u, calls.size()) << out;
    EXPECT_NE(calls[0].end(), std::find(calls[0].begin(), calls[0].end(), "programMode T0100")) << out;
}
