// The MoCA HAL on the stand-in dmoca library: loading, the link and node
// state that the callback records, the waits on the test clock, the
// management-result exchange of a reset, and the diagnostics log.

#include "MocaTesting.h"

#include "library/bist_status.h"

#include <atomic>
#include <filesystem>
#include <future>

using namespace selftest_test;

namespace {

class MocaHal : public MocaBox
{
protected:
    void start()
    {
        ASSERT_EQ(0u, HAL_MOCA_Init());
        ASSERT_EQ(0u, HAL_MOCA_Start("lo"));
    }

    static u8 nodeCount()
    {
        u8 count = 0xFF;
        EXPECT_EQ(0u, HAL_MOCA_GetNodeCount(&count));
        return count;
    }
};

} // namespace

TEST_F(MocaHal, AMissingLibraryLeavesTheModuleNotSetUp)
{
    std::filesystem::remove(boxFile("/opt/moca/lib/libmocacli.so"));
    EXPECT_EQ(HAL_MOCA_ERR_LIBRARY, HAL_MOCA_Init());
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_MOCA_Start("lo"));

    installMoca(false);
    EXPECT_EQ(0u, HAL_MOCA_Init());
    EXPECT_STREQ(boxFile("/opt/moca/bin").c_str(), getenv("MOCA_DAEMON_PATH"));
    EXPECT_STREQ(boxFile("/opt/moca/bin/moca20core-gen23.bin").c_str(), getenv("MOCA_FIRMWARE"));
    // Set up but not started.
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_MOCA_GetLinkStatus(0, 0));
}

// The loader keeps a library under every name it was opened by, so this
// box's dmoca name stays spoilt for the process: a case of its own.
TEST_F(MocaHal, ADmocaLibraryWithoutItsEntriesIsRefused)
{
    std::filesystem::remove(boxFile("/opt/moca/lib/libdmoca.so"));
    std::filesystem::create_symlink(std::string(MOCA_STANDIN_DIR) + "/lib/libmocacli.so",
                                    boxFile("/opt/moca/lib/libdmoca.so"));
    EXPECT_EQ(0x101u, HAL_MOCA_Init());
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_MOCA_Start("lo"));
}

TEST_F(MocaHal, StartFailuresMapTheLibrarysResultAndLeaveMocaStopped)
{
    struct Case {
        int dmoca;
        u32 expected;
    } cases[] = {{1, 0x102}, {3, 0x101}, {5, 0x100}, {7, 0x105}, {9, 0x105}};
    ASSERT_EQ(0u, HAL_MOCA_Init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dmoca);
        scenario("fail dmoca_start " + std::to_string(c.dmoca) + "\n");
        EXPECT_EQ(c.expected, HAL_MOCA_Start("lo"));
        u8 started = 1;
        HAL_MOCA_IsStarted(&started);
        EXPECT_EQ(0u, started);
    }
    // Each failure undid the library's set-up: a clean start works.
    scenario("link 0\n");
    EXPECT_EQ(0u, HAL_MOCA_Start("lo"));
    EXPECT_EQ(0u, HAL_MOCA_Start("lo"));   // started already
    EXPECT_NE(std::string::npos, readBoxFile("/tmp/bistlog/dmoca.log").find("bist_dmoca_api:1.1.5\n"));
}

TEST_F(MocaHal, TheLinkWaitEndsWhenTheLinkComesOrTheTimeRunsOut)
{
    scenario("link 2000\n");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, HAL_MOCA_GetLinkStatus(0, 0));
    EXPECT_EQ(0u, whileAdvancing([] { return HAL_MOCA_GetLinkStatus(1, 5); }));
    EXPECT_EQ(0u, HAL_MOCA_GetLinkStatus(0, 0));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_MOCA_GetLinkStatus(3, 0));

    HAL_MOCA_Stop(0, 0);
    scenario("link 9000\n");
    ASSERT_EQ(0u, HAL_MOCA_Start("lo"));
    const u64 before = Tolvane::Clock::nowMs();
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, whileAdvancing([] { return HAL_MOCA_GetLinkStatus(1, 5); }));
    EXPECT_GE(Tolvane::Clock::nowMs() - before, 5000u);
    EXPECT_LT(Tolvane::Clock::nowMs() - before, 9000u);
}

