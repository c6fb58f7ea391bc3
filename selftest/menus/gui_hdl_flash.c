/*
 * Runs the flash pages: identification, file-system and bad-block checks, the block test, the
 * file-system reset and the updater. Long jobs share one pattern: a start call returns a status,
 * and while that is IN_PROGRESS the handler sleeps, reads the status again and raises the bar. The
 * input handlers leave their values in gBlock for the block test's run, and the file keys leave a
 * name in gUpdate for the updater's run. Handlers draw their outcome first and record it last.
 */
#include "menus/gui_hdl_flash.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/dpl.h"
#include "library/osal_mem.h"
#include "library/osal_path.h"
#include "library/osal_time.h"
#include "library/usb.h"

#include <stdio.h>
#include <string.h>

#define IN_PROGRESS GUI_OUTCOME_IN_PROGRESS
#define NOR_DEVICE 0u
#define NAND_DEVICE 1u
#define BAD_BLOCKS_LIMIT_PERCENT 2u
#define TEST_POLL_MS 500u
#define UPDATE_POLL_MS 100u
#define RESET_BAR_SECONDS 1200u
/* The largest duration the bar takes: a step of nothing per second, so
 * only the test's own progress moves it. */
#define UNTIMED_BAR_SECONDS (0xFFFFFFFFu / 1000u)
#define IMAGE_FILTER ".ciaimg"
#define USB_SCHEME "usb://"
#define NO_POSITION (-1L)

/* --- Flash Memory */

static const char* makerName(u32 manufacturer)
{
    /* Any other id gives NULL, and the caller then prints the bare number. */
    switch (manufacturer) {
    case 0x89: return "Numonix";
    case 0xC2: return "Macronix";
    case 0x01: return "Spansion";
    default: return NULL;
    }
}

