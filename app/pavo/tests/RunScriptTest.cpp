// scripts/run.sh as a newcomer meets it, with the programs of this build
// (PAVO_BIN) on a fresh box root: the first screen after the one-time notice,
// a second run on the same box, a broker that does not start, and Ctrl-C.

#include "PavoProcess.h"

using namespace pavo_process;

namespace {

const char kNotice[] = "The box shows its one-time RVU TV notice";
const char kDemo[] = "The box shows the demo server's screen. From another terminal:";

// The processes that still hold the run's lock: those of a box that runs.
std::vector<std::string> lockHolders(const std::string& lock)
{
    // Processes come and go while we look: every step may fail.
    std::vector<std::string> holders;
    std::error_code error;
    for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        std::error_code fdError;
        for (std::filesystem::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
             fd.increment(fdError))
            if (std::filesystem::read_symlink(fd->path(), fdError) == lock)
                holders.push_back(process->path().filename().string());
    }
    return holders;
}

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
        for (Child* run : {&mSecond, &mRun})
            if (run->running()) {
                ::kill(run->pid(), SIGINT);
                run->waitExit(kWaitMs);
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
        EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
        EXPECT_FALSE(socketsUnder(mBox));
    }

    broker_harness::TempRoot mRoot;
    broker_harness::TempRoot mOwnFiles;
    std::string mBox;
    std::string mOwn;
    Child mRun;
    Child mSecond;   // a second run on the same box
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

    // A second run on the same box refuses at once, naming the first, and
    // leaves the first one's files as they are.
    Child& second = mSecond;
    startRun(second, BIN_DIR, "second.err");
    const int refused = second.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(refused)) << refused;
    EXPECT_EQ(1, WEXITSTATUS(refused));
    EXPECT_TRUE(contains(second.log(), "already running (run.sh, process " + std::to_string(run.pid()) + ")"))
        << second.log();
    EXPECT_TRUE(socketsUnder(mBox));
    EXPECT_TRUE(std::filesystem::exists(mBox + "/logs/updater.log"));

    // The command the notice line gives dismisses it.
    const std::string command = notice.substr(notice.find(": ") + 2);
    EXPECT_TRUE(contains(command, "key userinputremote0 0xE001")) << command;
    ASSERT_EQ(0, system(command.c_str())) << command;
    ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << run.log();
    EXPECT_EQ(1, countLines(run.lines(), kNotice));

    interrupt(run);
}

TEST_F(RunScriptTest, ABrokerThatDoesNotStartStopsTheRunWithItsReason)
{
    // This build's programs, but a broker that gives up as a broker does.
    const std::string bin = mOwn + "/bin";
    std::filesystem::create_directories(bin);
    for (const auto& entry : std::filesystem::directory_iterator(BIN_DIR))
        std::filesystem::create_symlink(entry.path(), bin + "/" + entry.path().filename().string());
    std::filesystem::remove(bin + "/brokerd");
    std::ofstream(bin + "/brokerd") << "#!/bin/sh\necho 'Settings folder is missing, exiting' >&2\nexit 1\n";
    std::filesystem::permissions(bin + "/brokerd", std::filesystem::perms::owner_all);

    Child& run = mRun;
    startRun(run, bin, "run.err");
    const int status = run.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(0, WEXITSTATUS(status));
    const std::string errors = run.log();
    EXPECT_TRUE(contains(errors, "brokerd did not start")) << errors;
    EXPECT_TRUE(contains(errors, "Settings folder is missing, exiting")) << errors;
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
}