TEST_F(MocaHal, NodesFollowJoinsAndDropsAndATestAdapterEndsItsWait)
{
    scenario("link 0\n"
             "join 0 0 02:00:00:00:00:01 1 1 1 0\n"     // the box itself, coordinator
             "join 500 3 02:00:00:00:00:03 0 0 0 1\n"   // a test adapter
             "drop 3000 3\n"
             "join 0 17 02:00:00:00:00:11 0 0 0 0\n");  // outside the table: ignored
    // The scenario's times count from the start, and the clock moves only
    // when told: what falls due at 0 plays without it.
    const u64 started = Tolvane::Clock::nowMs();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(pavo_test::eventually([] { return HAL_MOCA_GetLinkStatus(0, 0) == 0; }, 30000));
    // The clock goes to the adapter's join and no further until the wait is
    // over: moved on in steps meanwhile, it could reach the drop before a
    // waiter slow to start has looked, or before it has seen the join.
    std::atomic<bool> done{false};
    auto adapterWait = std::async(std::launch::async, [&] {
        const u32 result = HAL_MOCA_GetLinkStatus(2, 5);
        done = true;
        return result;
    });
    mClock->advance(started + 500 - Tolvane::Clock::nowMs());
    const bool ended = pavo_test::eventually([&] { return done.load(); }, 30000);
    if (!ended)
        mClock->advance(5000);   // its time-out, so that the waiter can be joined
    EXPECT_TRUE(ended);
    EXPECT_EQ(0u, adapterWait.get());
    EXPECT_EQ(2u, nodeCount());

    HAL_MOCA_NODE_INFO info;
    ASSERT_EQ(0u, HAL_MOCA_GetNodeInfo(3, &info));
    EXPECT_EQ(1u, info.valid);
    EXPECT_STREQ("02:00:00:00:00:03", info.macText);
    EXPECT_EQ(0u, info.local);
    EXPECT_EQ(0u, info.adapter);
    EXPECT_EQ(1u, info.backupNc);
    ASSERT_EQ(0u, HAL_MOCA_GetNodeInfo(0, &info));
    EXPECT_EQ(1u, info.nc);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_MOCA_GetNodeInfo(16, &info));

    EXPECT_TRUE(advanceTill(100, [] { return nodeCount() == 1; }));
    ASSERT_EQ(0u, HAL_MOCA_GetNodeInfo(3, &info));
    EXPECT_EQ(0u, info.valid);
    // No adapter left: the wait runs out with the link up.
    EXPECT_EQ(HAL_MOCA_ERR_NO_TORB, whileAdvancing([] { return HAL_MOCA_GetLinkStatus(2, 2); }));
}

TEST_F(MocaHal, NetworkVersionByteBecomesMajorAndMinor)
{
    struct Case {
        const char* byte;
        u8 major, minor;
    } cases[] = {{"0x20", 2, 0}, {"0", 1, 1}, {"1", 2, 0}, {"0x11", 1, 1}, {"0x25", 2, 5}};
    ASSERT_EQ(0u, HAL_MOCA_Init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        scenario(std::string("netversion ") + c.byte + "\n");
        ASSERT_EQ(0u, HAL_MOCA_Start("lo"));
        u8 major = 0, minor = 0;
        EXPECT_EQ(0u, HAL_MOCA_GetNetworkVersion(&major, &minor));
        EXPECT_EQ(c.major, major);
        EXPECT_EQ(c.minor, minor);
        HAL_MOCA_Stop(0, 0);
    }
    u8 major, minor;
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_MOCA_GetNetworkVersion(&major, &minor));
}

TEST_F(MocaHal, AResetWaitsForTheManagementResults)
{
    struct Case {
        const char* results;
        u32 expected;
    } cases[] = {
        {"mr 100 0\nmr 1500 2\n", 0},
        {"mr 100 1\n", HAL_MOCA_ERR_RST_FAIL},
        {"mr 100 0\nmr 200 3\n", HAL_MOCA_ERR_NETWORK_FAIL},
        {"mr 100 9\n", 0x105},
        {"mr 100 0\nmr 200 7\n", 0x105},
        {"", BIST_ERR_TIMEOUT},               // nothing ever comes
        {"mr 100 0\n", BIST_ERR_TIMEOUT},     // the second result never comes
        {"fail dmoca_command 9\n", 0x105},    // the request itself fails
    };
    ASSERT_EQ(0u, HAL_MOCA_Init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results);
        scenario(std::string("link 0\n") + c.results);
        ASSERT_EQ(0u, HAL_MOCA_Start("lo"));
        EXPECT_EQ(c.expected, whileAdvancing([] { return HAL_MOCA_SendReset(1, 2, 3); }));
        HAL_MOCA_Stop(0, 0);
    }
    EXPECT_NE(std::string::npos, readBoxFile("/opt/moca/calls").find("command 0x400 4 1 0 01000200"));
}

