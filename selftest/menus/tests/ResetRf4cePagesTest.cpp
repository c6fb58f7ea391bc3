// The user-settings reset page and the RF4CE pages against scripted server
// answers: the RF4CE reset waiting for the flash reset, the key test's
// rows and its end on SELECT, and a cancelled RF4CE reset.

#include "MenuScreen.h"

#include "menus/gui_hdl_rf4ce.h"

#include <algorithm>
#include <cstdio>

using namespace menu_test;

namespace {

// Checks the order of the two resets and the endings of the remote key test, from scripted answers
// and queued key presses. Answers and keys must be queued before the page runs, since the run call
// returns only when the handler is done. Order is judged in two ways: by positions in the list of
// drawn texts, through firstDrawn() and lastDrawn(), and by positions in the list of sent
// commands.
constexpr u32 kFsReset = 0x2833, kRfReset = 0x6430, kCount = 0x6420, kTable = 0x6421, kAntenna = 0x6410;
constexpr u32 kPanel = 1;
// Further remotes count up from this address, so the seventh ends in A606.
constexpr u64 kFirstRemote = 0x00A1A2A3A4A5A600ull;

class ResetRf4cePages : public MenuScreen
{
protected:
    // The position of the first drawn text that contains the given one.
    long firstDrawn(const std::string& text)
    {
        // Both sides are put in upper case, so the match ignores case. -1 means not drawn, which
        // lets callers test for presence with >= 0.
        const std::vector<std::string> texts = boxTexts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (upper(texts[i]).find(upper(text)) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }

    long lastDrawn(const std::string& text)
    {
        const std::vector<std::string> texts = boxTexts();
        // The decrement sits in the condition because the index is unsigned: the loop ends after
        // index 0 and is skipped for an empty list.
        for (size_t i = texts.size(); i-- > 0;)
            if (upper(texts[i]).find(upper(text)) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }

    u32 outcome(const char* document, const char* handler)
    {
        // Anything but exactly one execution gives 0xFFFF, so a test that runs a page twice must
        // reset the coverage first.
        const MENU_HandlerRow* r = row(document, handler);
        return r && r->executions == 1 ? r->results[0] : 0xFFFF;
    }

    // The server's pairing table of n remotes.
    void pairedRemotes(unsigned n)
    {
        char count[3];
        snprintf(count, sizeof count, "%02X", n);
        script(kCount, {{0, count}});
        // The table is the count byte followed by 16 hex digits per remote. For two remotes that
        // is 02, 00A1A2A3A4A5A600 and 00A1A2A3A4A5A601.
        std::string table = count;
        for (unsigned i = 0; i < n; ++i) {
            char address[17];
            snprintf(address, sizeof address, "%016llX", (unsigned long long)(kFirstRemote + i));
            table += address;
        }
        script(kTable, {{0, table}});
        script(kAntenna, {{0, ""}});
    }

    u32 runKeyTest()
    {
        open("GUI_MNU_RF4CEKey.xml");
        selectAndRun("Run Test");
        return outcome("GUI_MNU_RF4CEKey.xml", "onRun");
    }
};

} // namespace

TEST_F(ResetRf4cePages, ResetEverythingRunsTheRf4ceResetAfterTheFlashReset)
{
    // 180 means still busy and makes the page ask again, so the flash reset is done only at its
    // fourth answer.
    script(kFsReset, {{180, ""}, {180, ""}, {180, ""}, {0, ""}});
    script(kRfReset, {{180, ""}, {0, ""}});
    open("GUI_MNU_Reset.xml");
    selectAndRun("Reset everything");
    EXPECT_EQ(0u, outcome("GUI_MNU_Reset.xml", "onExecEverything"));
    const long waiting = firstDrawn("Waiting...");
    const long inProgress = firstDrawn("In progress...");
    ASSERT_GE(waiting, 0);
    ASSERT_GT(inProgress, waiting);
    // The RF4CE reset starts only once the flash reset has answered.
    const std::vector<Command> sent = commands();
    // The last flash command is compared with the first RF4CE one, so even a single overlap of the
    // two sequences fails the test.
    long lastFlash = -1, firstRf = -1;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].id == kFsReset)
            lastFlash = static_cast<long>(i);
        if (sent[i].id == kRfReset && firstRf < 0)
            firstRf = static_cast<long>(i);
    }
    ASSERT_GE(firstRf, 0);
    EXPECT_LT(lastFlash, firstRf);
    // One command is answered with 180 and one with 0.
    EXPECT_EQ(2u, countOf(kRfReset));
    EXPECT_GT(lastDrawn("PASS"), inProgress);

    // Both steps are done: a second run sends nothing.
    clearCommands();
    // The handler has now run twice, so outcome() could no longer report it. The check relies on
    // the commands alone.
    selectAndRun("Reset everything");
    EXPECT_EQ(0u, countOf(kFsReset) + countOf(kRfReset));
}

