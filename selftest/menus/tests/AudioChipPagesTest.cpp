// The audio tone page, the chip test and the flash software details over
// the stand-in server's scripted answers.

#include "MenuScreen.h"

#include "menus/gui_hdl_chips.h"

using namespace menu_test;

namespace {

class AudioChipPages : public MenuScreen
{
protected:
    // The first result counts only if the handler ran exactly once; otherwise 0xFFFF makes the
    // comparison fail. A test that runs a handler again must therefore call resetCoverage() first.
    u32 outcome(const char* document, const char* handler)
    {
        const MENU_HandlerRow* r = row(document, handler);
        return r && r->executions == 1 ? r->results[0] : 0xFFFF;
    }

    // Eight hex digits, as the scripted payloads need: 512 becomes "00000200".
    static std::string u32Hex(u32 value)
    {
        char text[16];
        snprintf(text, sizeof text, "%08X", value);
        return text;
    }
};

} // namespace

TEST_F(AudioChipPages, ChipTestCountsFailuresAndNamesEachFailingChip)
{
    open("GUI_MNU_Chip.xml");
    script(CHIPS_CMD_CHIP_TEST, 0);                 // chip 4
    script(CHIPS_CMD_CHIP_TEST, 0x1031);            // chip 6
    script(CHIPS_CMD_CHIP_TEST, 8);                 // chip 7: not fitted
    script(CHIPS_CMD_CHIP_TEST, 0x103);             // chip 8: the driver does not test it
    script(CHIPS_CMD_CHIP_TEST, 0x1032);            // chip 20
    selectAndRun("Run Test");
    // With two chips failing, the outcome is the common code and not that of either chip.
    EXPECT_EQ(CHIPS_SEVERAL_FAILED, outcome("GUI_MNU_Chip.xml", "onExecChip"));
    std::vector<std::string> asked;
    for (const Command& c : commands())
        if (c.id == CHIPS_CMD_CHIP_TEST)
            asked.push_back(c.payload);
    // Payloads are hexadecimal, so chip 20 is "14". The sixth chip, "15", has no scripted answer.
    // Testing goes on after a failure.
    EXPECT_EQ((std::vector<std::string>{"04", "06", "07", "08", "14", "15"}), asked);
    // Answers 8 and 0x103 for chips 7 and 8 leave no error behind.
    ASSERT_EQ(2u, GUI_RES_ErrorCount());
    EXPECT_EQ(0x1031u, GUI_RES_Error(0)->code);
    EXPECT_STREQ(STRING_Chip(6), GUI_RES_Error(0)->description);
    EXPECT_EQ(0x1032u, GUI_RES_Error(1)->code);
    EXPECT_STREQ(STRING_Chip(20), GUI_RES_Error(1)->description);
}

TEST_F(AudioChipPages, OneFailingChipGivesItsOwnCodeAndAStopEndsBetweenChips)
{
    open("GUI_MNU_Chip.xml");
    script(CHIPS_CMD_CHIP_TEST, 0x1031);
    selectAndRun("Run Test");
    EXPECT_EQ(0x1031u, outcome("GUI_MNU_Chip.xml", "onExecChip"));

    resetCoverage();
    GUI_RES_ClearErrors();
    clearCommands();
    // The operator stops while the second chip is tested.
    script(CHIPS_CMD_CHIP_TEST, 0);
    // The stop arrives during the second chip's answer, which itself succeeds; the run still ends
    // there with 7 instead of asking for a third chip.
    script(CHIPS_CMD_CHIP_TEST, 0, "", [] { CHIP_Stop(); });
    selectAndRun("Run Test");
    EXPECT_EQ(7u, outcome("GUI_MNU_Chip.xml", "onExecChip"));
    EXPECT_EQ(2u, countOf(CHIPS_CMD_CHIP_TEST));
    EXPECT_TRUE(drew("TEST STOPPED"));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    // The stop is logged like a failure, under the command that was running.
    EXPECT_EQ(7u, GUI_RES_Error(0)->code);
    EXPECT_EQ(CHIPS_CMD_CHIP_TEST, GUI_RES_Error(0)->command);
}

