// Navigation, actions and the services handlers use, on the program's own
// documents over the stand-in server.

#include "MenuScreen.h"

#include "pavotest/Eventually.h"

#include <atomic>
#include <thread>

using namespace menu_test;

namespace {

// Runs the menu runtime end to end: a test opens a document, executes lines or feeds key events,
// then reads back the open file, the stack depth, the guided flag or what was drawn. Handlers are
// reached through rows in the documents' records, which outlast a single test, so a test that
// swaps a function pointer has to put the old one back. Keys reach the runtime in two ways:
// GUI_KEYS_Handle acts on one directly, while press() supplies those that a running handler or a
// question reads.
class MenuNavigation : public MenuScreen
{
};

// The order matters: each entry must be the page that "Next Menu" on the entry before it opens.
// The last page is the only one on which the walk does not select that line.
const char* const kSequence[] = {
    "GUI_MNU_Chip.xml",     "GUI_MNU_VideoOutputs.xml", "GUI_MNU_FlashMemory.xml", "GUI_MNU_KeyFP.xml",
    "GUI_MNU_LED.xml",      "GUI_MNU_HDMI.xml",         "GUI_MNU_AudioTone.xml",   "GUI_MNU_KeyIR.xml",
    "GUI_MNU_RF4CEPairing.xml", "GUI_MNU_MoCA.xml",     "GUI_MNU_USB.xml",         "GUI_MNU_Playback.xml",
    "GUI_MNU_FlashReset.xml", "GUI_MNU_RF4CEReset.xml", "GUI_MNU_EndSequence.xml",
};

} // namespace

TEST_F(MenuNavigation, NextWalksTheGuidedSequenceAndReturnsToTheMainDocument)
{
    open(GUI_MAIN_DOCUMENT);
    // The main document opens on "Guided Test Sequence".
    EXPECT_STREQ("Guided Test Sequence", GUI_RT_Menu()->entries[GUI_RT_CurrentEntry()].blocks[MENU_ON_LOAD].text);
    GUI_RT_ExecuteCurrent();
    for (const char* expected : kSequence) {
        SCOPED_TRACE(expected);
        ASSERT_STREQ(expected, GUI_RT_Menu()->fileName);
        // All fifteen guided pages are expected to hold 13 entries, whatever their content.
        EXPECT_EQ(13u, GUI_RT_Menu()->entryCount);
        EXPECT_EQ(1u, GUI_GetMode(GUI_MODE_GUIDED));
        if (std::string(expected) != "GUI_MNU_EndSequence.xml")
            selectAndRun("Next Menu");
    }
    // Starting the sequence pushes one level and the fourteen "Next Menu" selections push one
    // each, 1 + 14 = 15; the end page selects nothing.
    EXPECT_EQ(15u, GUI_RT_StackDepth());
    GUI_RT_Load("NEXT", 0);   // past the end of the list
    // Running off the end is a return home, not one more push: the stack is emptied and the guided
    // flag drops with it.
    EXPECT_STREQ(GUI_MAIN_DOCUMENT, GUI_RT_Menu()->fileName);
    EXPECT_EQ(0u, GUI_RT_StackDepth());
    EXPECT_EQ(0u, GUI_GetMode(GUI_MODE_GUIDED));
}

