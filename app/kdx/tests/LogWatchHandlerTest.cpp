// The log watch runs the box's scripts: once per request, directly, one run
// of a script at a time, whatever status it ends with; a script that cannot
// start or runs away refuses its file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogWatchHandler.h"
#include "kz/BoxPath.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

namespace {

using pavo_kdx::LogWatchHandler;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kdxwatch.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
        std::filesystem::create_directories(mRoot + "/etc/utils");
        mTrace = mRoot + "/trace";
    }

    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    // A script of the box's image with this body, executable unless told.
    void script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const std::string path = mRoot + "/etc/utils/" + name;
        std::ofstream(path) << body;
        chmod(path.c_str(), mode);
    }

    std::string mRoot;
    std::string mTrace;
};

TEST_F(LogWatch, EachFileRunsItsOwnScriptOnceWhateverItsStatus)
{
    struct Case {
        const char* script;
        bool (LogWatchHandler::*update)();
    };
    const Case cases[] = {
        {"procEntriesStatus.sh", &LogWatchHandler::updateProcEntries},
        {"getNetstat.sh", &LogWatchHandler::updateNetstat},
        {"fdStatus.sh", &LogWatchHandler::updateFdStatus},
        {"processList.sh", &LogWatchHandler::updateProcessList},
        {"wifiChipLogGet.sh", &LogWatchHandler::updateWifiChipLogFile},
    };
    for (const Case& c : cases) {
        // Its arguments and its exit status: neither matters to the request.
        script(c.script, "#!/bin/sh\necho \"$0 $#\" >> " + mTrace + "\nexit 1\n");
    }
    LogWatchHandler watch(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::filesystem::remove(mTrace);
        EXPECT_TRUE((watch.*c.update)());
        EXPECT_EQ(mRoot + "/etc/utils/" + c.script + " 0\n", readFile(mTrace));
    }
}

TEST_F(LogWatch, AScriptThatCannotStartRefusesItsFile)
{
    struct Case {
        const char* why;
        const char* body;   // null: no script at all
        mode_t mode;
        int result;
    };
    const Case cases[] = {
        {"missing", nullptr, 0, -2},
        {"not executable", "#!/bin/sh\ntouch ran\n", 0644, -13},
        {"no interpreter named", "touch ran\n", 0755, -8},   // a shell would have run it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove(mRoot + "/etc/utils/getNetstat.sh");
        if (c.body)
            script("getNetstat.sh", c.body, c.mode);
        pavo_test::LogCapture log;
        LogWatchHandler watch(nullptr);
        EXPECT_FALSE(watch.updateNetstat());
        EXPECT_TRUE(log.contains("Failed to run command [/etc/utils/getNetstat.sh].  Sending Return Code[" +
                                 std::to_string(c.result) + "]"));
    }
}

TEST_F(LogWatch, RunsOfOneScriptNeverOverlap)
{
    script("getNetstat.sh", "#!/bin/sh\necho start >> " + mTrace + "\nsleep 0.2\necho end >> " + mTrace + "\n");
    LogWatchHandler watch(nullptr);
    std::thread other([&] { EXPECT_TRUE(watch.updateNetstat()); });
    EXPECT_TRUE(watch.updateNetstat());
    other.join();
    EXPECT_EQ("start\nend\nstart\nend\n", readFile(mTrace));
}

TEST_F(LogWatch, ARunawayScriptIsStoppedWithItsChildren)
{
    script("fdStatus.sh", "#!/bin/sh\nsleep 600 &\necho $! > " + mTrace + "\nwait\n");
    pavo_test::LogCapture log;
    LogWatchHandler watch(nullptr, 300);
    EXPECT_FALSE(watch.updateFdStatus());
    EXPECT_TRUE(log.contains("/etc/utils/fdStatus.sh still ran after 300 ms"));
    EXPECT_TRUE(log.contains("Sending Return Code[-110]"));
    // The script's own child went with it (at most a zombie for its new parent).
    const std::string child = readFile(mTrace);
    ASSERT_FALSE(child.empty());
    const std::string stat = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
    EXPECT_TRUE(pavo_test::eventually([&] {
        const std::string fields = readFile(stat);
        return fields.empty() || fields.find(") Z ") != std::string::npos;
    }, 10000)) << readFile(stat);
}

} // namespace
