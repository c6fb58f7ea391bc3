// The watchdog as a process with a real broker, in a network namespace of
// the test's own: its reset of a box whose updater does not answer, held
// off while it is stopped, and its journal of the ends of what it started.
// The stand-ins it starts are small shell scripts that end with it; the
// slot chooser is /bin/true, as no test here boots an image.

#include "BrokerHarness.h"

#include "pavotest/Eventually.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using broker_harness::Child;

namespace {

constexpr int kWaitMs = 60000;
const std::string kBrokerctl = std::string(BROKERCTL_PATH) + " --connect-wait " + std::to_string(kWaitMs / 1000);
// An updater that never answers and ends with the watchdog, whatever ends
// the watchdog: no stand-in outlives the test.
constexpr char kLingers[] = "while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n";

// A journal line: its time stamp and what it says.
struct Entry {
    double at;
    std::string what;
};

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool post(const std::string& event)
{
    return system((kBrokerctl + " post '" + event + "' >/dev/null 2>&1").c_str()) == 0;
}

class WatchdogProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        mBox = mRoot.path();
        mJournal = mBox + "/journal";
        mBroker.reset(new broker_harness::Broker(mBox));
        ASSERT_TRUE(mBroker->start());
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "the watchdog's journal:\n" << broker_harness::readFile(mJournal);
            std::cerr << "the watchdog's output:\n" << broker_harness::readFile(mBox + "/watchdog.log");
        }
        // Stopped, it ends what it started before it exits.
        mWatchdog.kill(SIGTERM);
        if (mBroker)
            mBroker->stop();
    }

    // A shell script in the box, executable.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string path = mBox + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

    // Its output goes to a file: a pipe that the test closes as it stops
    // the watchdog would end it by SIGPIPE on its last lines.
    void startWatchdog(const std::vector<std::string>& options)
    {
        const std::string log = mBox + "/watchdog.log";
        std::remove(log.c_str());
        std::vector<std::string> argv = {WATCHDOG_PATH, "--journal", mJournal, "--updater-log", mBox + "/updater.log"};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(mWatchdog.start(argv, mBox, log, false));
        ASSERT_TRUE(pavo_test::eventually(
            [&] { return broker_harness::readFile(log).find("\nready\n") != std::string::npos ||
                         startsWith(broker_harness::readFile(log), "ready\n"); },
            kWaitMs))
            << mWatchdog.log();
    }

    std::vector<Entry> journal() const
    {
        std::vector<Entry> entries;
        std::istringstream in(broker_harness::readFile(mJournal));
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                entries.push_back({std::atof(line.c_str()), line.substr(space + 1)});
        }
        return entries;
    }

    // The first entry at or after `from` that begins with `prefix`, or -1.
    int find(const std::string& prefix, int from = 0) const
    {
        const std::vector<Entry> entries = journal();
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < entries.size(); ++i)
            if (startsWith(entries[i].what, prefix))
                return static_cast<int>(i);
        return -1;
    }

    int count(const std::string& prefix, int from = 0) const
    {
        const std::vector<Entry> entries = journal();
        return static_cast<int>(std::count_if(entries.begin() + std::min<size_t>(std::max(from, 0), entries.size()),
                                              entries.end(),
                                              [&](const Entry& e) { return startsWith(e.what, prefix); }));
    }

    // Waits for the entry and gives its index; -1 after the bound.
    int waitFor(const std::string& prefix, int from = 0)
    {
        int found = -1;
        pavo_test::eventually([&] { return (found = find(prefix, from)) >= 0; }, kWaitMs);
        return found;
    }

    // The process id an entry ends with ("Restart: updater started 812").
    pid_t pidOf(int index) const
    {
        const std::string what = journal()[static_cast<size_t>(index)].what;
        return static_cast<pid_t>(std::atoi(what.c_str() + what.rfind(' ') + 1));
    }

    broker_harness::TempRoot mRoot;
    std::string mBox;
    std::string mJournal;
    std::unique_ptr<broker_harness::Broker> mBroker;
    Child mWatchdog;
};

// An updater that never answers gets the box reset once a time-out has
// passed since the first ping: the reset line with the whole seconds, the
// restart a reboot takes, and a new updater, which has a full time-out from
// the restart before the next reset.
TEST_F(WatchdogProcessTest, AnUpdaterThatNeverAnswersGetsTheBoxResetAndTheNewOneAFullTimeOut)
{
    const std::string updater = script("updater", kLingers);
    startWatchdog({"--ping-ms", "100", "--timeout-ms", "1000", "--restart", "/bin/true", updater});

    const int reset = waitFor("Reset: ");
    ASSERT_GE(reset, 0);
    std::vector<Entry> entries = journal();
    EXPECT_EQ("Reset: the updater has not answered for 1 s", entries[reset].what);
    // The first ping goes a period after the start, the reset a time-out later.
    EXPECT_GE(entries[reset].at, 1.1);
    // Pings went unanswered all the while, and were journaled as such.
    EXPECT_GE(count("Missed "), 5);
    const int bootsim = waitFor("Restart: bootsim ", reset);
    ASSERT_GE(bootsim, 0);
    EXPECT_EQ("Restart: bootsim 0", journal()[bootsim].what);
    const int started = waitFor("Restart: updater started ", bootsim);
    ASSERT_GE(started, 0);
    const pid_t first = pidOf(started);
    EXPECT_EQ(0, ::kill(first, 0)) << "the new updater runs";

    // The new updater does not answer either: reset again, a full time-out
    // after its start, and it is killed by the restart.
    const int again = waitFor("Reset: ", started);
    ASSERT_GE(again, 0);
    ASSERT_GE(waitFor("Restart: updater started ", again), 0);
    entries = journal();
    EXPECT_GE(entries[again].at - entries[started].at, 1.0);
    EXPECT_EQ("Reset: the updater has not answered for 1 s", entries[again].what);
    EXPECT_GE(find("Restart: stopped pavo_updater " + std::to_string(first), again), 0);
}

