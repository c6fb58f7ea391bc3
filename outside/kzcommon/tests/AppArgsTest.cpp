/*
 * Runs command lines through a small AppArgs subclass and compares the trace its handlers leave
 * with the expected one. Parse calls back into the overridden handlers, which append to one shared
 * string, so the order of the calls is checked along with their arguments. The return value,
 * helpRequested and usageError then tell apart a finished parse, a request for help, a bad command
 * line and a refusal by a handler.
 */
#include "kz/AppArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Args : public Tolvane::AppArgs
{
public:
    // The base gets room for four options and all four are taken here, which is why one more
    // addOption fails at the end of the test. The second argument says whether the option takes a
    // value; the last is the id passed to handleOption.
    Args() : AppArgs(4)
    {
        addOption("v", false, nullptr, 1);
        addOption("e", true, nullptr, 6);
        addOption("reset-to-factory-defaults", false, &resetFlag, 9);
        addOption("level", true, nullptr, 11);
    }
    std::string seen;
    int resetFlag = 0;

protected:
    bool handleOption(int id, const char* argument) override
    {
        seen += std::to_string(id);
        if (argument)
            seen += std::string("(") + argument + ")";
        seen += " ";
        // The trace is written before this verdict, so a refused option still shows: an empty
        // value for -e leaves "6() ", and the -v after it adds nothing.
        return !(id == 6 && argument && !*argument);   // an empty interface name is refused
    }
    bool handleArgument(const char* argument) override
    {
        seen += std::string("[") + argument + "] ";
        return true;
    }
    void printUsage() override { seen += "usage "; }
};

} // namespace

TEST(AppArgs, HandsEachOptionToTheProgram)
{
    // help: "-h" or "--help" asked for the usage; wrong: a command line
    // the program does not take. A handler's refusal is neither.
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        const char* seen;
        bool help, wrong;
    };
    const Case cases[] = {
        {{"pavo"}, true, "", false, false},
        {{"pavo", "-v", "-e", "eth0"}, true, "1 6(eth0) ", false, false},
        {{"pavo", "-eeth1", "--reset-to-factory-defaults"}, true, "6(eth1) 9 ", false, false},
        {{"pavo", "--level=7", "--level", "3", "file"}, true, "11(7) 11(3) [file] ", false, false},
        {{"pavo", "--", "-v"}, true, "[-v] ", false, false},
        {{"pavo", "-h"}, false, "usage ", true, false},
        {{"pavo", "-v", "--help", "-e", "eth0"}, false, "1 usage ", true, false},
        {{"pavo", "--help=1"}, false, "usage ", false, true},
        {{"pavo", "-vx"}, false, "usage ", false, true},
        {{"pavo", "--no-such-option"}, false, "usage ", false, true},
        {{"pavo", "--reset-to-factory-defaults=1"}, false, "usage ", false, true},
        {{"pavo", "-e"}, false, "usage ", false, true},
        {{"pavo", "-e", "", "-v"}, false, "6() ", false, false},   // refused: parsing stops
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const char* a : c.argv)
            trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        // The trace only grows, so each case needs an object of its own.
        Args args;
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(c.ok, args.Parse(static_cast<int>(argv.size()), argv.data()));
        EXPECT_EQ(c.seen, args.seen);
        EXPECT_EQ(c.help, args.helpRequested());
        EXPECT_EQ(c.wrong, args.usageError());
    }

    Args args;
    char* argv[] = {const_cast<char*>("pavo"), const_cast<char*>("--reset-to-factory-defaults")};
    EXPECT_TRUE(args.Parse(2, argv));
    // The registered int receives the option's id, so a nonzero id is needed to tell a set flag
    // from its initial 0.
    EXPECT_EQ(9, args.resetFlag);
    EXPECT_FALSE(args.addOption("one-too-many", false, nullptr, 12));   // room for four
}
