// The updater program's command line: what each option sets, and a network
// interface name that is not one, which is dropped without ending the parse,
// so that the supervisor still starts the client on the default interfaces.

#include "UpdaterArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using pavo_updater::UpdaterArgs;

namespace {

struct Parsed {
    bool ok = false;
    std::string errors;
};

Parsed parse(std::vector<std::string> words, UpdaterArgs& args)
{
    words.insert(words.begin(), "pavo_updater");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    Parsed parsed;
    testing::internal::CaptureStderr();
    parsed.ok = args.Parse(static_cast<int>(words.size()), argv.data());
    parsed.errors = testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(UpdaterArgs, ABadInterfaceNameIsDroppedAndTheRestOfTheLineStillCounts)
{
    const std::string refused = "Invalid network interface name";
    struct Case {
        std::vector<std::string> words;
        bool hasInterface;
        const char* interfaceName;
        bool warned;
    };
    const Case cases[] = {
        {{"-l", "-e", "lo", "--hw-low-power"}, true, "lo", false},
        {{"-l", "-eeth0:1", "--hw-low-power"}, true, "eth0:1", false},
        {{"-l", "-e", "", "--hw-low-power"}, false, "", true},
        {{"-l", "-e", "lo; reboot", "--hw-low-power"}, false, "", true},
        {{"-l", "-e", "$(id)", "--hw-low-power"}, false, "", true},
        {{"-l", "-e", "a23456789012345x", "--hw-low-power"}, false, "", true},   // 16 characters
        {{"-l", "-e", "eth\n0", "--hw-low-power"}, false, "", true},
        // A good name is not undone by a bad one, nor a bad one kept over a good one.
        {{"-l", "-e", "lo", "-e", "bad name", "--hw-low-power"}, true, "lo", true},
        {{"-l", "-e", "bad name", "-e", "eth1", "--hw-low-power"}, true, "eth1", true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += "[" + word + "]";
        SCOPED_TRACE(line);
        UpdaterArgs args;
        const Parsed parsed = parse(c.words, args);
        EXPECT_TRUE(parsed.ok) << parsed.errors;
        EXPECT_FALSE(args.usageError());
        EXPECT_EQ(c.hasInterface, args.hasInterface);
        EXPECT_EQ(c.interfaceName, args.interfaceName);
        EXPECT_EQ(c.warned, parsed.errors.find(refused) != std::string::npos) << parsed.errors;
        // The options after the bad name were read.
        EXPECT_TRUE(args.consoleLog);
        EXPECT_TRUE(args.hwLowPower);
    }
}

// A command line the program does not take still ends the parse: only the
// interface name is forgiven.
TEST(UpdaterArgs, OtherRefusalsStillEndTheParse)
{
    const std::vector<std::string> lines[] = {
        {"-e"},
        {"--dump-header", "middle"},
        {"--flash-local", ""},
        {"--no-such-option"},
        {"word"},
    };
    for (const std::vector<std::string>& words : lines) {
        SCOPED_TRACE(words[0]);
        UpdaterArgs args;
        EXPECT_FALSE(parse(words, args).ok);
    }
}

} // namespace
