#include "kz/Log.h"
#include "kz/Tracer.h"

#include "../LogModuleName.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

KZ_LOG_MODULE()

namespace {

// What this file printed, as "level|file|indent|message".
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kzLogFlags = 0xFFFFFFFFu;
        kzLogLevel = 5;
        kz_log_indent = 0;
        logging_set_sink(&LogTest::sink, this);
    }
    void TearDown() override
    {
        logging_set_sink(nullptr, nullptr);
        kzLogFlags = 0xFFFFFFFFu;
        kzLogLevel = 5;
        kz_log_indent = 0;
    }

    std::string joined() const
    {
        std::string all;
        for (const std::string& l : mLines)
            all += (all.empty() ? "" : ", ") + l;
        return all;
    }

    std::vector<std::string> mLines;

private:
    static void sink(int level, const char*, const char* file, int, const char* message, void* self)
    {
        static_cast<LogTest*>(self)->mLines.push_back(std::to_string(level) + "|" + file + "|" +
                                                      std::to_string(kz_log_indent) + "|" + message);
    }
};

void traced(int level)
{
    KZ_TRACE(level);
    KZ_LOG(4, "inside");
}

TEST_F(LogTest, TracerPrintsAroundTheScopeWithIndentation)
{
    traced(5);
    EXPECT_EQ("5|/LogTest.cpp|2|begin, 4|/LogTest.cpp|2|inside, 5|/LogTest.cpp|0|end", joined());
    EXPECT_EQ(0, kz_log_indent);
}

TEST_F(LogTest, TracerAboveTheFileLevelOrWithoutTracingBitIsSilent)
{
    traced(6);                          // file level 5
    kzLogLevel = 7;
    kzLogFlags = ~kz_log::kTracing;     // bit 31 alone does not trace
    traced(6);
    EXPECT_EQ("4|/LogTest.cpp|0|inside, 4|/LogTest.cpp|0|inside", joined());
}

TEST_F(LogTest, LevelRaisedWhileOpenPrintsEndWithoutBeginAndIndentStaysAtZero)
{
    {
        KZ_TRACE(6);
        EXPECT_TRUE(mLines.empty());
        kzLogLevel = 6;
    }
    EXPECT_EQ("6|/LogTest.cpp|0|end", joined());
    EXPECT_EQ(0, kz_log_indent);
}

TEST_F(LogTest, GuardedLevelsNeedBit31AndTheFileLevel)
{
    struct Case {
        unsigned flags;
        int fileLevel;
        int level;
        bool prints;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 7, 7, true},
        {~kz_log::kEnabled, 7, 7, false},
        {~kz_log::kEnabled, 7, 3, true},   // levels 0 to 4 always print
        {0, 0, 3, true},
        {0xFFFFFFFFu, 5, 6, false},
        {0xFFFFFFFFu, 5, 5, true},
        {0xFFFFFFFFu, 2, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.fileLevel) + " " +
                     std::to_string(c.level));
        mLines.clear();
        kzLogFlags = c.flags;
        kzLogLevel = c.fileLevel;
        KZ_LOG(c.level, "statement %d", c.level);
        EXPECT_EQ(c.prints, !mLines.empty());
        EXPECT_EQ(c.prints, KZ_LOG_ON(c.level));
    }
}

// A level set on one thread while another asks it: nothing orders the two,
// so ThreadSanitizer holds them to being whole reads and writes, whichever
// comes first.
TEST_F(LogTest, ALevelIsSetWhileAnotherThreadLogs)
{
    int seen = -1;
    std::thread logger([&seen] { seen = KZ_LOG_ON(6) ? 1 : 0; });
    EXPECT_GE(logging_set_level("LogTest", 6), 1);
    logger.join();
    EXPECT_NE(-1, seen);   // either level, but read whole
    EXPECT_TRUE(KZ_LOG_ON(6));
}

