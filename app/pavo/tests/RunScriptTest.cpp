// scripts/run.sh as a newcomer meets it, with the programs of this build
// (PAVO_BIN) on a fresh box root: the first screen after the one-time notice,
// and Ctrl-C.

#include "PavoProcess.h"

using namespace pavo_process;

namespace {

const char kNotice[] = "The box shows its one-time RVU TV notice";
const char kDemo[] = "The box shows the demo server's screen. From another terminal:";

bool socketsUnder(const std::string& root)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/run/cdisim", error))
        if (entry.path().extension() == ".sock")
            return true;
    return false;
}

class RunScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0)
            PAVO_MISSING_PREREQUISITE("python3-gi for the RVU test server");
        mBox = mRoot.path();
        mOwn = mOwnFiles.path();
    }

    // A run the test left running is stopped as a user would, so that
    // nothing of it outlives the test.
    void TearDown() override
    {
        if (mRun.running()) {
            ::kill(mRun.pid(), SIGINT);
            mRun.waitExit(kWaitMs);
        }
    }

    // The run's standard error goes to a file of the test's own: the run
    // clears its box root.
    void startRun(Child& run, const std::string& bin, const std::string& errors)
    {
        setenv("PAVO_BIN", bin.c_str(), 1);
        ASSERT_TRUE(run.start({"/bin/bash", RUN_SCRIPT}, mBox, mOwn + "/" + errors, true));
    }

    // As Ctrl-C in its terminal: run.sh stops what it started and ends.
    void interrupt(Child& run)
    {
        ::kill(run.pid(), SIGINT);
        ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs));
        const int status = run.waitExit(kWaitMs);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_FALSE(socketsUnder(mBox));
    }

    broker_harness::TempRoot mRoot;
    broker_harness::TempRoot mOwnFiles;
    std::string mBox;
    std::string mOwn;
    Child mRun;
};

} // namespace

TEST_F(RunScriptTest, AFreshBoxWaitsAtTheNoticeForTheCommandItPrintsThenShowsTheDemo)
{
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitForPrefix("Simulated box under " + mBox, nullptr, kWaitMs)) << run.log();
    // The notice waits for its user, and the script with it.
    std::string notice;
    ASSERT_TRUE(run.waitFor(has(kNotice), &notice, kWaitMs)) << run.log();

    // The command the notice line gives dismisses it.
    const std::string command = notice.substr(notice.find(": ") + 2);
    EXPECT_TRUE(contains(command, "key userinputremote0 0xE001")) << command;
    ASSERT_EQ(0, system(command.c_str())) << command;
    ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << run.log();
    EXPECT_EQ(1, countLines(run.lines(), kNotice));

    interrupt(run);
}
