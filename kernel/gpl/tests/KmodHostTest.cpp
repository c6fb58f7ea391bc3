// kmodhost and kmodctl as a developer runs them: the modules in a process
// of their own, read and driven from a shell.

#include "flashkeeper/FlashSim.h"

#include "kz/BoxPath.h"
#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/CommandOutput.h"
#include "pavotest/ForkEndingWithTest.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

using pavo_test::commandOutput;

namespace {

// Started with the step clock; stopped with SIGTERM, as Ctrl-C would.
class KmodHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        flashkeeper::FlashSim::Partition nvram("nvram", 4 * 4096);
        nvram.eraseSize = 4096;
        ASSERT_TRUE(flashkeeper::FlashSim::format(Tolvane::getBoxRoot(), {nvram}));
        int out[2];
        ASSERT_EQ(0, pipe(out));
        mPid = pavo_test::forkEndingWithTest();
        ASSERT_GE(mPid, 0);
        if (mPid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(KMODHOST_PATH, KMODHOST_PATH, "--root", Tolvane::getBoxRoot().c_str(), "--step", nullptr);
            _exit(127);
        }
        close(out[1]);
        // Ready once it says so; a generous bound only limits a failure.
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out[0], POLLIN, 0};
            if (poll(&fd, 1, 1000) > 0) {
                char c;
                if (read(out[0], &c, 1) != 1)
                    break;
                said += c;
            }
        }
        close(out[0]);
        ASSERT_EQ(0u, said.find("kmodhost: ready ")) << said;
    }

    void TearDown() override
    {
        if (mPid <= 0)
            return;
        kill(mPid, SIGTERM);
        int status = 0;
        ASSERT_EQ(mPid, waitpid(mPid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    static std::string ctl(const std::string& args, int* exitCode = nullptr)
    {
        int code = -1;
        const std::string out =
            commandOutput(std::string(KMODCTL_PATH) + " --root " + Tolvane::getBoxRoot() + " " + args, code);
        if (exitCode)
            *exitCode = code;
        else
            EXPECT_EQ(0, code) << args;
        return out;
    }

    pid_t mPid = -1;
};

TEST_F(KmodHost, KmodctlReadsWritesAndStepsTheModulesClock)
{
    // The board module's DAC detection and RF4CE nodes sit beside the GPL
    // module's objects.
    EXPECT_EQ("bos_mtd\nbos_mutex\nbos_task\nbos_time\ndacdetect\ngprf4ce_ctrl\ngprf4ce_zrcinput\n",
              ctl("ls /proc/tremon/cdi"));

    // The held clock keeps the time object still, so reads of any size agree.
    const std::string time = ctl("cat /proc/tremon/cdi/bos_time/status");
    EXPECT_EQ(time, ctl("cat /proc/tremon/cdi/bos_time/status --chunk 40"));
    const long before = std::stol(ctl("now"));
    ctl("advance 1500");
    EXPECT_EQ(before + 1500, std::stol(ctl("now")));
    EXPECT_NE(time, ctl("cat /proc/tremon/cdi/bos_time/status"));

    EXPECT_EQ("1\n", ctl("write /proc/tremon/cdi/bos_task/command x"));
    EXPECT_NE(std::string::npos, ctl("cat /proc/tremon/cdi/bos_mtd/status").find("    0   |      16384 |       4096\n"));
    EXPECT_EQ("Usage: echo clear_stats > command\n", ctl("cat /proc/tremon/cdi/bos_task/command"));

    int code = 0;
    ctl("cat /proc/tremon/cdi/nothing/status", &code);
    EXPECT_EQ(1, code);
    ctl("write /proc/tremon/cdi/bos_task/json x", &code);
    EXPECT_EQ(1, code);
}

TEST_F(KmodHost, KmodctlDrivesTheBoardsLinesAndSerialChannel)
{
    EXPECT_EQ("f0f4\n", ctl("serial c33c5aa5"));
    EXPECT_EQ("f0\n", ctl("serial fae0"));
    ctl("advance 100");
    EXPECT_EQ("f3\n", ctl("serial"));

    // The key: released, then pressed for longer than the debounce.
    ctl("gpio 3 3 1");
    ctl("advance 50");
    ctl("gpio 3 3 0");
    ctl("advance 50");
    EXPECT_EQ("800\n", ctl("cat /proc/manufacturer/fp/keys"));

    EXPECT_EQ(0u, ctl("reglog").find("0x410700 0x00000000\n"));
    int code = 0;
    ctl("gpio 3 200 1", &code);
    EXPECT_NE(0, code);
}

} // namespace