// Stopped, it resets nothing however long the updater is silent, while the
// pings and their misses go on; started again, it gives a full time-out and
// then resets.
TEST_F(WatchdogProcessTest, AStoppedWatchdogDoesNotResetAndStartedAgainItDoes)
{
    const std::string updater = script("updater", kLingers);
    startWatchdog({"--ping-ms", "100", "--timeout-ms", "500", "--restart", "/bin/true", updater});
    ASSERT_TRUE(post("IPC Stop Watchdog Event"));
    // The stop may come after a first reset on a loaded machine. The ping
    // loop journals a reset it decided, and the restart that follows,
    // before its next miss: from the first miss after the stop on, it
    // knows itself stopped.
    const int stop = waitFor("Stop");
    ASSERT_GE(stop, 0);
    const int stopped = waitFor("Missed ", stop);
    ASSERT_GE(stopped, 0);
    // Three time-outs of silence, counted by the watchdog's own misses.
    ASSERT_TRUE(pavo_test::eventually([&] { return count("Missed ", stopped) >= 15; }, kWaitMs));
    EXPECT_EQ(-1, find("Reset: ", stopped));
    EXPECT_EQ(-1, find("Restart: ", stopped));

    ASSERT_TRUE(post("IPC Start Watchdog Event"));
    const int start = waitFor("Start", stopped);
    ASSERT_GE(start, 0);
    const int reset = waitFor("Reset: ", start);
    ASSERT_GE(reset, 0);
    EXPECT_GE(waitFor("Restart: updater started ", reset), 0);
    const std::vector<Entry> entries = journal();
    // A full time-out from the start, less the moment the line took.
    EXPECT_GE(entries[reset].at - entries[start].at, 0.4);
    EXPECT_EQ(reset, find("Reset: ", stopped)) << "a reset between the stop and the start";
}

// A process it started that ends unasked is journaled once, with its name,
// its process id and how it ended, after the line that told its start.
TEST_F(WatchdogProcessTest, AnUnaskedEndOfAStartedProcessIsJournaled)
{
    struct Case {
        const char* name;     // which of the two gets `body`: "kdx" or "updater"
        const char* body;     // the other lingers
        int signal;           // sent from outside, or 0
        const char* end;
    };
    const Case cases[] = {
        {"updater", kLingers, SIGKILL, "killed by SIGKILL"},
        {"kdx", kLingers, SIGSEGV, "killed by SIGSEGV"},
        {"kdx", "exit 3\n", 0, "with status 3"},
        {"updater", "exit 0\n", 0, "with status 0"},   // as after the update it asked a reboot for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.end);
        const bool updater = std::string(c.name) == "updater";
        const std::string kdx = script("kdx", updater ? kLingers : c.body);
        const std::string program = script("updater", updater ? c.body : kLingers);
        std::remove(mJournal.c_str());
        startWatchdog({"--boot-program", mBox + "/kdx.log", kdx, "--restart", "/bin/true", program});
        ASSERT_TRUE(post("IPC Watchdog Reboot Event"));
        const int started = waitFor(updater ? "Restart: updater started " : "Restart: kdx started ");
        ASSERT_GE(started, 0);
        const pid_t pid = pidOf(started);
        if (c.signal != 0) {
            ASSERT_EQ(0, ::kill(pid, c.signal));
        }
        const std::string name = updater ? "pavo_updater" : "kdx";
        const int ended = waitFor("Ended: ");
        ASSERT_GT(ended, started);
        EXPECT_EQ("Ended: " + name + " " + std::to_string(pid) + " " + c.end, journal()[ended].what);
        // The other one, ended by the stop, is not.
        mWatchdog.kill(SIGTERM);
        EXPECT_EQ(1, count("Ended: "));
        EXPECT_EQ(1, count("Stop: "));
    }
}

// What the watchdog ends itself, on a reboot and on its stop, is journaled
// as its own and never as an unasked end.
TEST_F(WatchdogProcessTest, TheEndsItMakesItselfAreNotJournaledAsUnasked)
{
    const std::string kdx = script("kdx", kLingers);
    const std::string updater = script("updater", kLingers);
    startWatchdog({"--boot-program", mBox + "/kdx.log", kdx, "--restart", "/bin/true", updater});
    ASSERT_TRUE(post("IPC Watchdog Reboot Event"));
    const int first = waitFor("Restart: updater started ");
    ASSERT_GE(first, 0);
    ASSERT_TRUE(post("IPC Watchdog Reboot Event"));
    const int second = waitFor("Restart: updater started ", first + 1);
    ASSERT_GE(second, 0);
    EXPECT_GE(find("Restart: stopped pavo_updater " + std::to_string(pidOf(first)), first), 0);
    mWatchdog.kill(SIGTERM);
    EXPECT_EQ(2, count("Restart: stopped "));
    EXPECT_EQ(2, count("Stop: "));
    EXPECT_EQ(0, count("Ended: ")) << broker_harness::readFile(mJournal);
}

} // namespace
