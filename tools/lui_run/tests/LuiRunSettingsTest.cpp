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
