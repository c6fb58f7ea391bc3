// The log watch runs the box's scripts: once per request, directly, one run
// of a script at a time, whatever status it ends with; a script that cannot
// start or runs away refuses its file, and so does one under way when the
// watch stops. Nothing of a script's process group outlives its run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
        // What a failed check left running.
        for (const std::string& pid : mChildren) {
            if (!ended(pid))
                kill(atoi(pid.c_str()), SIGKILL);
        }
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

    // True once the process has ended (at most a zombie for its new parent).
    static bool ended(const std::string& pid)
    {
        const std::string fields = readFile("/proc/" + pid + "/stat");
        return fields.empty() || fields.find(") Z ") != std::string::npos;
    }

    // The first line of the trace once the script has written it whole.
    std::string traced()
    {
        std::string text;
        pavo_test::eventually([&] {
            text = readFile(mTrace);
            return text.find('\n') != std::string::npos;
        }, 10000);
        return text.substr(0, text.find('\n'));
    }

    std::string mRoot;
    std::string mTrace;
    std::vector<std::string> mChildren;   // the scripts' pids the tests learnt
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
    mChildren = {child.substr(0, child.find('\n'))};
    ASSERT_FALSE(child.empty());
    const std::string stat = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
    EXPECT_TRUE(pavo_test::eventually([&] {
        const std::string fields = readFile(stat);
        return fields.empty() || fields.find(") Z ") != std::string::npos;
    }, 10000)) << readFile(stat);
}

TEST_F(LogWatch, AStopEndsTheScriptUnderWayWithItsChildAndRefusesLaterRuns)
{
    // Blocks until stopped, with a child of its own that blocks as well.
    ASSERT_EQ(0, mkfifo((mRoot + "/gate").c_str(), 0600));
    script("fdStatus.sh", "#!/bin/sh\ntail -f /dev/null &\necho \"$$ $!\" >> " + mTrace + "\nread go < " + mRoot +
                              "/gate\n");
    script("getNetstat.sh", "#!/bin/sh\necho ran >> " + mRoot + "/netstat-ran\n");
    pavo_test::LogCapture log;
    LogWatchHandler watch(nullptr);
    std::atomic<int> answered{-1};
    std::thread run([&] { answered = watch.updateFdStatus() ? 1 : 0; });
    std::istringstream ids(traced());
    std::string script, child;
    ids >> script >> child;
    mChildren = {script, child};
    ASSERT_FALSE(child.empty());

    watch.stop();
    run.join();
    EXPECT_EQ(0, answered);
    EXPECT_TRUE(log.contains("/etc/utils/fdStatus.sh stopped with its children")) << "not ended by the stop";
    EXPECT_TRUE(log.contains("Sending Return Code[-125]"));
    for (const std::string& pid : {script, child}) {
        SCOPED_TRACE(pid);
        EXPECT_TRUE(pavo_test::eventually([&] { return ended(pid); }, 10000)) << readFile("/proc/" + pid + "/stat");
    }

    EXPECT_FALSE(watch.updateNetstat());
    EXPECT_FALSE(std::filesystem::exists(mRoot + "/netstat-ran")) << "a script ran after the stop";
}

TEST_F(LogWatch, WhatAScriptLeavesRunningEndsWithIt)
{
    script("processList.sh", "#!/bin/sh\ntail -f /dev/null &\necho $! >> " + mTrace + "\nexit 0\n");
    LogWatchHandler watch(nullptr);
    EXPECT_TRUE(watch.updateProcessList());
    const std::string child = traced();
    mChildren = {child};
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(pavo_test::eventually([&] { return ended(child); }, 10000)) << readFile("/proc/" + child + "/stat");
}

} // namespace
