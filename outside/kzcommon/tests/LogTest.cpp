#include "kz/Log.h"
#include "kz/Tracer.h"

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

} // namespace