TEST_F(MenuNavigation, LastAndBackWalkTheStack)
{
    open(GUI_MAIN_DOCUMENT);
    GUI_RT_Load("NEXT", 0);
    GUI_RT_Load("NEXT", 0);
    ASSERT_STREQ("GUI_MNU_VideoOutputs.xml", GUI_RT_Menu()->fileName);
    // Two NEXT loads went from the main document to Chip and then to VideoOutputs, so the first
    // LAST lands on Chip with the sequence still active.
    GUI_RT_Load("LAST", 0);
    EXPECT_STREQ("GUI_MNU_Chip.xml", GUI_RT_Menu()->fileName);
    EXPECT_EQ(1u, GUI_GetMode(GUI_MODE_GUIDED));
    // One level below the main document, LAST ends the sequence.
    GUI_RT_Load("LAST", 0);
    EXPECT_STREQ(GUI_MAIN_DOCUMENT, GUI_RT_Menu()->fileName);
    EXPECT_EQ(0u, GUI_GetMode(GUI_MODE_GUIDED));

    // Advanced documents keep no guided flag, so their Next line is blank.
    selectAndRun("Advanced Tests");
    selectAndRun("Interactive Tests");
    selectAndRun("IR Remote Control Test");
    // Unlike a guided walk, these three levels come from choosing lines: Advanced, Interactive,
    // then the remote control page.
    EXPECT_EQ(3u, GUI_RT_StackDepth());
    EXPECT_EQ(~0u, entryWithText("Next Menu"));
    const DPL_KEY_EVENT back{1, GUI_KEY_BACK, 0, 0, 0, 0};
    GUI_KEYS_Handle(&back);
    EXPECT_STREQ("GUI_MNU_Interactive.xml", GUI_RT_Menu()->fileName);
}

TEST_F(MenuNavigation, TheExitQuestionKeepsTheErrorListAwayAndTheStackBounded)
{
    open(GUI_MAIN_DOCUMENT);
    const DPL_KEY_EVENT exitKey{2, GUI_KEY_EXIT, 0, 0, 0, 0};
    const DPL_KEY_EVENT info{2, GUI_KEY_INFO, 0, 0, 0, 0};
    GUI_KEYS_Handle(&exitKey);
    ASSERT_STREQ(GUI_EXIT_DOCUMENT, GUI_RT_Menu()->fileName);
    // INFO normally opens the error list; while the exit question is up it must leave that page in
    // place.
    GUI_KEYS_Handle(&info);
    EXPECT_STREQ(GUI_EXIT_DOCUMENT, GUI_RT_Menu()->fileName);

    // A document the program lacks falls back to the main one.
    GUI_RT_Load("GUI_MNU_Card.xml", 0);
    EXPECT_STREQ(GUI_MAIN_DOCUMENT, GUI_RT_Menu()->fileName);
    EXPECT_EQ(0u, GUI_RT_StackDepth());

    // Pushes beyond the fortieth level are ignored.
    for (int i = 0; i < 50; ++i)
        GUI_RT_Load(i % 2 ? "GUI_MNU_Advanced.xml" : "GUI_MNU_Utilities.xml", 0);
    // The two names alternate so that no load asks for the page already open. The depth settles
    // one below GUI_STACK_LEVELS, and the NEXT that follows must not raise it either.
    EXPECT_EQ(GUI_STACK_LEVELS - 1, GUI_RT_StackDepth());
    GUI_RT_Load("NEXT", 0);
    EXPECT_EQ(GUI_STACK_LEVELS - 1, GUI_RT_StackDepth());
}

