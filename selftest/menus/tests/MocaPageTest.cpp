// The MoCA link test over the stand-in server's scripted answers, its waits
// on the program's step clock.

#include "MenuScreen.h"

#include "menus/gui_hdl_moca.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace menu_test;
using selftest_test::sim;

namespace {

class MocaPage : public MenuScreen
{
protected:
    void SetUp() override
    {
        MenuScreen::SetUp();
        sim().useStepClock(true);
    }

    void TearDown() override
    {
        stopTicking();
        sim().useStepClock(false);
        GUI_SetMode(GUI_MODE_GUIDED, 0);
        MenuScreen::TearDown();
    }

    // The clock runs ten times faster than real time while the page waits.
    void startTicking()
    {
        mTicking = true;
        mTicker = std::thread([this] {
            while (mTicking) {
                sim().advance(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void stopTicking()
    {
        mTicking = false;
        if (mTicker.joinable())
            mTicker.join();
    }

    u32 outcome()
    {
        const MENU_HandlerRow* r = row("GUI_MNU_MoCA.xml", "onRun");
        return r && r->executions == 1 ? r->results[0] : 0xFFFF;
    }

    void repeat(u32 id, u32 status, int times)
    {
        for (int i = 0; i < times; ++i)
            script(id, status);
    }

    std::atomic<bool> mTicking{false};
    std::thread mTicker;
};

} // namespace

TEST_F(MocaPage, WithoutTheCoaxAdapterTheAddressesStillMeanLinkUp)
{
    script(MOCA_CMD_REMOTE_MAC, 0, "0011223344AB");
    script(MOCA_CMD_NODE_COUNT, 0, "03");
    repeat(MOCA_CMD_TORB_PRESENT, MOCA_NO_ADAPTER, 40);
    script(MOCA_CMD_DHCP_SERVER, 0, "C0A80101");
    script(MOCA_CMD_GET_IP, 0, "C0A8010A");
    open("GUI_MNU_MoCA.xml");
    startTicking();
    selectAndRun("Run Test");
    stopTicking();
    EXPECT_EQ(0u, outcome());
    EXPECT_EQ(0u, GUI_RES_ErrorCount());
    for (const char* shown : {"LINK UP", "192.168.1.1", "192.168.1.10", "00:11:22:33:44:AB", "3"})
        EXPECT_TRUE(drew(shown)) << shown;
    // The adapter was asked for about five seconds.
    EXPECT_GE(countOf(MOCA_CMD_TORB_PRESENT), 8u);
    EXPECT_LE(countOf(MOCA_CMD_TORB_PRESENT), 12u);
    EXPECT_TRUE(matchesReference(1, "menu_moca_no_adapter.png"));

    // Without the adapter a missing address is put down to the adapter.
    resetCoverage();
    clearCommands();
    script(MOCA_CMD_REMOTE_MAC, 0, "0011223344AB");
    script(MOCA_CMD_NODE_COUNT, 0, "03");
    repeat(MOCA_CMD_TORB_PRESENT, MOCA_NO_ADAPTER, 40);
    script(MOCA_CMD_DHCP_SERVER, MOCA_NETWORK_DHCP);
    startTicking();
    selectAndRun("Run Test");
    stopTicking();
    EXPECT_EQ(MOCA_NO_ADAPTER, outcome());
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(MOCA_CMD_DHCP_SERVER, GUI_RES_Error(0)->command);
}

TEST_F(MocaPage, TheGuidedSequenceDoesNotAskForTheNodeCount)
{
    open("GUI_MNU_MoCA.xml");
    GUI_SetMode(GUI_MODE_GUIDED, 1);
    script(MOCA_CMD_REMOTE_MAC, 0, "0011223344AB");
    script(MOCA_CMD_DHCP_SERVER, 0, "C0A80101");
    script(MOCA_CMD_GET_IP, 0, "C0A8010A");
    selectAndRun("Run Test");
    EXPECT_EQ(0u, outcome());
    EXPECT_EQ(0u, countOf(MOCA_CMD_NODE_COUNT));
    EXPECT_EQ(1u, countOf(MOCA_CMD_REMOTE_MAC));
}

TEST_F(MocaPage, ALinkThatStaysDownEndsAfterEightySeconds)
{
    repeat(MOCA_CMD_LINK_STATUS, MOCA_LINK_DOWN, 400);
    open("GUI_MNU_MoCA.xml");
    startTicking();
    selectAndRun("Run Test");
    stopTicking();
    EXPECT_EQ(MOCA_LINK_DOWN, outcome());
    // One request at once, then one every half second (and the time the
    // requests take, which a loaded machine stretches) for 80 s.
    EXPECT_GE(countOf(MOCA_CMD_LINK_STATUS), 40u);
    EXPECT_LE(countOf(MOCA_CMD_LINK_STATUS), 162u);
    // The countdown falls from the seventies to the last seconds.
    std::vector<unsigned> left;
    const std::string prefix = "Establishing link... ";
    for (const std::string& t : boxTexts())
        if (t.rfind(prefix, 0) == 0)
            left.push_back(static_cast<unsigned>(std::stoul(t.substr(prefix.size()))));
    ASSERT_FALSE(left.empty());
    EXPECT_GE(left.front(), 75u);
    EXPECT_LE(left.back(), 2u);
    EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend()));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(MOCA_CMD_LINK_STATUS, GUI_RES_Error(0)->command);
    EXPECT_EQ(1u, GUI_RES_Error(0)->count);
    EXPECT_EQ(0u, countOf(MOCA_CMD_REMOTE_MAC));
}

// The clock stands still: only the stop can end the wait.
TEST_F(MocaPage, PressingRunAgainCancelsTheLinkWait)
{
    repeat(MOCA_CMD_LINK_STATUS, MOCA_LINK_DOWN, 10);
    open("GUI_MNU_MoCA.xml");
    runUntil([this] { return countOf(MOCA_CMD_LINK_STATUS) != 0; });
    EXPECT_EQ(7u, outcome());
    EXPECT_TRUE(drew("CANCELLED"));
    EXPECT_EQ(1u, countOf(MOCA_CMD_LINK_STATUS));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(7u, GUI_RES_Error(0)->code);
    EXPECT_EQ(MOCA_CMD_LINK_STATUS, GUI_RES_Error(0)->command);
}
