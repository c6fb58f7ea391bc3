// The MoCA commands through the registry, on the stand-in dmoca library: the
// module's own set-up, the node searches and the result layouts.

#include "MocaTesting.h"

#include "library/bist_status.h"

using namespace selftest_test;

namespace {

class MocaCommands : public MocaBox
{
};

} // namespace

TEST_F(MocaCommands, CommandsWaitForTheModuleAndVersionsSetItUp)
{
    scenario("link 0\napi 0x02010007\nrelease 0x00030104\nhw 1\n");
    EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(0x4C23).result);   // NodeCount
    EXPECT_EQ(0u, runCommand(0x4C31).result);                     // Stop: nothing to stop
    // Versions sets the module up, and answers what the HAL says before a start.
    EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(0x4C25).result);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(0x4C23).result);   // set up, not started
    ASSERT_EQ(0u, runCommand(0x4C30).result);                     // MoCaStart
    const Answer versions = runCommand(0x4C25);
    ASSERT_EQ(0u, versions.result);
    // 1.1.5, 2.1.7, 4.1.3, 2.0
    EXPECT_EQ("0101000502010007040100030200", versions.response);
    EXPECT_NE(std::string::npos, readBoxFile("/stubs/calls").find("ifconfig eth0 up"));
    const Answer count = runCommand(0x4C23);
    EXPECT_EQ(0u, count.result);
    EXPECT_EQ("00", count.response);
}

TEST_F(MocaCommands, NodeSearchesFindTheCoordinatorsAndTheRemoteNode)
{
    scenario("link 0\n"
             "join 0 0 02:00:00:00:00:0A 1 1 0 1\n"    // the box: backup coordinator
             "join 0 1 02:00:00:00:00:0B 0 0 1 0\n");  // the test adapter: coordinator
    ASSERT_EQ(0u, runCommand(0x4C30).result);
    ASSERT_TRUE(advanceTill(10, [] { return runCommand(0x4C23).response == "02"; }));
    const struct {
        u32 command;
        const char* payload;
        u32 result;
        const char* response;
    } cases[] = {
        {0x4C48, "", 0, "0102000000000B"},             // NC: slot 1
        {0x4C49, "", 0, "0002000000000A"},             // backup NC: slot 0
        {0x4C22, "", 0, "02000000000B"},               // the first remote node
        {0x4C22, "00", 0, "02000000000A"},             // a given node
        {0x4C22, "05", BIST_ERR_PARAMETER, ""},        // not active
        {0x4C24, "", 0, ""},                           // a test adapter is there
        {0x4C26, "01", 0, "010000010002000000000B"},   // valid, flags, NC, MAC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + c.payload);
        const Answer a = runCommand(c.command, c.payload);
        EXPECT_EQ(c.result, a.result);
        EXPECT_EQ(c.response, a.response);
    }
    // All slots: 16 records of 11 bytes.
    EXPECT_EQ(16u * 22u, runCommand(0x4C26).response.size());
}

TEST_F(MocaCommands, WithoutNodesOrLinkTheSearchesSayWhy)
{
    scenario("link 0\n");
    ASSERT_EQ(0u, runCommand(0x4C30).result);
    ASSERT_TRUE(advanceTill(10, [] { return runCommand(0x4C20).result == 0; }));
    EXPECT_EQ(BIST_ERR_DRIVER, runCommand(0x4C48).result);           // GetNC, no nodes
    EXPECT_EQ(HAL_MOCA_ERR_NO_TORB, runCommand(0x4C22).result);      // no remote node
    EXPECT_EQ(HAL_MOCA_ERR_NO_TORB, runCommand(0x4C24).result);
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, runCommand(0x4C65).result);    // RX power

    runCommand(0x4C31);
    scenario("");   // no link this time
    ASSERT_EQ(0u, runCommand(0x4C30).result);
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, runCommand(0x4C48).result);
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, runCommand(0x4C42, "000100020003").result);   // SendReset checks first
}

TEST_F(MocaCommands, LinkStatusWaitsOnTheBoxClock)
{
    scenario("link 2000\n");
    ASSERT_EQ(0u, runCommand(0x4C30).result);
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, runCommand(0x4C20).result);
    EXPECT_EQ(0u, whileAdvancing([] { return runCommand(0x4C20, "0105").result; }));
}

TEST_F(MocaCommands, LogAndRatesComeBackInTheirLayout)
{
    installMoca(true);
    scenario("link 0\njoin 0 2 02:00:00:00:00:02 0 0 0 0\n");
    ASSERT_EQ(0u, runCommand(0x4C30).result);
    ASSERT_TRUE(advanceTill(10, [] { return runCommand(0x4C23).response == "01"; }));
    const Answer log = runCommand(0x4C21);
    EXPECT_EQ(BIST_LOG, log.result);
    EXPECT_EQ(0u, log.response.find("mocactl 2.10.7 (stand-in)\n"));

    const Answer rates = runCommand(0x4C50);
    ASSERT_EQ(0u, rates.result);
    ASSERT_EQ(16u * (16u + 12u * 16u), rates.response.size());
    const std::string slot2 = rates.response.substr(2 * (16 + 12 * 16), 16 + 16);
    EXPECT_EQ("0100020000000002" "00000000002DC6C0", slot2);   // 3000000: the stand-in's first rate of node 2
}
