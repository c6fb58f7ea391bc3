/*
 * Plays a test tone, tests internal chips and SDRAM, and fills a page with details of two client
 * images. A run handler clears its stop flag, works in a loop that polls the flag, then draws its
 * outcome in the entry's row and records it. The stop functions merely raise the flag, so a run
 * ends at the handler's next look at it. The chip and SDRAM tests share one flag.
 */
#include "menus/gui_hdl_chips.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/dpl.h"
#include "library/osal_time.h"

#include <stddef.h>

#define TONE_POLL_MS 250u
#define CHIP_NAME_PAUSE_MS 10u
#define SDRAM_POLL_MS 100u
#define SDRAM_BAR_SECONDS 999u
#define TEXT_CANCELLED 12u

static struct {
    u8 stop;
    u8 path;
} gAudio;

static struct {
    u8 stop;
} gChip;

/* An index at or past entryCount gives row 0, so a failed lookup never reads beyond the entries. */
static u16 rowOf(const MENU_Menu* menu, const char* id)
{
    const u32 index = MENU_FindEntry(menu, id);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

/* --- audio */

void AUDIO_Enter(MENU_Menu* menu)
{
    GUI_RT_SetFlag(&gAudio.stop, 0);
    gAudio.path = 0;
    if (menu)
        GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void AUDIO_Stop(void)
{
    GUI_RT_SetFlag(&gAudio.stop, 1);
}

/* Holds the caller until AUDIO_Stop raises the flag, which the loop may notice up to 250 ms late.
   If the tone fails to start, both the wait and the stop call are skipped. */
void AUDIO_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* A flag left over from an earlier stop would end the new run at once. */
    GUI_RT_SetFlag(&gAudio.stop, 0);
    const u32 status = DPL_AUDIO_Tone_AlternatePath(gAudio.path);
    if (status != BIST_OK) {
        GUI_RES_RecordError(CHIPS_CMD_TONE, status, NULL);
    } else {
        /* The tone plays until the operator stops the run. */
        while (!GUI_RT_Flag(&gAudio.stop))
            OSAL_TIME_SleepMs(TONE_POLL_MS);
        DPL_AUDIO_ToneStop();
    }
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}

/* --- chips */

void CHIP_Stop(void)
{
    GUI_RT_SetFlag(&gChip.stop, 1);
}

void CHIP_OnExecChip(MENU_Entry* entry)
{
    if (!entry)
        return;
    static const u8 kTested[] = {4, 6, 7, 8, 20, 21};
    GUI_RT_SetFlag(&gChip.stop, 0);
    u32 outcome = BIST_OK, failures = 0;
    u8 stopped = 0;
    for (u32 i = 0; i < sizeof kTested; ++i) {
        /* Looked at between chips, so a chip test already running is finished first. */
        if (GUI_RT_Flag(&gChip.stop)) {
            stopped = 1;
            break;
        }
        const char* name = STRING_Chip(kTested[i]);
        GUI_DRAW_Result(entry->row, 3, name ? name : "");
        GUI_DRAW_Refresh();
        OSAL_TIME_SleepMs(CHIP_NAME_PAUSE_MS);
        const u32 status = DPL_CHIP_Test(kTested[i]);
        /* Not fitted (8) and not supported by the driver pass. */
        if (status == BIST_OK || status == BIST_ERR_HW_RESTRICTION || status == 0x103u)
            continue;
        GUI_RES_RecordError(CHIPS_CMD_CHIP_TEST, status, name);
        /* One failing chip leaves its own status as the outcome; a second or later one replaces it
           with CHIPS_SEVERAL_FAILED (0x1000). Each failure has already been recorded with its
           chip's name. */
        outcome = ++failures == 1 ? status : CHIPS_SEVERAL_FAILED;
    }
    /* A stop overrides any failure code gathered so far. */
    if (stopped) {
        outcome = BIST_ERR_STOPPED;
        GUI_RES_RecordError(CHIPS_CMD_CHIP_TEST, outcome, NULL);
    }
    GUI_RES_Show(entry->row, outcome);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecChip", outcome);
}

void CHIP_OnExecSDRAM(MENU_Entry* entry)
{
    if (!entry)
        return;
    GUI_RT_SetFlag(&gChip.stop, 0);
    /* The bar moves only with the progress the server reports. */
    GUI_RT_ProgressStart(entry->row, SDRAM_BAR_SECONDS, 0);
    GUI_RT_ProgressStop();
    u32 status = DPL_SDRAM_Test_Advanced(0, 0, 0, 1, 16, 100, 0);
    u16 progress = 0;
    u32 megabytes = 0, milliseconds = 0;
    /* If the start call returns anything but BIST_IN_PROGRESS, the loop is skipped and both
       counters stay 0. */
    while (status == BIST_IN_PROGRESS && !GUI_RT_Flag(&gChip.stop)) {
        status = DPL_SDRAM_Test_Read(&progress, &megabytes, &milliseconds);
        GUI_RT_ProgressRaise(progress);
        GUI_DRAW_Refresh();
        OSAL_TIME_SleepMs(SDRAM_POLL_MS);
    }
    if (status != BIST_OK)
        GUI_RES_RecordError(CHIPS_CMD_SDRAM_TEST, status, NULL);
    /* The flag is tested before the status, so a stop that arrives just as the test ends still
       shows as cancelled. */
    if (GUI_RT_Flag(&gChip.stop)) {
        DPL_SDRAM_Test_Stop();
        GUI_DRAW_Result(entry->row, 9, GUI_TEXT_Get(TEXT_CANCELLED));
    } else if (status == BIST_OK && milliseconds != 0) {
        /* The branch has ruled out zero milliseconds, which would divide by zero. 512 MB in 4000
           ms gives "512 MB @ 128.00 MB/s". */
        const float rate = (float)megabytes * 1000.0f / (float)milliseconds;
        GUI_DRAW_ResultF(entry->row, 7, "%u MB @ %1.02f MB/s", megabytes, (double)rate);
    } else {
        GUI_RES_Show(entry->row, status);
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecSDRAM", status);
}

/* --- software details */

void SWDETAILS_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    static const char* const kRows[2][4] = {
        {"bootedNumber", "bootedVersion", "bootedMan", "bootedName"},
        {"writableNumber", "writableVersion", "writableMan", "writableName"},
    };
    /* Runs parallel to the columns of kRows: the field at index f fills the row at index f. Field
       0 is drawn as decimal, 12 as four hex digits, and 9 and 10 as text. */
    static const u8 kFields[4] = {0, 12, 9, 10};
    for (u8 image = 0; image < 2; ++image)
        for (u32 f = 0; f < 4; ++f) {
            const u16 row = rowOf(menu, kRows[image][f]);
            DPL_IMAGE_INFO info;
            const u32 status = DPL_CLIENT_GetImageInfo(image, kFields[f], &info);
            /* A field that fails shows its status in its own row, and the remaining fields are
               still asked. */
            if (status != BIST_OK) {
                GUI_RES_RecordError(CHIPS_CMD_IMAGE_INFO, status, NULL);
                GUI_RES_Show(row, status);
            } else if (kFields[f] == 0) {
                GUI_DRAW_ResultF(row, 3, "%u", info.number);
            } else if (kFields[f] == 12) {
                GUI_DRAW_ResultF(row, 3, "0x%04X", info.number);
            } else {
                GUI_DRAW_Result(row, 3, info.text);
            }
        }
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}
