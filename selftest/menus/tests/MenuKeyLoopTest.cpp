#include "MenuTestCatalogue.h"

#include "menus/gui_keys.h"
#include "menus/gui_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>

namespace {

// Keys the server would have queued for the program.
std::deque<DPL_KEY_EVENT> gQueue;

u32 fakeSource(DPL_KEY_EVENT* key, u32)
{
    if (gQueue.empty())
        return 4;   // as the key channel's time-out
    *key = gQueue.front();
    gQueue.pop_front();
    return 0;
}

constexpr u32 kRemote = 2;
constexpr u32 kPanel = GUI_KEY_SOURCE_FRONT_PANEL;

void onExecFirst(MENU_Entry*) {}
MENU_HandlerRow gRows[] = {{"onEnter", nullptr, 0, {}}, {"onExecFirst", onExecFirst, 0, {}}};
MENU_Record gRecord = {gRows, 2, nullptr, nullptr, nullptr};

// The test main menu, after its guarded line is dropped: a heading (0), the
// selectable lines 1, 3, 4 (a value), 7 and 11, and a help line (12).
class MenuKeyLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        menu_test::buildTexts();
        menu_test::setDocuments({{"GUI_MNU_Main.xml", menu_test::dataDocument("GUI_MNU_Main.xml"), &gRecord}});
        GUI_StateClear();
        GUI_KEYS_ResetSequences();
        GUI_KEYS_SetSource(fakeSource);
        gQueue.clear();
        menu_test::runtimeOpen("GUI_MNU_Main.xml", 1, 0);
    }
    void TearDown() override { menu_test::runtimeClose(); }

    // Queues the keys as one burst and runs one pass of the loop.
    std::string burst(std::initializer_list<u32> codes, u32 source = kRemote)
    {
        for (u32 code : codes)
            gQueue.push_back({source, code, 0, 0, 0, 0});
        menu_test::runtimeLog().clear();
        EXPECT_EQ(0u, GUI_KEYS_Pass());
        EXPECT_TRUE(gQueue.empty());
        return menu_test::runtimeLog();
    }

    // Each key a burst of its own; the calls they made, in order.
    std::string press(std::initializer_list<u32> codes, u32 source = kRemote)
    {
        std::string log;
        for (u32 code : codes)
            log += burst({code}, source);
        return log;
    }
};

} // namespace

TEST_F(MenuKeyLoop, UpAndDownWrapOverSelectableEntries)
{
    EXPECT_EQ("restore;select 11;", press({GUI_KEY_UP}));        // from the first selectable line
    EXPECT_EQ("restore;select 1;", press({GUI_KEY_DOWN}));       // and back from the last
    EXPECT_EQ("restore;select 3;restore;select 4;restore;select 7;", press({GUI_KEY_DOWN, GUI_KEY_DOWN, GUI_KEY_DOWN}));
    EXPECT_EQ("restore;select 4;", press({GUI_KEY_UP}));
    EXPECT_EQ("select 1;", press({GUI_KEY_CHANNEL_UP}));
    EXPECT_EQ("select 11;", press({GUI_KEY_CHANNEL_DOWN}));
}

TEST_F(MenuKeyLoop, ChannelDownNeverPicksTheFirstEntry)
{
    // Only the first line selectable: nothing is chosen.
    std::string text = "<menu><entry><selectable>true</selectable></entry>";
    for (int i = 1; i < 13; ++i)
        text += "<entry></entry>";
    menu_test::setDocuments({{"GUI_MNU_One.xml", text + "</menu>", &gRecord}});
    menu_test::runtimeOpen("GUI_MNU_One.xml", 0, 0);
    EXPECT_EQ("", press({GUI_KEY_CHANNEL_DOWN}));
    EXPECT_EQ("select 0;", press({GUI_KEY_CHANNEL_UP}));
    EXPECT_EQ("restore;select 0;", press({GUI_KEY_UP}));          // nothing else to go to
}

TEST_F(MenuKeyLoop, BackLoadsTheLastLevelOnlyBelowTheMainDocument)
{
    EXPECT_EQ("", press({GUI_KEY_BACK, GUI_KEY_PREVIOUS}));
    menu_test::runtimeOpen("GUI_MNU_Main.xml", 1, 1);
    EXPECT_EQ("load LAST forced;", press({GUI_KEY_BACK}));
    EXPECT_EQ("load GUI_MNU_Exit.xml;load GUI_MNU_Main.xml;load GUI_MNU_Errors.xml;",
              press({GUI_KEY_EXIT, GUI_KEY_MENU, GUI_KEY_INFO}));
}

