// The client application's command line.

#include "PavoAppArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using pavoapp::PavoAppArgs;

namespace {

struct Parsed {
    PavoAppArgs args;
    std::string errors;
};

void parse(std::vector<std::string> words, Parsed& out)
{
    words.insert(words.begin(), "pavo");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    out.args.Parse(static_cast<int>(words.size()), argv.data());
    out.errors = testing::internal::GetCapturedStderr();
}

TEST(PavoAppArgs, OptionsSetTheirFields)
{
    struct Case {
        std::vector<std::string> words;
        bool version, console, prompt, hasInterface;
        std::string interfaceName;
        bool shadows, strokeText, reset, standby;
    };
    const Case cases[] = {
        {{}, false, false, false, false, "", true, true, false, false},
        {{"-v", "-l"}, true, true, false, false, "", true, true, false, false},
        {{"-p", "-e", "lo"}, false, false, true, true, "lo", true, true, false, false},
        {{"--no-rvu2-shadows"}, false, false, false, false, "", false, true, false, false},
        {{"--no-rvu2-stroke-text", "--reset-to-factory-defaults"}, false, false, false, false, "", true, false, true,
         false},
        {{"--one-touch-standby"}, false, false, false, false, "", true, true, false, true},
        // An empty interface is refused and ends the parse: the defaults stay.
        {{"-l", "-e", "", "-v"}, false, true, false, false, "", true, true, false, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += "[" + word + "]";
        SCOPED_TRACE(line);
        Parsed parsed;
        parse(c.words, parsed);
        const PavoAppArgs& a = parsed.args;
        EXPECT_EQ(c.version, a.printVersion);
        EXPECT_EQ(c.console, a.consoleLog);
        EXPECT_EQ(c.prompt, a.prompt);
        EXPECT_EQ(c.hasInterface, a.hasInterface);
        EXPECT_EQ(c.interfaceName, a.interfaceName);
        EXPECT_EQ(c.shadows, a.rvu2Shadows);
        EXPECT_EQ(c.strokeText, a.rvu2StrokeText);
        EXPECT_EQ(c.reset, a.factoryReset);
        EXPECT_EQ(c.standby, a.oneTouchStandby);
    }
}

TEST(PavoAppArgs, AnEmptyInterfaceIsReported)
{
    Parsed parsed;
    parse({"-e", ""}, parsed);
    EXPECT_NE(std::string::npos, parsed.errors.find("Invalid Network Interface String\n"));
}

TEST(PavoAppArgs, TheUsageNamesTheBootSupervisorsForm)
{
    Parsed parsed;
    parse({"--no-such-option"}, parsed);
    EXPECT_NE(std::string::npos, parsed.errors.find("pavo [-h] [-v] [-l] [-p] [-e name] [--reset-to-factory-defaults]\n"));
    EXPECT_NE(std::string::npos, parsed.errors.find("     --start-one-touch-standby  - launch with one touch standby\n"));
}

} // namespace
