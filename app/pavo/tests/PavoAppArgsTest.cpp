// The client application's command line.

#include "PavoAppArgs.h"

#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using pavoapp::PavoAppArgs;

namespace {

struct Parsed {
    PavoAppArgs args;
    std::string errors;
};

// Takes the words by value because argv needs writable characters; the pointers are good only
// until this function returns.
void parse(std::vector<std::string> words, Parsed& out)
{
    // Parse() expects the program's name in front: {"-e", "lo"} becomes a count of 3. The
    // insertion must come before the pointers are collected, since it moves the strings.
    words.insert(words.begin(), "pavo");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    // The closing null follows the C convention for argv and is not part of the count passed on.
    argv.push_back(nullptr);
    // Google Test allows one capture of stderr at a time, so it is closed straight after the
    // parse.
    testing::internal::CaptureStderr();
    out.args.Parse(static_cast<int>(words.size()), argv.data());
    out.errors = testing::internal::GetCapturedStderr();
}

TEST(PavoAppArgs, OptionsSetTheirFields)
{
    struct Case {
        std::vector<std::string> words;
        // The rows below are positional: a field added or moved here shifts the meaning of their
        // values.
        bool version, console, prompt, hasInterface;
        std::string interfaceName;
        bool shadows, strokeText, reset, standby;
    };
    // The first row fixes the defaults: shadows and stroke text on, everything else off. In the
    // last row -l stands before the refused interface and takes effect, while -v stands after it
    // and does not.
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
        // A fresh object for each row, so no option carries over from the row before.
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

// The program itself: help and a command line it does not take end at once,
// before the broker is waited for (none runs here) and before anything
// starts. The time-out only ends a program that started all the same.
TEST(PavoCommandLine, HelpAndWrongOptionsEndWithTheUsage)
{
    // An array rather than a pointer to a literal, because mkdtemp() writes the final name into
    // it.
    char pattern[] = "/tmp/pavo-args-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string box = pattern;
    struct Case { const char* options; int code; const char* problem; };
    const Case cases[] = {
        {"-l -h", 0, ""},
        {"-l --help", 0, ""},
        {"-l --start-one-touch-standby", 2, "unknown option '--start-one-touch-standby'"},
        {"-l -e", 2, "option '-e' needs an argument"},
        {"-l -v now", 2, "unexpected argument 'now'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Starts at a value no case expects, so a code that was never set cannot pass for a
        // result.
        int code = -1;
        // The options are left unquoted for the shell to split: "-l -v now" arrives as three
        // words. Both output streams are joined, so the checks need not know which one carries the
        // usage. A run ended by timeout gives 124, which matches neither 0 nor 2.
        const std::string out = pavo_test::commandOutput(
            "PAVO_BOX_ROOT=" + box + " timeout 60 " + PAVO_PATH + " " + c.options + " 2>&1", code);
        EXPECT_EQ(c.code, code) << out;
        EXPECT_NE(std::string::npos, out.find(c.problem)) << out;
        EXPECT_NE(std::string::npos, out.find("[-h] [-v] [-l] [-p] [-e name] [--reset-to-factory-defaults]\n")) << out;
        EXPECT_NE(std::string::npos, out.find("     --one-touch-standby  - launch with one touch standby\n")) << out;
        // The refusal itself quotes this option, so the search includes the two spaces and dash of
        // a help entry: only a listing in the usage would match.
        EXPECT_EQ(std::string::npos, out.find("--start-one-touch-standby  -")) << out;
        EXPECT_EQ(std::string::npos, out.find("pavo started")) << out;
    }
    // Reached even after failed checks, since EXPECT lets the loop go on.
    std::filesystem::remove_all(box);
}

} // namespace
