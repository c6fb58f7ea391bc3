// The IR remote and front-panel button tests, keys queued as the server
// would forward them.

#include "MenuScreen.h"

#include "menus/gui_hdl_keys.h"

using namespace menu_test;

namespace {

// These tests queue remote and panel keys before the page runs, then read three things: the
// handler's recorded result, the texts drawn and how many queued keys are left.
class KeyTestPages : public MenuScreen
{
protected:
    // Gives the handler's first result only if it ran exactly once; a missing row, no run or a
    // second run gives 0xFFFF, which matches no expected outcome. Queue the keys before calling
    // it.
    u32 runIr()
    {
        open("GUI_MNU_KeyIR.xml");
        selectAndRun("Run Test");
        const MENU_HandlerRow* r = row("GUI_MNU_KeyIR.xml", "onExecIR");
        return r && r->executions == 1 ? r->results[0] : 0xFFFF;
    }
};

constexpr u32 kPanel = 1, kIrNode0 = 2, kIrOther = 3, kRf4ce = 5;

} // namespace

TEST_F(KeyTestPages, IrTestAsksForOneTwoThree)
{
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> keys;   // source, code
        u32 outcome;
        const char* shown;
    };
    // In the first case 5 is read while 2 is awaited and does no harm. In the second the panel's 2
    // does not count, so the test passes only with the later 2 from an infrared node.
    const Case cases[] = {
        {"1, 5, 2, 3 pass", {{kIrNode0, 1}, {kIrNode0, 5}, {kIrNode0, 2}, {kIrNode0, 3}}, 0, "IR - PASSED"},
        {"both infrared nodes count", {{kIrOther, 1}, {kPanel, 2}, {kIrNode0, 2}, {kIrOther, 3}}, 0, "IR - PASSED"},
        {"a low battery ends it", {{kIrNode0, 1}, {kIrNode0, 29}}, 0x3801, "(3801) LOW BATTERY"},
        {"no key: time-out", {}, 4, "(0004) TIMEOUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // runIr() accepts exactly one execution, so the counts must start again for each case.
        resetCoverage();
        GUI_RES_ClearErrors();
        clearCommands();
        for (const auto& k : c.keys)
            press(k.first, k.second);
        EXPECT_EQ(c.outcome, runIr());
        EXPECT_TRUE(drew(c.shown));
        EXPECT_EQ(0u, keysLeft());
        // Only a failed wait for a key is the box's failure.
        EXPECT_EQ(c.outcome == 4 ? 1u : 0u, GUI_RES_ErrorCount());
        if (GUI_RES_ErrorCount()) {
            EXPECT_EQ(KEYS_CMD_KEY_WAIT, GUI_RES_Error(0)->command);
        }
    }
}

TEST_F(KeyTestPages, ThreeRf4ceKeysFailTheIrTest)
{
    for (int i = 0; i < 3; ++i)
        press(kRf4ce, 1);
    press(kIrNode0, 1);   // never read: the test has ended
    EXPECT_EQ(5u, runIr());
    EXPECT_TRUE(drew("USE IR REMOTE"));
    EXPECT_TRUE(drew("USER FAILED"));
    // The key left over is the infrared 1 queued fourth, which shows that the third RF4CE key
    // ended the test.
    EXPECT_EQ(1u, keysLeft());
    EXPECT_TRUE(matchesReference(1, "menu_keyir_user_failed.png"));
}

TEST_F(KeyTestPages, PanelButtonsHeldTogetherDoNotPass)
{
    open("GUI_MNU_KeyFP.xml");
    // POWER held with MENU, then released, then POWER alone.
    press(kPanel, GUI_KEY_MENU, 0x808);
    // The mask 0x808 of the pair still contains 0x800, so a test of that bit alone would pass too
    // early; only the second event may pass.
    press(kPanel, GUI_KEY_STANDBY, 0x800);
    selectAndRun("Run Test");
    const MENU_HandlerRow* r = row("GUI_MNU_KeyFP.xml", "onRun");
    ASSERT_EQ(1u, r->executions);
    EXPECT_EQ(0u, r->results[0]);
    EXPECT_EQ(0u, keysLeft());
    const std::vector<std::string> texts = boxTexts();
    const auto both = std::find(texts.begin(), texts.end(), "POWER + MENU");
    ASSERT_NE(texts.end(), both);
    // Between the pair and the pass the line showed POWER alone.
    EXPECT_NE(texts.end(), std::find(both, texts.end(), "POWER"));
    EXPECT_NE(texts.end(), std::find(both, texts.end(), "PASSED"));
    // The search stops at the pair's position and returns it when nothing is found, so equality
    // means no PASSED was drawn before the pair.
    EXPECT_EQ(both, std::find(texts.begin(), both, "PASSED"));
}

TEST_F(KeyTestPages, AnUnknownPanelKeyEndsTheTest)
{
    open("GUI_MNU_KeyFP.xml");
    press(kPanel, 40, 0);
    selectAndRun("Run Test");
    const MENU_HandlerRow* r = row("GUI_MNU_KeyFP.xml", "onRun");
    ASSERT_EQ(1u, r->executions);
    EXPECT_EQ(1u, r->results[0]);
    EXPECT_TRUE(drew("(0001) FAIL"));
}