void FLASHMEM_OnExecManID(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 manufacturer = 0, chip = 0;
    const u32 status = DPL_FLASH_GetId_Device(NOR_DEVICE, &manufacturer, &chip);
    if (status != 0) {
        GUI_RES_RecordError(FLASH_CMD_GET_ID, status, NULL);
        GUI_RES_Show(entry->row, status);
    } else if (makerName(manufacturer)) {
        /* Id 0x89 is drawn as "00000089 - Numonix". */
        GUI_DRAW_ResultF(entry->row, 3, "%08X - %s", manufacturer, makerName(manufacturer));
    } else {
        GUI_DRAW_ResultF(entry->row, 3, "%08X", manufacturer);
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecManID", status);
}

/* Makes the same query as FLASHMEM_OnExecManID, since one call answers both ids, and draws the
   other half of the answer. */
void FLASHMEM_OnExecChipID(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 manufacturer = 0, chip = 0;
    const u32 status = DPL_FLASH_GetId_Device(NOR_DEVICE, &manufacturer, &chip);
    if (status != 0) {
        GUI_RES_RecordError(FLASH_CMD_GET_ID, status, NULL);
        GUI_RES_Show(entry->row, status);
    } else {
        GUI_DRAW_ResultF(entry->row, 3, "%08X", chip);
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecChipID", status);
}

/* The test is a single blocking call, so there is no progress and no way to stop it from here. The
   time shown is in whole seconds, rounded down: 12900 ms reads as 12s. */
void FLASHMEM_OnExecFSTest(MENU_Entry* entry)
{
    if (!entry)
        return;
    const u32 start = OSAL_TIME_CurrentMs();
    const u32 status = DPL_FLASH_FSTest(0xFFFFFFFFu);
    if (status != 0) {
        GUI_RES_RecordError(FLASH_CMD_FS_TEST, status, NULL);
        GUI_RES_Show(entry->row, status);
    } else {
        GUI_DRAW_ResultF(entry->row, 7, "%s (%us)\n", GUI_TEXT_Get(70), (OSAL_TIME_CurrentMs() - start) / 1000u);
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecFSTest", status);
}

void FLASHMEM_OnExecBadBlocks(MENU_Entry* entry)
{
    if (!entry)
        return;
    u16 total = 0, bad = 0;
    const u32 status = DPL_FLASH_GetBlockData_Device(NAND_DEVICE, &total, &bad);
    if (status != 0) {
        GUI_RES_RecordError(FLASH_CMD_BLOCK_DATA, status, NULL);
        GUI_RES_Show(entry->row, status);
    } else {
        /* Integer division rounds down, so 40 bad of 2048 is 1 percent and gets text 70, while 41
           is 2 percent and gets text 28. A total of 0 counts as 0 percent instead of dividing by
           zero. The verdict is only drawn; the recorded outcome is the status of the query. */
        const u32 percent = total ? (u32)bad * 100u / total : 0;
        GUI_DRAW_ResultF(entry->row, 3, "%u/%u - %s", bad, total,
                         GUI_TEXT_Get(percent < BAD_BLOCKS_LIMIT_PERCENT ? 70 : 28));
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecBadBlocks", status);
}

/* --- Flash Block Test */

static struct {
    u8 pattern;
    u32 delayMs;
    u32 count;
    /* Row of the "run" entry, looked up when the page opens. */
    u16 runRow;
    u8 stop;   /* set by the control task through the stop hook */
} gBlock = {0, 0, 1, 0, 0};

/* The settings go back to their defaults before the menu is checked, so a null menu still resets
   them. Values typed on an earlier visit do not survive. */
void FLASHBLOCK_Enter(MENU_Menu* menu)
{
    gBlock.pattern = 0;
    gBlock.delayMs = 0;
    gBlock.count = 1;
    GUI_RT_SetFlag(&gBlock.stop, 0);
    if (!menu)
        return;
    const u32 run = MENU_FindEntry(menu, "run");
    gBlock.runRow = run < menu->entryCount ? menu->entries[run].row : 0;
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void FLASHBLOCK_Stop(void)
{
    GUI_RT_SetFlag(&gBlock.stop, 1);
}

void FLASHBLOCK_OnInputPattern(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 value = 0;
    /* A nonzero return leaves the earlier pattern in place. The limit of 255 is what makes the
       cast to u8 lossless. An input of 165 is redrawn as "165 (0xA5)". */
    if (GUI_RT_Numeric(0, 255, NULL, entry->row, &value) == 0) {
        gBlock.pattern = (u8)value;
        char text[GUI_DRAW_TEXT_MAX + 1];
        snprintf(text, sizeof text, "%u (0x%02X)", value, value);
        GUI_DRAW_Numeric(entry->row, 0, text);
        GUI_DRAW_Refresh();
    }
    GUI_RT_Record(entry, "onInputPattern", 0);
}

void FLASHBLOCK_OnInputDelay(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 value = 0;
    if (GUI_RT_Numeric(0, 0xFFFFFFFFu, "ms", entry->row, &value) == 0)
        gBlock.delayMs = value;
    GUI_RT_Record(entry, "onInputDelay", 0);
}

void FLASHBLOCK_OnInputCount(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 value = 0;
    /* The lower limit of 1 matches the default, so a count of zero is not offered. */
    if (GUI_RT_Numeric(1, 0xFFFFFFFFu, NULL, entry->row, &value) == 0)
        gBlock.count = value;
    GUI_RT_Record(entry, "onInputCount", 0);
}

void FLASHBLOCK_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* Blanks the row before the question, so the result of an earlier run is not left standing if
       the operator declines. */
    GUI_DRAW_FullLine(entry->row, " ");
    GUI_DRAW_Refresh();
    /* The test may overwrite what the user configured: nothing starts
     * unless the operator agrees. */
    if (!GUI_RT_Confirm(123))
        return;
    /* Must come before the loop, or a flag left from an earlier stop would end this run straight
       away. */
    GUI_RT_SetFlag(&gBlock.stop, 0);
    GUI_DRAW_EntryText(GUI_TEXT_Get(101), gBlock.runRow, 4);
    GUI_RT_ProgressStart(entry->row, UNTIMED_BAR_SECONDS, 1);
    GUI_DRAW_Refresh();
    u32 status = DPL_FLASH_BlockTest_PatternCount(0, gBlock.pattern, gBlock.delayMs, gBlock.count);
    /* Sleeps before the first read, so progress is first asked half a second after the start. A
       stop is noticed once the current sleep and read are over. */
    while (status == IN_PROGRESS && !GUI_RT_Flag(&gBlock.stop)) {
        OSAL_TIME_SleepMs(TEST_POLL_MS);
        u16 progress = 0;
        status = DPL_FLASH_BlockTest_Read(&progress);
        /* Progress is used only while the test still runs; the read that brings the final status
           does not move the bar. */
        if (status == IN_PROGRESS)
            GUI_RT_ProgressRaise(progress);
    }
    /* The flag decides, not the status: a stop that arrives as the test ends is treated as a
       cancelled run. */
    if (!GUI_RT_Flag(&gBlock.stop)) {
        GUI_RES_RecordError(FLASH_CMD_BLOCK_TEST, status, NULL);
        GUI_RT_ProgressFinish(status);
    } else {
        DPL_FLASH_BlockTest_Stop();
        GUI_RT_ProgressFinishText(GUI_TEXT_Get(12));
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}

/* --- Flash File System Reset */

void FLASHRESET_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* Declining is recorded with an outcome of its own, unlike in the block test, which returns
       without a record. */
    if (!GUI_RT_Confirm(123)) {
        GUI_RT_Record(entry, "onRun", FLASH_OUTCOME_DECLINED);
        return;
    }
    GUI_RT_ProgressStart(entry->row, RESET_BAR_SECONDS, 0);
    GUI_DRAW_Refresh();
    u32 status = DPL_FLASH_FSReset(0);
    /* There is no stop flag here: once begun, the reset is followed until a status other than
       IN_PROGRESS comes back. A start that fails at once skips the loop and is shown below. */
    while (status == IN_PROGRESS) {
        OSAL_TIME_SleepMs(TEST_POLL_MS);
        u16 progress = 0;
        status = DPL_FLASH_FSReset_Read(&progress);
        if (status == IN_PROGRESS)
            GUI_RT_ProgressRaise(progress);
    }
    GUI_RES_RecordError(FLASH_CMD_FS_RESET, status, NULL);
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}

/* --- Software Updater */

static struct {
    /* An empty string means that no file is chosen. The extra byte holds the terminator. */
    char selected[OSAL_PATH_NAME_MAX + 1];
    /* Each key walks from where it last stopped, across openings. */
    long decreasePosition;
    long increasePosition;
} gUpdate = {"", NO_POSITION, NO_POSITION};

void FLASHUPDATE_Reset(void)
{
    gUpdate.selected[0] = '\0';
    gUpdate.decreasePosition = NO_POSITION;
    gUpdate.increasePosition = NO_POSITION;
}

/* Drops the chosen file but keeps both positions, so the keys carry on through the list after the
   page is reopened. */
void FLASHUPDATE_Enter(MENU_Menu* menu)
{
    gUpdate.selected[0] = '\0';
    if (menu)
        GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* Steps through the list and wraps at both ends; the caller makes sure that count is above 0. With
   3 files the increase key goes 0, 1, 2, 0 and the decrease key goes 0, 2, 1, 0, since the first
   press of either starts at 0. */
static long nextPosition(long position, long count, u8 increase)
{
    /* The stick may hold fewer files than when the key last moved. */
    if (position >= count)
        position = NO_POSITION;
    if (increase)
        return position == NO_POSITION || position == count - 1 ? 0 : position + 1;
    if (position == NO_POSITION)
        return 0;
    return position == 0 ? count - 1 : position - 1;
}

static void chooseFile(MENU_Entry* entry, u8 increase, const char* handler)
{
    if (!entry)
        return;
    /* Cleared before anything can fail, so a failed press leaves no file chosen rather than the
       previous one. */
    gUpdate.selected[0] = '\0';
    /* The stick is mounted and listed anew on each press, so the choice comes from the files
       present now. */
    u32 status = USB_Mount();
    if (status == 0) {
        /* 64 KiB of names: not for the stack. */
        OSAL_PATH_FileList* list = OSAL_MEM_AllocInit(sizeof *list, 0);
        status = list ? OSAL_PATH_GetFileList(OSAL_PATH_USB_MOUNT, list, IMAGE_FILTER) : BIST_ERR_NO_MEMORY;
        if (status == 0 && list->count > 0) {
            /* The keys do not share a position, so changing direction resumes where the other key
               last stopped, not next to the file on display. */
            long* position = increase ? &gUpdate.increasePosition : &gUpdate.decreasePosition;
            *position = nextPosition(*position, list->count, increase);
            const char* name = list->names[*position];
            /* The precision bounds the read to the name's own field in the list. */
            snprintf(gUpdate.selected, sizeof gUpdate.selected, "%.*s", (int)(sizeof list->names[0] - 1), name);
            GUI_DRAW_Result(entry->row, 3, gUpdate.selected);
        } else if (status == 0) {
            status = BIST_ERR_FILE_NOT_FOUND;   /* an empty list is no file to choose */
        }
        /* The chosen name has been copied into gUpdate by now, so nothing points into the list
           once it is gone. */
        OSAL_MEM_Free(&list);
        USB_Umount();
    }
    if (status != 0)
        GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, status);
}

void FLASHUPDATE_OnIncFile(MENU_Entry* entry)
{
    chooseFile(entry, 1, "onIncFile");
}

void FLASHUPDATE_OnDecFile(MENU_Entry* entry)
{
    chooseFile(entry, 0, "onDecFile");
}

/* The row of the entry `back` places above this one; 0 when none. */
static u16 rowAbove(const MENU_Entry* entry, u32 back)
{
    const MENU_Menu* menu = entry->menu;
    if (!menu || !menu->entries)
        return 0;
    /* The entry must be an element of its menu's own array, since the index comes from pointer
       subtraction. With index 5 and back 2 the row of entry 3 is returned; the test against back
       keeps the unsigned subtraction from wrapping. */
    const u32 index = (u32)(entry - menu->entries);
    return index >= back && index < menu->entryCount ? menu->entries[index - back].row : 0;
}

void FLASHUPDATE_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 outcome = 0;
    if (!gUpdate.selected[0]) {
        GUI_RES_RecordError(FLASH_CMD_UPDATE, FLASH_OUTCOME_NO_FILE, "");
        outcome = FLASH_OUTCOME_NO_FILE;
    } else {
        /* sizeof USB_SCHEME counts the terminator as well, so the scheme and the longest name fit
           together. */
        char address[sizeof USB_SCHEME + OSAL_PATH_NAME_MAX];
        snprintf(address, sizeof address, "%s%s", USB_SCHEME, gUpdate.selected);
        /* A choice serves for one run, whatever its outcome; the next run needs a file key pressed
           again. The name is already in address. */
        gUpdate.selected[0] = '\0';
        /* Both rows are found by their place above this entry, so reordering the menu changes
           which lines are overwritten. */
        const u16 warningRow = rowAbove(entry, 2);
        const u16 lineRow = rowAbove(entry, 1);
        if (warningRow)
            GUI_DRAW_FullLine(warningRow, " ");
        outcome = DPL_FLASH_Update_File(0, address);
        GUI_RES_RecordError(FLASH_CMD_UPDATE, outcome, NULL);
        /* An update that ends at once skips this block, its status having been recorded just
           above; one that ran on has its final status recorded after the loop. */
        if (outcome == IN_PROGRESS) {
            while (outcome == IN_PROGRESS) {
                OSAL_TIME_SleepMs(UPDATE_POLL_MS);
                u16 progress = 0;
                outcome = DPL_FLASH_Update_Read(&progress);
                /* A progress of 0 leaves both the line and the bar alone. */
                if (outcome == IN_PROGRESS && progress != 0) {
                    if (lineRow)
                        GUI_DRAW_FullLine(lineRow, GUI_TEXT_Get(80));
                    GUI_RT_ProgressRaise(progress);
                }
            }
            GUI_RES_RecordError(FLASH_CMD_UPDATE, outcome, NULL);
        }
        if (lineRow)
            GUI_DRAW_FullLine(lineRow, " ");
    }
    GUI_RT_ProgressFinish(outcome);
    GUI_RT_Record(entry, "onRun", outcome);
}