TEST_F(LogTest, LevelIsSetByAllFileOrFolder)
{
    struct Case {
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"LogTest", true},
        {"outside/kzcommon/tests/LogTest", true},
        {"outside/kzcommon/tests", true},
        {"outside/kzcommon/tests/", true},
        {"outside/kzcommon", true},
        {"Test", false},                 // a base name is matched whole
        {"outside/kzcomm", false},       // and so is a folder
        {"LogTest.cpp", false},
    };
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kzLogLevel = 0;
        const int changed = logging_set_level(c.name, next);
        EXPECT_EQ(c.matches, changed > 0);
        EXPECT_EQ(c.matches ? next : 0, kzLogLevel);
        ++next;
    }
    EXPECT_EQ(0, logging_set_level(nullptr, 7));
    EXPECT_GE(logging_set_level("all", 6), 1);
    EXPECT_EQ(6, kzLogLevel);
    logging_set_level("all", 5);
}

// Levels are set by a module's path from the top of the tree, so every form
// in which the build may hand a path to the compiler names the same module:
// a build folder in the tree or beside it, a compiler cache with a base
// folder or none, a prefix map or none.
TEST(LogModuleName, EveryFormOfTheSourcePathNamesTheModuleFromTheTopOfTheTree)
{
    struct Case {
        const char* sourcePath;
        const char* buildToSource;
        const char* name;
    };
    const char* const root = "/home/dev/pavo";
    const Case cases[] = {
        // no compiler cache, no prefix map
        {"/home/dev/pavo/rvu/client/hdmi/HdmiService.cpp", "build/test", "rvu/client/hdmi/HdmiService"},
        {"/home/dev/pavo/rvu/client/hdmi/HdmiService.cpp", "../pavo", "rvu/client/hdmi/HdmiService"},
        // a prefix map took the tree's top off
        {"rvu/client/hdmi/HdmiService.cpp", "../..", "rvu/client/hdmi/HdmiService"},
        {"rvu/client/hdmi/HdmiService.cpp", "../pavo", "rvu/client/hdmi/HdmiService"},
        // a compiler cache made the path relative to the build folder
        {"../../rvu/client/hdmi/HdmiService.cpp", "../..", "rvu/client/hdmi/HdmiService"},
        {"../pavo/rvu/client/hdmi/HdmiService.cpp", "../pavo", "rvu/client/hdmi/HdmiService"},
        {"../../dev/pavo/rvu/client/hdmi/HdmiService.cpp", "../../dev/pavo", "rvu/client/hdmi/HdmiService"},
        {"pavo/rvu/client/hdmi/HdmiService.cpp", "pavo", "rvu/client/hdmi/HdmiService"},   // build folder above
        {"rvu/client/hdmi/HdmiService.cpp", "", "rvu/client/hdmi/HdmiService"},            // the tree's own top
        {"./rvu/client/hdmi/HdmiService.cpp", "", "rvu/client/hdmi/HdmiService"},
        // ... or to a folder of the build that mirrors the source's
        {"../../../../rvu/client/hdmi/HdmiService.cpp", "../..", "rvu/client/hdmi/HdmiService"},
        {"../../../../pavo/rvu/client/hdmi/HdmiService.cpp", "../pavo", "rvu/client/hdmi/HdmiService"},
        // a tree whose folder bears the name of one of its own folders
        {"../../rvu/rvu/client/X.cpp", "../../rvu", "rvu/client/X"},
        {"../../rvu/client/X.cpp", "../..", "rvu/client/X"},
        {"rvu/client/X.cpp", "../rvu", "rvu/client/X"},
        // the extension only goes: a dotted folder and a file without one stay
        {"../pavo/kernel/mod.v2/dma.c", "../pavo", "kernel/mod.v2/dma"},
        {"../pavo/tools/bin.d/run", "../pavo", "tools/bin.d/run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sourcePath) + " from " + c.buildToSource);
        EXPECT_EQ(c.name, kz_log_detail::moduleName(c.sourcePath, root, c.buildToSource));
    }
    // Another tree's files keep their whole path.
    EXPECT_EQ("/usr/include/x/Y", kz_log_detail::moduleName("/usr/include/x/Y.h", root, "../.."));
    EXPECT_EQ("/home/dev/pavo2/app/Z", kz_log_detail::moduleName("/home/dev/pavo2/app/Z.cpp", root, "../.."));
}

} // namespace
