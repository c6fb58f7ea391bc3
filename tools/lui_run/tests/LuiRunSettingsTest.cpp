// The settings providers through lui_run as a user runs it: a caption choice
// made with the remote's keys is the one setting changed, and saved.

#include "LuiRun.h"

#include <gtest/gtest.h>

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