TEST_F(ResetRf4cePages, AFailedFlashResetDoesNotHoldBackTheRf4ceReset)
{
    script(kFsReset, {{5, ""}});
    script(kRfReset, {{0, ""}});
    open("GUI_MNU_Reset.xml");
    selectAndRun("Reset everything");
    // The handler answers 0 although the flash reset failed with 5. The failure shows only as the
    // drawn FAIL, ahead of the RF4CE progress text.
    EXPECT_EQ(0u, outcome("GUI_MNU_Reset.xml", "onExecEverything"));
    EXPECT_EQ(1u, countOf(kRfReset));
    EXPECT_GT(firstDrawn("In progress..."), firstDrawn("FAIL"));
}

TEST_F(ResetRf4cePages, TheKeyTestWithoutARemoteEndsAtOnce)
{
    script(kCount, {{0, "00"}});
    EXPECT_EQ(RF4CE_OUTCOME_NO_DEVICE, runKeyTest());
    EXPECT_GE(firstDrawn("(6402)"), 0);
    // A count of zero ends the test before the pairing table is requested.
    EXPECT_EQ(0u, countOf(kTable));
}

TEST_F(ResetRf4cePages, SevenRemotesShowSixRows)
{
    pairedRemotes(7);
    // Keys are taken in this order, and the panel's SELECT must come last because it ends the run.
    // The result is 0 since remote keys arrived before it.
    pressRf(1, kFirstRemote + 6);   // the seventh: seen, but has no row
    pressRf(2, kFirstRemote + 1);
    press(kPanel, GUI_KEY_SELECT);
    EXPECT_EQ(0u, runKeyTest());
    char address[17];
    for (unsigned i = 0; i < 7; ++i) {
        snprintf(address, sizeof address, "%016llX", (unsigned long long)(kFirstRemote + i));
        EXPECT_EQ(i < 6, firstDrawn(address) >= 0) << i;
    }
    const std::vector<std::string> texts = boxTexts();
    // Only the second remote's key is counted; the seventh's key has no row.
    const auto two = std::find(texts.begin(), texts.end(), std::string("TWO"));
    ASSERT_NE(texts.end(), two);
    // The count is the text drawn right after the key's name, so there must be a text after TWO
    // before it is read.
    ASSERT_NE(texts.end(), two + 1);
    EXPECT_EQ("1", *(two + 1));
    EXPECT_EQ(texts.end(), std::find(texts.begin(), texts.end(), std::string("ONE")));
    EXPECT_EQ(0u, keysLeft());
}

TEST_F(ResetRf4cePages, KeyTestEndings)
{
    struct Case {
        const char* name;
        bool rfSelect;
        u32 outcome;
    } cases[] = {
        {"SELECT of the RF remote first", true, 0},
        {"SELECT of the panel without an RF key", false, RF4CE_OUTCOME_NO_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run the same handler, and outcome() accepts only one execution, so the
        // coverage starts again for each.
        resetCoverage();
        GUI_RES_ClearErrors();
        pairedRemotes(1);
        if (c.rfSelect)
            pressRf(GUI_KEY_SELECT, kFirstRemote);
        else
            press(kPanel, GUI_KEY_SELECT);
        EXPECT_EQ(c.outcome, runKeyTest());
        // The (6404) text must appear exactly when the run does not answer 0. SELECT on the remote
        // is itself a remote key, so that case passes without it.
        EXPECT_EQ(c.outcome == 0, firstDrawn("(6404)") < 0);
    }
}

TEST_F(ResetRf4cePages, CancellingTheRf4ceResetSendsNothing)
{
    open("GUI_MNU_RF4CEReset.xml");
    // DOWN is queued before the run starts, so it is waiting when the page asks. The handler then
    // answers 15 and no reset command goes out.
    press(kPanel, GUI_KEY_DOWN);
    selectAndRun("Run Test");
    EXPECT_EQ(15u, outcome("GUI_MNU_RF4CEReset.xml", "onRun"));
    EXPECT_EQ(0u, countOf(kRfReset));
}