TEST_F(MenuKeyLoop, ABurstActsAsOneKey)
{
    EXPECT_EQ("restore;select 3;", burst({GUI_KEY_DOWN, GUI_KEY_DOWN, GUI_KEY_DOWN, GUI_KEY_SELECT}));
    EXPECT_EQ(3u, menu_test::runtimeCurrent());
    EXPECT_EQ(GUI_KEY_DOWN, GUI_LastKey());
    EXPECT_EQ("execute 3;", burst({GUI_KEY_SELECT, GUI_KEY_DOWN, GUI_KEY_DOWN}));
    EXPECT_EQ(3u, menu_test::runtimeCurrent());
}

TEST_F(MenuKeyLoop, ValueEntriesChangeWithLeftAndRight)
{
    EXPECT_EQ("restore;", press({GUI_KEY_LEFT}));                // the first line holds no value
    menu_test::runtimeOpen("GUI_MNU_Main.xml", 4, 0);
    EXPECT_EQ("restore;event 4 3 0;restore;event 4 2 0;", press({GUI_KEY_LEFT, GUI_KEY_RIGHT}));
}

TEST_F(MenuKeyLoop, KeyLockSwallowsKeysUntilStandbyOnThePanel)
{
    // The digits of the sequence act as keys; the panel's STANDBY locks.
    EXPECT_EQ("", press({7, 3, 9, 1}));
    EXPECT_EQ(1u, GUI_LastKey());
    EXPECT_EQ("", press({GUI_KEY_STANDBY}, kPanel));
    EXPECT_EQ(1u, GUI_GetMode(GUI_MODE_KEY_LOCK));

    EXPECT_EQ("", press({GUI_KEY_SELECT, GUI_KEY_MENU, GUI_KEY_UP, GUI_KEY_STANDBY}));
    EXPECT_EQ(1u, GUI_GetMode(GUI_MODE_KEY_LOCK));   // STANDBY from the remote does not unlock
    EXPECT_EQ("", press({GUI_KEY_STANDBY}, kPanel));
    EXPECT_EQ(0u, GUI_GetMode(GUI_MODE_KEY_LOCK));
    EXPECT_EQ("execute 1;", press({GUI_KEY_SELECT}));

    // A wrong key restarts the sequence; the remote's STANDBY does not end it.
    EXPECT_EQ("execute 1;", press({7, 3, 9, 1, GUI_KEY_STANDBY}));
    EXPECT_EQ("execute 1;", press({7, 3, 5, 1, GUI_KEY_STANDBY}, kPanel));
    EXPECT_EQ(0u, GUI_GetMode(GUI_MODE_KEY_LOCK));
}

TEST_F(MenuKeyLoop, SecondSequenceClearsTheErrorsAndReloads)
{
    EXPECT_EQ("clear errors;load GUI_MNU_Main.xml forced;", press({2, 5, 8, 0, 4}));
    EXPECT_EQ(0u, GUI_LastKey());      // the last digit was consumed
    EXPECT_EQ("", press({2, 5, 8, 0, 5}));
}

TEST_F(MenuKeyLoop, NumericInputTakesOnlyDigitsAndSelect)
{
    GUI_SetMode(GUI_MODE_NUMERIC, 1);
    EXPECT_EQ("", press({GUI_KEY_MENU, GUI_KEY_UP, GUI_KEY_DOWN, GUI_KEY_LEFT, GUI_KEY_RIGHT, GUI_KEY_BACK}));
    EXPECT_EQ("execute 1;execute 1;", press({6, GUI_KEY_SELECT}));
    EXPECT_EQ(GUI_KEY_SELECT, GUI_LastKey());
    // The hidden sequences are not tracked while digits are typed.
    EXPECT_EQ("execute 1;execute 1;execute 1;execute 1;", press({7, 3, 9, 1}));
    EXPECT_EQ("", press({GUI_KEY_STANDBY}, kPanel));
    EXPECT_EQ(0u, GUI_GetMode(GUI_MODE_KEY_LOCK));
}
