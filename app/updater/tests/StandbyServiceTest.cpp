// The standby network service against a scripted Wi-Fi manager: when it
// scans, how it averages what the passes saw, when it switches bridges, and
// how a release interrupts a scan or a pending timer.

#include "StandbyService.h"

#include "kz/Clock.h"
#include "netmesh/IWirelessScanner.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using pavo::net::IWirelessScanner;
using pavo_boot::StandbyService;

namespace {

// Upper bound for each wait on work the service does on another thread.
constexpr int kWaitMs = 20000;

// Plays the Wi-Fi manager: a current level, the results of each scan in
// turn, and a journal of the calls.
class ScriptedWifi final : public IWirelessScanner
{
public:
    bool startNetwork() override { return note("start"); }
    int currentSignalLevel() override { return level; }
    // The pass number is taken under the lock, but the hook runs after it is dropped: a hook that
    // calls has() would otherwise deadlock on the same mutex. The results are set after the hook,
    // so whatever the hook triggers happens before this pass's results can be read. A pass beyond
    // the script sees no bridges.
    void scan() override
    {
        size_t pass;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mJournal.push_back("scan");
            pass = mPass++;
        }
        if (duringScan)
            duringScan(pass);
        mCurrent = pass < passes.size() ? passes[pass] : std::vector<ScanResult>();
    }
    // Points into the fake itself, so the list holds only until the next scan() replaces it.
    const std::vector<ScanResult>* scanResults() override { return &mCurrent; }
    void prepareSwitch() override { note("prepare"); }
    void switchTo(std::string address) override { note("switch " + address); }
    void finishSwitch() override { note("finish"); }
    void releaseNetwork() override { note("release"); }
    void stopNetwork() override { note("stop"); }

    // Returns a copy taken under the lock, so a test can compare it while the service's thread
    // goes on appending.
    std::vector<std::string> journal()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mJournal;
    }
    bool has(const std::string& entry)
    {
        for (const std::string& e : journal())
            if (e == entry)
                return true;
        return false;
    }
    // Restarts the script at pass 0 and empties the journal. scan() reads the passes outside the
    // lock, so call this only when no scan is under way.
    void nextRun(std::vector<std::vector<ScanResult>> results)
    {
        std::lock_guard<std::mutex> guard(mLock);
        passes = std::move(results);
        mPass = 0;
        mJournal.clear();
    }

    int level = 1;
    std::vector<std::vector<ScanResult>> passes;
    // Called on the scanning thread with the pass number, counted from 0; the scan does not go on
    // until it returns.
    std::function<void(size_t)> duringScan;

private:
    bool note(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mJournal.push_back(entry);
        return true;
    }

    std::mutex mLock;
    std::vector<std::string> mJournal;
    size_t mPass = 0;
    std::vector<ScanResult> mCurrent;
};

using Journal = std::vector<std::string>;

// With no scan there is no later journal entry to wait for, so the log line marks the end of the
// run. The journal must then hold the start alone.
TEST(StandbyService, AGoodLinkStartsNoScan)
{
    pavo_test::LogCapture log;
    ScriptedWifi wifi;
    wifi.level = 3;
    // Declared after the Wi-Fi fake it points to, so it is destroyed first.
    StandbyService service(&wifi);
    service.handoffDwlanAndScan();
    ASSERT_TRUE(pavo_test::eventually([&] { return log.contains("Current TNQ connection is good, not scanning"); },
                                      kWaitMs));
    EXPECT_EQ(Journal{"start"}, wifi.journal());
}