TEST_F(AudioChipPages, SdramShowsItsThroughputOrItsError)
{
    open("GUI_MNU_Chip.xml");
    script(CHIPS_CMD_SDRAM_TEST, 180);                               // started
    // The payload is size, then time in milliseconds: 512 * 1000 / 2000 = 256.00 MB/s. The closing
    // 0 carries no data, so the figures must be kept from this answer.
    script(CHIPS_CMD_SDRAM_TEST, 180, u32Hex(512) + u32Hex(2000));   // 512 MB in 2 s
    script(CHIPS_CMD_SDRAM_TEST, 0);
    MENU_Menu* menu = GUI_RT_Menu();
    // Runs the entry's block directly, without selecting it on the screen. MENU_FindEntry gives 0
    // for an unknown id, so a renamed entry would run the first line instead.
    GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, "sdram")], MENU_ON_RUN, 0);
    EXPECT_EQ(0u, outcome("GUI_MNU_Chip.xml", "onExecSDRAM"));
    EXPECT_TRUE(drew("512 MB @ 256.00 MB/s"));

    resetCoverage();
    script(CHIPS_CMD_SDRAM_TEST, 180);
    script(CHIPS_CMD_SDRAM_TEST, 0x6C05);
    GUI_RT_PerformEvent(&menu->entries[MENU_FindEntry(menu, "sdram")], MENU_ON_RUN, 0);
    EXPECT_EQ(0x6C05u, outcome("GUI_MNU_Chip.xml", "onExecSDRAM"));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(CHIPS_CMD_SDRAM_TEST, GUI_RES_Error(0)->command);
}

TEST_F(AudioChipPages, SoftwareDetailsKeepTheBootedLinesWhenTheBackupQueryFails)
{
    // Scripted before open(), because the page sends its queries from onEnter. The first four
    // answers serve the booted image, the next four the backup.
    script(CHIPS_CMD_IMAGE_INFO, 0, u32Hex(1));
    script(CHIPS_CMD_IMAGE_INFO, 0, u32Hex(0x2A));
    script(CHIPS_CMD_IMAGE_INFO, 0, hex("Corrin"));
    script(CHIPS_CMD_IMAGE_INFO, 0, hex("crn-3"));
    for (int i = 0; i < 4; ++i)
        script(CHIPS_CMD_IMAGE_INFO, 5);
    open("GUI_MNU_ClientSWVersion.xml");
    // The handler reports success although four of its eight queries failed.
    EXPECT_EQ(0u, outcome("GUI_MNU_ClientSWVersion.xml", "onEnter"));
    EXPECT_EQ(8u, countOf(CHIPS_CMD_IMAGE_INFO));
    ASSERT_EQ(1u, GUI_RES_ErrorCount());   // the same failure, counted
    EXPECT_EQ(4u, GUI_RES_Error(0)->count);
    EXPECT_TRUE(matchesReference(1, "menu_swdetails_backup_failed.png"));
}

TEST_F(AudioChipPages, AudioTonePlaysUntilTheOperatorStops)
{
    // The condition waits for the tone command, so the stop cannot come before there is a tone to
    // stop.
    open("GUI_MNU_AudioTone.xml");
    // The stop control's key once the tone has been asked for.
    runUntil([this] { return countOf(CHIPS_CMD_TONE) != 0; });
    EXPECT_EQ(0u, outcome("GUI_MNU_AudioTone.xml", "onRun"));
    EXPECT_EQ(1u, countOf(0x0430));   // the tone was stopped

    resetCoverage();
    script(CHIPS_CMD_TONE, 14);
    selectAndRun("Run Test");
    EXPECT_EQ(14u, outcome("GUI_MNU_AudioTone.xml", "onRun"));
    // The commands are not cleared between the runs, so this is still the one stop from the first
    // run; a refused tone must not add a second.
    EXPECT_EQ(1u, countOf(0x0430));   // nothing to stop
    ASSERT_EQ(1u, GUI_RES_ErrorCount());
    EXPECT_EQ(CHIPS_CMD_TONE, GUI_RES_Error(0)->command);
}