// GUI_RT_Numeric is called once per key and keeps the digits between calls. It returns 180, the
// in-progress outcome 0x00B4, until the input is complete.
TEST_F(MenuNavigation, NumericInputTakesDigitsUpToItsMaximum)
{
    struct Case {
        const char* name;
        u32 minimum, maximum;
        std::vector<u32> keys;
        u32 status;   // after the last key
        u32 value;
    };
    // Input completes by itself once no further digit could fit: with a maximum of 64, 6 waits
    // because 60 to 64 are possible, and 64 ends it because 640 is too large. In the 32-bit case
    // 429496729 followed by 6 would be 4294967296, one past the range, so the 6 is dropped and the
    // 5 gives 4294967295. Nine 9s end at once, as a tenth digit would make at least 9999999990.
    const Case cases[] = {
        {"6 then 5 is refused at 65", 1, 64, {GUI_KEY_SELECT, 6, 5}, 180, 0},
        {"6 then 4 completes at 64", 1, 64, {GUI_KEY_SELECT, 6, 4}, 0, 64},
        {"refused 5 leaves 6, SELECT takes it", 1, 64, {GUI_KEY_SELECT, 6, 5, GUI_KEY_SELECT}, 0, 6},
        {"a leading zero is ignored", 1, 64, {GUI_KEY_SELECT, 0, 3, GUI_KEY_SELECT}, 0, 3},
        {"zero completes when it is allowed", 0, 64, {GUI_KEY_SELECT, 0}, 0, 0},
        {"SELECT below the minimum goes on", 5, 64, {GUI_KEY_SELECT, 2, GUI_KEY_SELECT}, 180, 0},
        {"a digit past 32 bits is refused", 1, 0xFFFFFFFFu,
         {GUI_KEY_SELECT, 4, 2, 9, 4, 9, 6, 7, 2, 9, 6, 5}, 0, 0xFFFFFFFFu},
        {"no room for another digit ends it", 1, 0xFFFFFFFFu, {GUI_KEY_SELECT, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0,
         999999999u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that end at 180 leave their input unfinished, so the mode is cleared to let the
        // next case's SELECT begin a new one.
        GUI_SetMode(GUI_MODE_NUMERIC, 0);
        // A marker no case expects as its value: finding it afterwards proves that an unfinished
        // input wrote nothing.
        u32 value = 0xDEAD;
        u32 status = 0;
        for (u32 key : c.keys) {
            GUI_SetLastKey(key);
            status = GUI_RT_Numeric(c.minimum, c.maximum, " s", 100, &value);
        }
        EXPECT_EQ(c.status, status);
        if (c.status == 0)
            EXPECT_EQ(c.value, value);
        else
            EXPECT_EQ(0xDEADu, value);
    }
}

namespace {
// These three are atomic because the handler's run and the thread that presses the key both touch
// them.
std::atomic<int> gStops{0};
std::atomic<bool> gStopFlag{false};
std::atomic<bool> gHandlerRunning{false};

// Raising the flag is what lets pollingHandler return; the count shows how often the runtime
// called the hook.
void stopHook()
{
    ++gStops;
    gStopFlag = true;
}

// A test's onRun that polls its document's stop flag, as real tests do.
void pollingHandler(MENU_Entry* entry)
{
    // Set before the wait, since the operator thread holds back its SELECT until it sees this. The
    // wait has a time limit, so a stop that never comes fails the test instead of hanging it.
    gHandlerRunning = true;
    pavo_test::eventually([] { return gStopFlag.load(); }, 30000);
    GUI_RT_Record(entry, "onRun", 7);
}
} // namespace

TEST_F(MenuNavigation, SelectDuringAStoppableRunStopsItOnce)
{
    MENU_Record* led = record("GUI_MNU_LED.xml");
    MENU_HandlerRow* onRun = row("GUI_MNU_LED.xml", "onRun");
    // Checked before anything is swapped, so leaving the test here cannot strand a replaced
    // handler.
    ASSERT_TRUE(led && onRun);
    const MENU_Handler kept = onRun->function;
    const MENU_StopHook keptStop = led->stop;
    onRun->function = pollingHandler;
    led->stop = stopHook;
    gStops = 0;
    gStopFlag = false;
    gHandlerRunning = false;

    open("GUI_MNU_LED.xml");
    // SELECT has to arrive while the run is under way, so it comes from a second thread; pressed
    // too early, it would not count as a stop.
    std::thread operatorHand([this] {
        pavo_test::eventually([] { return gHandlerRunning.load(); }, 30000);
        press(2, GUI_KEY_SELECT);
    });
    selectAndRun("Run Test");
    // Joined before the pointers are restored, and in any case before the thread object goes out
    // of scope, which would end the process if it were still joinable.
    operatorHand.join();

    onRun->function = kept;
    led->stop = keptStop;   // the lights' own test, later in this process, stops through it
    EXPECT_EQ(1, gStops.load());
    EXPECT_TRUE(drew("Stopping..."));
    EXPECT_EQ(0u, GUI_RT_Busy());
    EXPECT_EQ(0u, GUI_RT_StopRequested());
    EXPECT_EQ(1u, row("GUI_MNU_LED.xml", "onRun")->executions);
    // The run ended: its line reads "Run Test" again.
    EXPECT_EQ("Run Test", boxTexts().back());
}

// The keys are queued before each question. LEFT and SELECT are no answer and are skipped; UP
// returns 1 and DOWN returns 0. An empty queue at the end shows that the skipped keys were
// consumed too.
TEST_F(MenuNavigation, ConfirmWaitsForUpOrDown)
{
    open(GUI_MAIN_DOCUMENT);
    press(2, GUI_KEY_LEFT);
    press(2, GUI_KEY_UP);
    EXPECT_EQ(1u, GUI_RT_Confirm(123));
    EXPECT_TRUE(drew("All user settings will be lost."));
    EXPECT_TRUE(drew("Press DOWN to cancel."));
    press(2, GUI_KEY_SELECT);
    press(2, GUI_KEY_DOWN);
    EXPECT_EQ(0u, GUI_RT_Confirm(123));
    EXPECT_EQ(0u, keysLeft());
}

TEST_F(MenuNavigation, ProgressOnlyMovesForwardAndIsFullOnlyWhenFinished)
{
    open(GUI_MAIN_DOCUMENT);
    GUI_RT_ProgressStart(MENU_RowY(3), 20, 0);
    GUI_RT_ProgressRaise(5000);
    // A lower value is ignored, so the bar stays at 5000; the later 20000 ends at
    // GUI_PROGRESS_FULL. Only a new start takes it back to 0.
    GUI_RT_ProgressRaise(3000);
    EXPECT_EQ(5000u, GUI_RT_ProgressValue());
    GUI_RT_ProgressRaise(20000);
    EXPECT_EQ(GUI_PROGRESS_FULL, GUI_RT_ProgressValue());
    GUI_RT_ProgressStart(MENU_RowY(3), 20, 0);
    EXPECT_EQ(0u, GUI_RT_ProgressValue());
    GUI_RT_ProgressFinish(4);   // a failure leaves the bar where it stood
    EXPECT_EQ(0u, GUI_RT_ProgressValue());
    GUI_RT_ProgressStart(MENU_RowY(3), 20, 0);
    GUI_RT_ProgressFinish(0);
    EXPECT_EQ(GUI_PROGRESS_FULL, GUI_RT_ProgressValue());

    // By time alone a two-second bar stops one short of full.
    GUI_RT_ProgressStart(MENU_RowY(3), 2, 0);
    EXPECT_TRUE(pavo_test::eventually([] { return GUI_RT_ProgressValue() == GUI_PROGRESS_FULL - 1; }, 30000));
    // Time enough for a bar that kept creeping to take the last step, which is left to a finish
    // with status 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(GUI_PROGRESS_FULL - 1, GUI_RT_ProgressValue());
    GUI_RT_ProgressFinish(0);
    EXPECT_EQ(GUI_PROGRESS_FULL, GUI_RT_ProgressValue());
}

namespace {
int gLeaves = 0;
void leavingHandler(MENU_Entry* entry)
{
    (void)entry;
    ++gLeaves;
    GUI_RT_Load(GUI_MAIN_DOCUMENT, 0);
}
} // namespace

TEST_F(MenuNavigation, AHandlerThatLeavesItsPageEndsTheRun)
{
    // Chip runs two handlers in a row; the first one leaves the page.
    MENU_HandlerRow* chip = row("GUI_MNU_Chip.xml", "onExecChip");
    MENU_HandlerRow* sdram = row("GUI_MNU_Chip.xml", "onExecSDRAM");
    ASSERT_TRUE(chip && sdram);
    const MENU_Handler keptChip = chip->function, keptSdram = sdram->function;
    // Both rows get the same handler, so gLeaves tells how many of the two ran: 1 means the second
    // was skipped once the first had loaded another page.
    chip->function = leavingHandler;
    sdram->function = leavingHandler;
    gLeaves = 0;
    open("GUI_MNU_Chip.xml");
    selectAndRun("Run Test");
    chip->function = keptChip;
    sdram->function = keptSdram;
    EXPECT_EQ(1, gLeaves);
    EXPECT_STREQ(GUI_MAIN_DOCUMENT, GUI_RT_Menu()->fileName);
    EXPECT_EQ(0u, GUI_RT_Busy());
}
