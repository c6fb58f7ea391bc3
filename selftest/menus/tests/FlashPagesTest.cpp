// The flash pages over the stand-in server: identification and bad blocks,
// the block test's question and values, the file-system reset and the
// software updater's file list on a stick.

#include "MenuScreen.h"

#include "menus/gui_hdl_flash.h"

#include "library/osal_path.h"
#include "library/usb.h"

#include <algorithm>

using namespace menu_test;

namespace {

constexpr u32 kRemote = 2;

class FlashPages : public MenuScreen
{
protected:
    void SetUp() override
    {
        MenuScreen::SetUp();
        FLASHUPDATE_Reset();
    }

    u32 outcome(const char* file, const char* handler, u32 run = 0)
    {
        const MENU_HandlerRow* r = row(file, handler);
        return r && r->executions > run ? r->results[run] : 0xFFFF;
    }

    bool drewExactly(const std::string& text)
    {
        const std::vector<std::string> texts = boxTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // The texts written on progress bars so far, in order.
    std::vector<std::string> barTexts()
    {
        std::vector<std::string> texts;
        for (const Command& c : commandsOf(0x2C33)) {
            std::string text;
            for (size_t i = 4 * 4; i + 1 < c.payload.size(); i += 2)   // after four 16-bit numbers
                text += (char)std::stoi(c.payload.substr(i, 2), nullptr, 16);
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            if (!text.empty())
                texts.push_back(text);
        }
        return texts;
    }

    void key(u32 code)
    {
        const DPL_KEY_EVENT k{kRemote, code, 0, 0, 0, 0};
        GUI_KEYS_Handle(&k);
    }

    void selectEntry(const std::string& text)
    {
        const u32 index = entryWithText(text);
        ASSERT_NE(~0u, index) << text;
        GUI_RT_SelectEntry(index);
    }

    std::vector<Command> commandsOf(u32 id)
    {
        std::vector<Command> out;
        for (const Command& c : commands())
            if (c.id == id)
                out.push_back(c);
        return out;
    }

    // Image files on a stick the program finds mounted already; the names
    // in the order the program lists them.
    std::vector<std::string> stick(const std::vector<std::string>& files)
    {
        selftest_test::writeBoxFile(USB_MOUNTED_MARKER, "");
        for (const std::string& f : files)
            selftest_test::writeBoxFile(std::string(OSAL_PATH_USB_MOUNT) + "/" + f, "image");
        static OSAL_PATH_FileList list;
        std::vector<std::string> names;
        if (OSAL_PATH_GetFileList(OSAL_PATH_USB_MOUNT, &list, ".ciaimg") == 0)
            for (u32 i = 0; i < list.count; ++i)
                names.push_back(list.names[i]);
        return names;
    }
};

} // namespace

TEST_F(FlashPages, IdentificationAndBadBlocksShowWhatTheServerAnswers)
{
    struct Case {
        const char* name;
        Reply id;
        Reply blocks;
        std::vector<std::string> shown;
        std::vector<std::pair<u32, u32>> errors;   // command, code
    };
    const Case cases[] = {
        {"1 of 100 bad passes, a known maker is named", {0, "000000C200002201"}, {0, "00640001"},
         {"000000C2 - Macronix", "00002201", "1/100 - PASSED"}, {}},
        {"2 of 100 bad fail, an unknown maker is its number alone", {0, "0000002000002201"}, {0, "00640002"},
         {"00000020", "2/100 - FAIL"}, {}},
        {"no blocks at all is no bad one", {0, "0000008900000001"}, {0, "00000000"},
         {"00000089 - Numonix", "0/0 - PASSED"}, {}},
        {"failed requests show their code", {0x2812}, {0x0107},
         {"(2812) Unformatted", "(0107) TIMEOUT"}, {{0x2821, 0x2812}, {0x2820, 0x0107}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCoverage();
        GUI_RES_ClearErrors();
        script(0x2821, {c.id});
        script(0x2820, {c.blocks});
        open("GUI_MNU_FlashMemory.xml");
        clearCommands();
        selectAndRun("Run Test");
        for (const std::string& text : c.shown)
            EXPECT_TRUE(drewExactly(text)) << text;
        EXPECT_TRUE(drew("PASSED (0s)"));
        // Each asks the NOR flash for its ids and the NAND flash for its blocks.
        ASSERT_EQ(2u, commandsOf(0x2821).size());
        EXPECT_EQ("00", commandsOf(0x2821)[0].payload);
        ASSERT_EQ(1u, commandsOf(0x2820).size());
        EXPECT_EQ("01", commandsOf(0x2820)[0].payload);
        // Both id lines fail alike: one record counted twice.
        ASSERT_EQ(c.errors.size(), GUI_RES_ErrorCount());
        for (u32 i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(c.errors[i].first, GUI_RES_Error(i)->command);
            EXPECT_EQ(c.errors[i].second, GUI_RES_Error(i)->code);
        }
        EXPECT_EQ(c.id.status, outcome("GUI_MNU_FlashMemory.xml", "onExecManID"));
        EXPECT_EQ(c.blocks.status, outcome("GUI_MNU_FlashMemory.xml", "onExecBadBlocks"));
        EXPECT_EQ(0u, outcome("GUI_MNU_FlashMemory.xml", "onExecFSTest"));
    }
    EXPECT_FALSE(drew("00000020 -"));
}

TEST_F(FlashPages, TheBlockTestAsksFirstAndRunsWithTheOperatorsValues)
{
    open("GUI_MNU_FlashBlock.xml");
    pressInDialog(kRemote, GUI_KEY_DOWN);
    selectAndRun("Run Test");
    EXPECT_TRUE(drew("All user settings will be lost."));
    EXPECT_EQ(0u, countOf(0x2832));
    EXPECT_EQ(0u, row("GUI_MNU_FlashBlock.xml", "onRun")->executions);

    selectEntry("Pattern:");
    for (u32 k : {(u32)GUI_KEY_SELECT, 1u, 7u, (u32)GUI_KEY_SELECT})
        key(k);
    EXPECT_TRUE(drewExactly("17 (0x11)"));
    selectEntry("Verification Delay:");
    for (u32 k : {(u32)GUI_KEY_SELECT, 2u, 5u, 0u, (u32)GUI_KEY_SELECT})
        key(k);
    EXPECT_TRUE(drewExactly("250ms"));
    selectEntry("Test Count:");
    for (u32 k : {(u32)GUI_KEY_SELECT, 3u, (u32)GUI_KEY_SELECT})
        key(k);
    EXPECT_EQ(0u, GUI_GetMode(GUI_MODE_NUMERIC));

    script(0x2832, {{180}, {180, "05", 40}, {0}});
    clearCommands();
    pressInDialog(kRemote, GUI_KEY_UP);
    selectAndRun("Run Test");
    const std::vector<Command> sent = commandsOf(0x2832);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(PACKET_BEHAVIOR_RUN_NOWAIT, sent[0].behaviour);
    // Non-destructive form: a leading 0, then pattern, delay and count.
    EXPECT_EQ("0011000000FA00000003", upper(sent[0].payload));
    EXPECT_TRUE(drew("Stop Test"));
    EXPECT_EQ(std::vector<std::string>{"PASSED"}, barTexts());
    EXPECT_EQ(0u, outcome("GUI_MNU_FlashBlock.xml", "onRun"));
    EXPECT_EQ(GUI_PROGRESS_FULL, GUI_RT_ProgressValue());
    EXPECT_EQ(0u, GUI_RES_ErrorCount());
    // Every key of the input counts, the completing one too.
    EXPECT_EQ(3u, row("GUI_MNU_FlashBlock.xml", "onInputCount")->executions);
}

TEST_F(FlashPages, AStoppedBlockTestIsStoppedOnTheServerAndCancelled)
{
    open("GUI_MNU_FlashBlock.xml");
    // UP answers the question; SELECT, pressed once the test runs on the
    // server, reaches the stop control.
    script(0x2832, {{180, "", 0, [this] { press(kRemote, GUI_KEY_SELECT); }}, {180, "00", 10}});
    pressInDialog(kRemote, GUI_KEY_UP);
    selectAndRun("Run Test");
    const std::vector<Command> sent = commandsOf(0x2832);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(PACKET_BEHAVIOR_STOP, sent.back().behaviour);
    EXPECT_EQ(std::vector<std::string>{"CANCELLED"}, barTexts());
    EXPECT_EQ(180u, outcome("GUI_MNU_FlashBlock.xml", "onRun"));
    EXPECT_EQ(0u, GUI_RES_ErrorCount());
}

// The block test's question opens while its run's stop control reads the
// keys: a key pressed as the question opens is the question's. The dialog's
// first drawing is held until the control is reading or the dialog owns the
// keys; the key is then pressed while the menus wait for that drawing.
TEST_F(FlashPages, AKeyPressedAsTheQuestionOpensAnswersIt)
{
    open("GUI_MNU_FlashBlock.xml");
    bool stolen = false;
    script(0x2C30, 0, "", [&] {
        std::unique_lock<std::mutex> lock(mKeyMutex);
        const auto settled = [&] { return mControlReads > 0 || GUI_RT_DialogOwnsKeys(); };
        if (!mKeyReady.wait_for(lock, std::chrono::seconds(30), settled)) {
            ADD_FAILURE() << "neither the stop control read nor the dialog took the keys within 30 s";
            mKeys.push_back({kRemote, GUI_KEY_DOWN, 0, 0, true});   // let the question close
            return;
        }
        mKeys.push_back({kRemote, GUI_KEY_DOWN, 0});
        mKeyReady.notify_all();
        // Only the stop control can read now: the menus wait for this answer.
        const auto taken = [&] { return mKeys.empty() || GUI_RT_DialogOwnsKeys(); };
        mKeyReady.wait_for(lock, std::chrono::seconds(30), taken);
        stolen = mKeys.empty();
        if (stolen)   // let the question close
            mKeys.push_back({kRemote, GUI_KEY_DOWN, 0, 0, true});
    });
    selectAndRun("Run Test");
    EXPECT_FALSE(stolen) << "the stop control took the key pressed as the question opened";
    EXPECT_EQ(0u, countOf(0x2832));
    EXPECT_EQ(0u, keysLeft());
}

TEST_F(FlashPages, TheResetAsksAndADeclinedOneSendsNothing)
{
    struct Case {
        const char* name;
        u32 answer;   // key to the question
        std::vector<Reply> replies;
        u32 outcome;
        const char* shown;
    };
    const Case cases[] = {
        {"declined", GUI_KEY_DOWN, {}, 15, nullptr},
        {"confirmed and passed", GUI_KEY_UP, {{180}, {180, "", 40}, {0}}, 0, "PASSED"},
        {"confirmed and failed", GUI_KEY_UP, {{180}, {0x2812}}, 0x2812, "(2812) Unformatted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCoverage();
        GUI_RES_ClearErrors();
        script(0x2833, c.replies);
        open("GUI_MNU_FlashReset.xml");
        clearCommands();
        press(kRemote, c.answer);
        selectAndRun("Run Test");
        EXPECT_EQ(c.outcome, outcome("GUI_MNU_FlashReset.xml", "onRun"));
        if (c.replies.empty()) {
            EXPECT_EQ(0u, countOf(0x2833));
        } else {
            EXPECT_EQ(c.replies.size(), countOf(0x2833));
            EXPECT_TRUE(drewExactly(c.shown));
        }
        // Declining is the operator's choice, not the box's failure.
        EXPECT_EQ(c.outcome == 0x2812 ? 1u : 0u, GUI_RES_ErrorCount());
    }
}

TEST_F(FlashPages, EachUpdaterKeyWalksTheFileListFromItsOwnPosition)
{
    const std::vector<std::string> names = stick({"first.ciaimg", "second.ciaimg", "notes.txt"});
    ASSERT_EQ(2u, names.size());
    open("GUI_MNU_Utilities.xml");
    selectAndRun("Software Updater");
    ASSERT_STREQ("GUI_MNU_FlashUpdate.xml", GUI_RT_Menu()->fileName);
    selectEntry("File:");
    std::vector<std::string> shown;
    for (u32 k : {GUI_KEY_RIGHT, GUI_KEY_RIGHT, GUI_KEY_LEFT}) {
        clearCommands();
        key(k);
        ASSERT_FALSE(boxTexts().empty());
        shown.push_back(boxTexts().front());
    }
    EXPECT_EQ((std::vector<std::string>{names[0], names[1], names[0]}), shown);
    EXPECT_EQ(0u, outcome("GUI_MNU_FlashUpdate.xml", "onDecFile"));

    script(0x2831, {{180}, {180, "", 50}, {0}});
    clearCommands();
    selectAndRun("Run Test");
    ASSERT_EQ(3u, countOf(0x2831));
    EXPECT_NE(std::string::npos, upper(commandsOf(0x2831)[0].payload).find(hex("usb://" + names[0])))
        << commandsOf(0x2831)[0].payload;
    EXPECT_TRUE(drew("Programming FLASH..."));
    EXPECT_EQ(std::vector<std::string>{"PASSED"}, barTexts());
    EXPECT_EQ(0u, outcome("GUI_MNU_FlashUpdate.xml", "onRun"));

    // The chosen name went with the run; the positions stay for the next visit.
    clearCommands();
    selectAndRun("Run Test");
    EXPECT_EQ(0u, countOf(0x2831));
    GUI_RT_Load("LAST", 0);
    selectAndRun("Software Updater");
    selectEntry("File:");
    clearCommands();
    key(GUI_KEY_RIGHT);   // from the last name back to the first
    ASSERT_FALSE(boxTexts().empty());
    EXPECT_EQ(names[0], boxTexts().front());
}

TEST_F(FlashPages, RunningTheUpdaterWithoutAFileFails)
{
    open("GUI_MNU_FlashUpdate.xml");
    selectEntry("File:");
    selftest_test::writeBoxFile("/proc/partitions", "major minor  #blocks  name\n");
    key(GUI_KEY_RIGHT);   // no stick
    EXPECT_TRUE(drew("(8400) NO USB DEVICE"));
    EXPECT_EQ(0x8400u, outcome("GUI_MNU_FlashUpdate.xml", "onIncFile"));
    clearCommands();
    GUI_RES_ClearErrors();
    selectAndRun("Run Test");
    EXPECT_EQ(0u, countOf(0x2831));
    EXPECT_EQ(std::vector<std::string>{"(2821) FAIL"}, barTexts());
    EXPECT_EQ(0x2821u, outcome("GUI_MNU_FlashUpdate.xml", "onRun"));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(0x2831u, GUI_RES_Error(0)->command);
    EXPECT_EQ(0x2821u, GUI_RES_Error(0)->code);
    EXPECT_STREQ("", GUI_RES_Error(0)->description);
}