TEST(StandbyService, AveragesOverEveryPassAndSwitchesOnlyToAnotherLevel)
{
    struct Case {
        const char* name;
        int currentLevel;
        std::vector<std::vector<IWirelessScanner::ScanResult>> passes;
        const char* chosen;   // null: no switch
    };
    // The sum of a bridge's readings is divided by the three passes, not by its sightings: -30 / 3
    // = -10 against (-12 * 3) / 3 = -12. In the second case "aa" is the only candidate, but its
    // level 2 equals the current one, so nothing switches. In the third both average -3 and "bb"
    // wins. In the last, -3100 / 3 is about -1033 and no bridge is chosen.
    const Case cases[] = {
        // Seen once at -30, a bridge averages -10 and beats one seen each
        // time at -12.
        {"once", 1, {{{"aa", -30, 4}, {"bb", -12, 5}}, {{"bb", -12, 5}}, {{"bb", -12, 5}}}, "aa"},
        {"equal level", 2, {{{"aa", -30, 2}}, {}, {}}, nullptr},
        {"equal averages: the last address", 1, {{{"aa", -9, 4}, {"bb", -9, 5}}, {}, {}}, "bb"},
        {"nothing readable", 1, {{{"aa", -3100, 4}}, {}, {}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pavo_test::LogCapture log;
        ScriptedWifi wifi;
        wifi.level = c.currentLevel;
        wifi.passes = c.passes;
        StandbyService service(&wifi);
        service.handoffDwlanAndScan();
        if (c.chosen) {
            // "finish" is the last entry of a switch, so the journal is complete once it appears.
            ASSERT_TRUE(pavo_test::eventually([&] { return wifi.has("finish"); }, kWaitMs));
            EXPECT_EQ((Journal{"start", "scan", "scan", "scan", "prepare", std::string("switch ") + c.chosen,
                               "finish"}),
                      wifi.journal());
        } else {
            // A run that does not switch leaves no closing entry in the journal; either of these
            // log lines shows that it reached its decision.
            ASSERT_TRUE(pavo_test::eventually(
                [&] {
                    return log.contains("not changing tnq") || log.contains("MAC address not updated.");
                },
                kWaitMs));
            EXPECT_EQ((Journal{"start", "scan", "scan", "scan"}), wifi.journal());
        }
    }
}

TEST(StandbyService, ABridgeThatWentIsForgottenByTheNextRun)
{
    ScriptedWifi wifi;
    wifi.passes = {{{"aa", -60, 4}}, {{"aa", -60, 4}}, {{"aa", -60, 4}}};
    StandbyService service(&wifi);
    service.handoffDwlanAndScan();
    ASSERT_TRUE(pavo_test::eventually([&] { return wifi.has("switch aa"); }, kWaitMs));

    // "bb" at -90 is weaker than "aa" was at -60, so an average left over from the first run would
    // win again. Choosing "bb" shows that the old readings are gone.
    wifi.nextRun({{{"bb", -90, 5}}, {{"bb", -90, 5}}, {{"bb", -90, 5}}});
    service.handoffDwlanAndScan();
    ASSERT_TRUE(pavo_test::eventually([&] { return wifi.has("finish"); }, kWaitMs));
    EXPECT_TRUE(wifi.has("switch bb"));
}

TEST(StandbyService, AReleaseDuringTheSecondPassStopsTheScanBeforeItsNextResult)
{
    ScriptedWifi wifi;
    wifi.passes = {{{"aa", -30, 4}}, {{"bb", -3, 5}}, {{"bb", -3, 5}}};
    StandbyService service(&wifi);
    // Pass 1 is the second scan. The hook holds that scan open until the release has run to its
    // end, which also means the release cannot be waiting for the scan to return.
    wifi.duringScan = [&](size_t pass) {
        if (pass != 1)
            return;
        service.shutdownNetwork();
        // The release has run once the network is stopped.
        EXPECT_TRUE(pavo_test::eventually([&] { return wifi.has("stop"); }, kWaitMs));
    };
    service.handoffDwlanAndScan();
    ASSERT_TRUE(pavo_test::eventually([&] { return wifi.has("stop"); }, kWaitMs));
    // A later run on the same thread shows the interrupted one has ended.
    wifi.duringScan = nullptr;
    // A good level ends the later run right after its "start", so it adds just one entry to the
    // journal.
    wifi.level = 5;
    // Captured only from here on, so the message awaited below belongs to the later run.
    pavo_test::LogCapture log;
    service.handoffDwlanAndScan();
    ASSERT_TRUE(pavo_test::eventually([&] { return log.contains("not scanning"); }, kWaitMs));
    const Journal journal = wifi.journal();
    // No third "scan" and no "prepare": the strong "bb" reading of the interrupted pass led to
    // nothing.
    EXPECT_EQ((Journal{"start", "scan", "scan", "release", "stop", "start"}), journal);
}

TEST(StandbyService, TheTimerScansAfterFiveMinutesUnlessTheNetworkIsReleased)
{
    // The test moves time itself, so five minutes pass without waiting and the boundary can be
    // checked to the millisecond.
    Tolvane::TestClock clock;
    ScriptedWifi wifi;
    wifi.level = 5;   // each run ends after "start": a run is one entry
    auto runs = [&] {
        const Journal journal = wifi.journal();
        return std::count(journal.begin(), journal.end(), std::string("start"));
    };
    StandbyService service(&wifi);
    // A run asked for directly queues behind the calls before it on the
    // hand-off thread: once it is in, they have run.
    auto settle = [&](long expectedRuns) {
        // Waiting for at least the expected count and then comparing exactly also catches an extra
        // run that the timer had queued earlier.
        service.handoffDwlanAndScan();
        EXPECT_TRUE(pavo_test::eventually([&] { return runs() >= expectedRuns; }, kWaitMs));
        EXPECT_EQ(expectedRuns, runs());
    };
    service.startTimer();
    // Makes sure the timer is armed before the clock moves; it adds run 1.
    settle(1);
    // One millisecond short of 300000. Had the timer fired already, its run would be counted
    // before the direct one and settle would find 3 instead of 2.
    clock.advance(299999);
    settle(2);
    // Reaches 300000 exactly; the third run comes from the timer, as nobody asked for it directly.
    clock.advance(1);
    EXPECT_TRUE(pavo_test::eventually([&] { return runs() == 3; }, kWaitMs));

    service.startTimer();
    settle(4);
    // Released while the timer armed above is still pending. After the full five minutes settle
    // finds 5 runs, where a surviving timer would have made it 6.
    service.shutdownNetwork();
    ASSERT_TRUE(pavo_test::eventually([&] { return wifi.has("stop"); }, kWaitMs));
    clock.advance(300000);
    settle(5);
    const Journal journal = wifi.journal();
    // The journal was never cleared in this test, so this covers its whole length: the timer runs
    // released nothing, and the one shutdown did so once.
    EXPECT_EQ(1, std::count(journal.begin(), journal.end(), std::string("release")));
}

} // namespace