TEST_F(MocaHal, CommandsPassTheirValuesAndAFlaggedOneRestartsTheLink)
{
    scenario("link 0\njoin 0 2 02:00:00:00:00:02 0 0 0 0\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(advanceTill(10, [] { return nodeCount() == 1; }));
    EXPECT_EQ(0u, HAL_MOCA_SetLOF(1150, 0, 0));
    EXPECT_EQ(1u, nodeCount());
    EXPECT_EQ(0u, HAL_MOCA_SetTurboModeEn(1));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_MOCA_SetContinuousPowerTXMode(1, 3, 0));
    EXPECT_EQ(0u, HAL_MOCA_SetSAPMControl(1, -2, 0));
    EXPECT_EQ(0u, HAL_MOCA_GetRXPower() == BIST_ERR_NOT_SUPPORTED ? 0u : 1u);
    const std::string calls = readBoxFile("/opt/moca/calls");
    EXPECT_NE(std::string::npos, calls.find("command 0x8 2 0 0 7e04\n"));
    EXPECT_NE(std::string::npos, calls.find("command 0x4000 2 1 0 0100\n"));
    EXPECT_NE(std::string::npos, calls.find("command 0x4000 2 0 0 01fe\n"));
    EXPECT_EQ(std::string::npos, calls.find("command 0x2 "));
    // flagA: the daemon restarts the link, so nothing recorded holds.
    EXPECT_EQ(0u, HAL_MOCA_SetPreferredNC(1, 1, 0));
    EXPECT_EQ(0u, nodeCount());
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, HAL_MOCA_GetLinkStatus(0, 0));
}

TEST_F(MocaHal, PhyRatesCarryTheNodeAndItsTwelveRates)
{
    scenario("link 0\njoin 0 4 02:00:00:00:00:04 0 0 1 0\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(advanceTill(10, [] { return nodeCount() == 1; }));
    std::vector<u8> table(HAL_MOCA_NODES * HAL_MOCA_PHY_RECORD, 0xEE);
    ASSERT_EQ(0u, HAL_MOCA_GetPHYRates(table.data()));
    const u8* record = table.data() + 4 * HAL_MOCA_PHY_RECORD;
    EXPECT_EQ(1u, record[0]);
    EXPECT_EQ(0x04u, record[7]);
    EXPECT_STREQ("02:00:00:00:00:04", reinterpret_cast<const char*>(record + 8));
    u64 rate;
    std::memcpy(&rate, record + 32 + 11 * 8, 8);
    EXPECT_EQ(5000011u, rate);
    EXPECT_EQ(0u, table[0]);   // empty slots are cleared
    EXPECT_EQ(0u, table[HAL_MOCA_PHY_RECORD + 127]);
}

TEST_F(MocaHal, TheDiagnosticsLogNeedsAMocaTool)
{
    scenario("link 0\n");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, HAL_MOCA_GetLog());
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistlog/mocaDiag.log")));

    std::filesystem::create_directories(boxFile("/opt/moca/bin"));
    std::filesystem::create_symlink(std::string(MOCA_STANDIN_DIR) + "/bin/mocap", boxFile("/opt/moca/bin/mocap"));
    EXPECT_EQ(0u, HAL_MOCA_GetLog());
    const std::string fromMocap = readBoxFile("/tmp/bistlog/mocaDiag.log");
    EXPECT_NE(std::string::npos, fromMocap.find("mocap get --nodephy index 0 profile_type 8: ok"));
    EXPECT_NE(std::string::npos, fromMocap.find("Current configuration\nmocap get --config: ok"));

    // The manager's tool comes first, and the log starts afresh.
    installMoca(true);
    EXPECT_EQ(0u, HAL_MOCA_GetLog());
    const std::string fromCtl = readBoxFile("/tmp/bistlog/mocaDiag.log");
    EXPECT_EQ(0u, fromCtl.find("mocactl 2.10.7"));
    EXPECT_EQ(std::string::npos, fromCtl.find("mocap"));
}
