// Power management against the simulated kernel: a sleep holds the caller
// until the wake timer (sped up) or a key wakes the box, and halt runs the
// box's halt.

#include "brcm_pm.h"

#include "kz/BoxPath.h"
#include "pavotest/Eventually.h"
#include "pavotest/ForkEndingWithTest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

class SimulatedKernel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/suspendsim-box-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mRoot = pattern;
        int out[2];
        ASSERT_EQ(0, pipe(out));
        std::string root = mRoot;
        const char* argv[] = {SUSPEND_SIM_PATH, "--root", root.c_str(), "--divisor", "1000", nullptr};
        mSim = pavo_test::forkEndingWithTest();
        ASSERT_GE(mSim, 0);
        if (mSim == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(SUSPEND_SIM_PATH, const_cast<char**>(argv));
            _exit(127);
        }
        close(out[1]);
        char ready[16] = {};
        EXPECT_GT(read(out[0], ready, sizeof ready - 1), 0);   // "ready" once the tree stands
        close(out[0]);
        Tolvane::setBoxRoot(mRoot);
    }

    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        if (mSim > 0) {
            kill(mSim, SIGTERM);
            waitpid(mSim, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    std::string journal()
    {
        std::ifstream in(mRoot + "/suspend.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string mRoot;
    pid_t mSim = -1;
};

TEST_F(SimulatedKernel, SleepLastsUntilTheTimerOrAKeyWakesTheBox)
{
    void* pm = brcm_pm_init();
    ASSERT_NE(nullptr, pm);

    // 1670 to 2029 s at a thousandth: about two seconds.
    EXPECT_EQ(0, brcm_pm_suspend(pm, 1));
    int triggered = -1;
    EXPECT_EQ(0, brcm_pm_get_wake_timer_wakeup_triggered(&triggered));
    EXPECT_EQ(1, triggered);
    // The kernel notes the sleep as it lets the writer go.
    EXPECT_TRUE(pavo_test::eventually([&] { return journal() == "standby timer\n"; }, 30000)) << journal();

    auto sleeping = std::async(std::launch::async, [pm] { return brcm_pm_suspend(pm, 1); });
    // Held while nothing wakes it; the key's time is a bound for a loaded machine only.
    EXPECT_EQ(std::future_status::timeout, sleeping.wait_for(std::chrono::milliseconds(300)));
    // A key while the box is awake wakes nothing, so keys come until one lands in the sleep.
    for (int tries = 0; tries < 300 && sleeping.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++tries)
        kill(mSim, SIGUSR1);
    ASSERT_EQ(std::future_status::ready, sleeping.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(0, sleeping.get());
    EXPECT_EQ(0, brcm_pm_get_wake_timer_wakeup_triggered(&triggered));
    EXPECT_EQ(0, triggered);
    EXPECT_TRUE(pavo_test::eventually([&] { return journal() == "standby timer\nstandby key\n"; }, 30000))
        << journal();

    EXPECT_EQ(0, brcm_pm_suspend(pm, 5));
    brcm_pm_close(pm);
    std::ifstream halted(mRoot + "/halt.log");
    std::string line;
    EXPECT_TRUE(std::getline(halted, line));
    EXPECT_EQ("halted", line);
}

} // namespace
