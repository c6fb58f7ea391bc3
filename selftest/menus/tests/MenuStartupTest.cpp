// selftest_gui as a process of its own: the command line, the connection
// that never comes (on the step clock from the process's start), and the
// boot program of check mode.
// The log-truncation script in the test's own process.

#include "SelftestBox.h"

#include "menus/gui_main.h"

#include "cdisim/Simulator.h"
#include "pavotest/Eventually.h"
#include "pavotest/ForkEndingWithTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace selftest_test;

extern "C" const unsigned char GUI_LogTruncateScript[];
extern "C" const unsigned GUI_LogTruncateScriptLength;

namespace {

class MenuStartup : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }

    // The program, or with stepped the program's main in a child of this
    // process whose box clock is stepped before main reads it: a time the
    // program reads at its start must not run on real time until a "step
    // on" from outside arrives, however late that comes on a loaded machine.
    void start(const std::vector<std::string>& arguments, bool stepped = false)
    {
        const std::string root = Tolvane::getBoxRoot();
        fflush(nullptr);
        mPid = pavo_test::forkEndingWithTest();
        ASSERT_GE(mPid, 0);
        if (mPid == 0) {
            setenv("PAVO_BOX_ROOT", root.c_str(), 1);
            const int out = open((root + "/gui.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>("selftest_gui")};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (stepped) {
                cdisim::Simulator::instance().useStepClock(true);
                const int status = GUI_Main(int(argv.size() - 1), argv.data());
                fflush(nullptr);
                _exit(status);
            }
            execv(SELFTEST_GUI_PATH, argv.data());
            _exit(127);
        }
    }

    // The exit status, or -1 when the program has not ended within the bound.
    int waitExit(int boundMs = 60000)
    {
        int status = 0;
        const bool ended = pavo_test::eventually([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, boundMs);
        if (!ended)
            return -1;
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Whether the program's main thread sleeps between two tries to open the
    // server's pipe: its wait for the server has begun, and an advance of
    // the step clock counts against it.
    bool sleepsBetweenTries() const
    {
        std::ifstream in("/proc/" + std::to_string(mPid) + "/syscall");
        long number = -1;
        in >> number;
        return number == SYS_clock_nanosleep || number == SYS_nanosleep;
    }

    int cdictl(const std::string& arguments)
    {
        const std::string command = std::string(CDICTL_PATH) + " --root " + Tolvane::getBoxRoot() + " --pid " +
                                    std::to_string(mPid) + " " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    pid_t mPid = -1;
};

} // namespace

TEST_F(MenuStartup, HelpPrintsTheUsageBeforeConnecting)
{
    start({"-help", "-stress"});
    EXPECT_EQ(1, waitExit());
    const std::string out = readBoxFile("/gui.out");
    EXPECT_NE(std::string::npos, out.find("Usage: selftest_gui [-help][-check][-stress]\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("Starting")) << out;
}

TEST_F(MenuStartup, WithoutAServerItEndsAfterTheConnectTimeout)
{
    start({}, true);
    // The program's clock control comes up with its platform start; its
    // clock has stood still since the program began.
    ASSERT_TRUE(pavo_test::eventually([&] { return cdictl("step on") == 0; }, 30000));
    EXPECT_TRUE(pavo_test::eventually([&] { return readBoxFile("/gui.out").find("Starting") != std::string::npos; },
                                      30000));
    // The time-out runs from the wait's start, which "Starting" only
    // announces: an advance made before it would be lost.
    ASSERT_TRUE(pavo_test::eventually([&] { return sleepsBetweenTries(); }, 30000));
    ASSERT_EQ(0, cdictl("advance 19000"));
    int status = 0;
    EXPECT_EQ(0, waitpid(mPid, &status, WNOHANG));   // still waiting for the server
    ASSERT_EQ(0, cdictl("advance 1000"));
    EXPECT_EQ(0, waitExit());
    const std::string out = readBoxFile("/gui.out");
    EXPECT_NE(std::string::npos, out.find("selftest_gui: terminated\n")) << out;
}

TEST_F(MenuStartup, CheckModeBecomesTheBootProgram)
{
    start({"-check"});
    EXPECT_EQ(1, waitExit());   // no boot program in the box
    EXPECT_EQ(std::string::npos, readBoxFile("/gui.out").find("Starting"));

    writeBoxFile("/opt/bist/bin/selftest_boot",
                 "#!/bin/sh\necho \"$* env=$(env | grep -c PAVO_BOX_ROOT)\" > \"$(dirname \"$0\")/ran\"\nexit 7\n");
    chmod(boxFile("/opt/bist/bin/selftest_boot").c_str(), 0755);
    start({"-stress", "-check"});
    EXPECT_EQ(7, waitExit());
    EXPECT_EQ("cuiCheck env=0\n", readBoxFile("/opt/bist/bin/ran"));   // an empty environment
}

TEST_F(MenuStartup, LogTruncateScriptIsWrittenAnewAndPrivate)
{
    const std::string ours(reinterpret_cast<const char*>(GUI_LogTruncateScript), GUI_LogTruncateScriptLength);
    EXPECT_NE(0u, GUI_WriteLogTruncateScript());      // no scripts folder yet
    writeBoxFile("/tmp/bistscripts/bist_logtruncate.sh", "#!/bin/sh\necho planted\n");
    chmod(boxFile("/tmp/bistscripts/bist_logtruncate.sh").c_str(), 0777);
    writeBoxFile("/tmp/elsewhere", "kept");
    ASSERT_EQ(0u, GUI_WriteLogTruncateScript());
    EXPECT_EQ(ours, readBoxFile("/tmp/bistscripts/bist_logtruncate.sh"));
    struct stat info;
    ASSERT_EQ(0, stat(boxFile("/tmp/bistscripts/bist_logtruncate.sh").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);

    // A link in its place is replaced, its target untouched.
    std::filesystem::remove(boxFile("/tmp/bistscripts/bist_logtruncate.sh"));
    std::filesystem::create_symlink(boxFile("/tmp/elsewhere"), boxFile("/tmp/bistscripts/bist_logtruncate.sh"));
    ASSERT_EQ(0u, GUI_WriteLogTruncateScript());
    EXPECT_EQ("kept", readBoxFile("/tmp/elsewhere"));
    EXPECT_FALSE(std::filesystem::is_symlink(boxFile("/tmp/bistscripts/bist_logtruncate.sh")));
    EXPECT_EQ(ours, readBoxFile("/tmp/bistscripts/bist_logtruncate.sh"));
}
