// The settings providers through lui_run as a user runs it: a caption choice
// made with the remote's keys is the one setting changed, and saved.

#include "LuiRun.h"

#include <gtest/gtest.h>

#include <algorithm>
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
