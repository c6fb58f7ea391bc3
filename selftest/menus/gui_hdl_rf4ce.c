/*
 * Drives the settings reset page and the RF4CE key, pairing and reset tests, turning DPL status
 * codes into result rows and records. The full reset is a polling loop over gSlots: a pass starts
 * or polls the flash step, and the RF4CE step holds back until flash is done. The single-step
 * reset handlers share those slots, so a step that succeeded alone is skipped by a later full
 * reset. The key test takes its rows and antenna choice from gKey. Both enter handlers must run
 * before their page's other handlers, since they fill in the rows and clear old state.
 */
#include "menus/gui_hdl_rf4ce.h"

#include "menus/gui_draw.h"
#include "menus/gui_hdl_flash.h"
#include "menus/gui_keys.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/bist_string.h"
#include "library/dpl.h"
#include "library/osal_mem.h"
#include "library/osal_time.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define IN_PROGRESS GUI_OUTCOME_IN_PROGRESS
#define OUTCOME_TIMEOUT 4u
#define OUTCOME_NOT_RUN 15u
#define FLASH_POLL_MS 500u
#define EVERYTHING_POLL_MS 100u
#define KEY_WAIT_MS 200u
#define SOURCE_RF4CE 5u
#define ROW_SPACING 31u
#define RESET_SLOTS 6u
#define SLOT_FLASH 1u
#define SLOT_RF4CE 4u

/* An id that the menu lacks gives row 0 instead of reading past the entries. */
static u16 rowOf(const MENU_Menu* menu, const char* id)
{
    const u32 index = MENU_FindEntry(menu, id);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

/* --- user-settings reset */

typedef struct ResetSlot {
    u8 done;
    /* Doubles as the state of the step: in progress makes the next pass poll, while another value
       makes it start the operation. The zero left by RESET_Enter therefore leads to a start. */
    u32 lastResult;
    u32 command;
    u16 row;
} ResetSlot;

static ResetSlot gSlots[RESET_SLOTS];

void RESET_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    /* Clearing on entry lets the full reset run again; without it, slots finished on an earlier
       visit would still count as done. */
    memset(gSlots, 0, sizeof gSlots);
    /* This box has only the flash and RF4CE steps; the others count as done. */
    gSlots[0].done = gSlots[2].done = gSlots[3].done = gSlots[5].done = 1;
    gSlots[SLOT_FLASH].command = FLASH_CMD_FS_RESET;
    gSlots[SLOT_FLASH].row = rowOf(menu, "flash");
    gSlots[SLOT_RF4CE].command = RF4CE_CMD_RESET;
    gSlots[SLOT_RF4CE].row = rowOf(menu, "rf4ce");
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* Closes a step whether it passed or failed. Once done is set, the loop in RESET_OnExecEverything
   no longer calls the step, so a failure is not retried until the page is entered again. */
static void finishSlot(ResetSlot* slot, u32 status)
{
    GUI_RES_RecordError(slot->command, status, NULL);
    GUI_RES_Show(slot->row, status);
    GUI_DRAW_Refresh();
    slot->lastResult = status;
    /* A failed step counts as done: its code stays on its row. */
    slot->done = 1;
}

/* One pass of the flash step, without waiting: the first call starts the reset, later calls read
   its progress. A start that returns a final status at once goes straight to finishSlot and is
   never polled. */
static void stepFlash(ResetSlot* slot)
{
    u32 status;
    if (slot->lastResult != IN_PROGRESS) {
        GUI_RT_ProgressStart(slot->row, 0, 0);
        GUI_DRAW_Refresh();
        status = DPL_FLASH_FSReset(0);
    } else {
        u16 progress = 0;
        status = DPL_FLASH_FSReset_Read(&progress);
        if (status == IN_PROGRESS)
            GUI_RT_ProgressRaise(progress);
    }
    slot->lastResult = status;
    if (status != IN_PROGRESS)
        finishSlot(slot, status);
}

/* Same start-then-poll scheme as stepFlash, but gated on other slots. Slots 0 and 3 are set done
   on entry, so in practice the gate waits for flash. A flash step that failed also opens it. */
static void stepRf4ce(ResetSlot* slot)
{
    if (!gSlots[0].done || !gSlots[3].done || !gSlots[SLOT_FLASH].done) {
        GUI_DRAW_Result(slot->row, 2, GUI_TEXT_Get(124));
        GUI_DRAW_Refresh();
        return;
    }
    u32 status;
    if (slot->lastResult != IN_PROGRESS) {
        GUI_DRAW_Result(slot->row, 9, GUI_TEXT_Get(37));
        GUI_DRAW_Refresh();
        status = DPL_RF4CE_Reset(0);
    } else
        status = DPL_RF4CE_Reset_Read();
    slot->lastResult = status;
    if (status != IN_PROGRESS)
        finishSlot(slot, status);
}

static int allDone(void)
{
    for (u32 i = 0; i < RESET_SLOTS; ++i)
        if (!gSlots[i].done)
            return 0;
    return 1;
}

/* Flash is stepped before RF4CE, so when flash finishes in a pass, RF4CE can start in that same
   pass. The sleep is left out after the last step, and with all slots already done the loop body
   does not run at all. */
void RESET_OnExecEverything(MENU_Entry* entry)
{
    while (!allDone()) {
        if (!gSlots[SLOT_FLASH].done)
            stepFlash(&gSlots[SLOT_FLASH]);
        if (!gSlots[SLOT_RF4CE].done)
            stepRf4ce(&gSlots[SLOT_RF4CE]);
        if (!allDone())
            OSAL_TIME_SleepMs(EVERYTHING_POLL_MS);
    }
    GUI_RT_Record(entry, "onExecEverything", 0);
}

void RESET_OnExecFlash(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 status = DPL_FLASH_FSReset(0);
    /* Blocks the handler until the reset ends, polling at a slower pace than the full reset does. */
    while (status == IN_PROGRESS) {
        OSAL_TIME_SleepMs(FLASH_POLL_MS);
        u16 progress = 0;
        status = DPL_FLASH_FSReset_Read(&progress);
        if (status == IN_PROGRESS)
            GUI_RT_ProgressRaise(progress);
    }
    GUI_RES_RecordError(FLASH_CMD_FS_RESET, status, NULL);
    /* Only success marks the slot. After a failure it stays open, so a full reset on the same
       visit tries flash again. */
    if (status == 0)
        gSlots[SLOT_FLASH].done = 1;
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecFlash", status);
}

void RESET_OnExecRF4CE(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* No read call follows here, unlike in stepRf4ce, which passes 0 and polls: the returned
       status is taken as the final one. */
    const u32 status = DPL_RF4CE_Reset((u32)-1);
    GUI_RES_RecordError(RF4CE_CMD_RESET, status, NULL);
    if (status == 0)
        gSlots[SLOT_RF4CE].done = 1;
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecRF4CE", status);
}

/* --- RF4CE key test */

typedef struct KeyRow {
    /* The key that matches a received event to its row; it is copied from the pairing table. */
    u64 address;
    u16 row;
    u16 count;
} KeyRow;

static struct {
    u16 helpRow, statusRow, resultRow, antennaRow;
    u32 antenna;   /* 0 all antennas, 1, 2 */
} gKey;

static void showAntenna(void)
{
    static const u32 names[3] = {3, 4, 5};
    GUI_DRAW_Value(gKey.antennaRow, gKey.antenna < 3 ? GUI_TEXT_Get(names[gKey.antenna]) : "-");
}

void RF4CEKEY_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    memset(&gKey, 0, sizeof gKey);
    gKey.helpRow = rowOf(menu, "help");
    gKey.statusRow = rowOf(menu, "status");
    gKey.resultRow = rowOf(menu, "result");
    gKey.antennaRow = rowOf(menu, "antenna");
    showAntenna();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* Moves the choice through a table indexed by the current antenna, and an out-of-range choice goes
   back to 0. With {1, 2, 0}, antenna 2 steps to next[2], which is 0; with {2, 0, 1}, antenna 0
   steps to 2. */
static void stepAntenna(MENU_Entry* entry, const char* handler, u32 next[3])
{
    gKey.antenna = gKey.antenna < 3 ? next[gKey.antenna] : 0;
    showAntenna();
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, 0);
}

void RF4CEKEY_OnIncAntenna(MENU_Entry* entry)
{
    u32 next[3] = {1, 2, 0};
    stepAntenna(entry, "onIncAntenna", next);
}

void RF4CEKEY_OnDecAntenna(MENU_Entry* entry)
{
    u32 next[3] = {2, 0, 1};
    stepAntenna(entry, "onDecAntenna", next);
}

/* Counts keys until SELECT; the outcome of the loop. */
static u32 countKeys(KeyRow* rows, u32 shown, u8* rfSeen)
{
    for (;;) {
        DPL_KEY_EVENT key;
        const u32 status = GUI_RT_ReadKey(&key, KEY_WAIT_MS);
        /* A timeout only means that no key came within the wait, so the loop goes on. There is no
           overall limit: SELECT or a read error ends it. */
        if (status == OUTCOME_TIMEOUT)
            continue;
        if (status != 0)
            return status;
        /* Set before the SELECT check, so a SELECT sent by a remote also proves that the RF link
           works, though it is not added to a row's count. */
        if (key.keyType == SOURCE_RF4CE)
            *rfSeen = 1;
        if (key.keyCode == GUI_KEY_SELECT)
            return 0;
        if (key.keyType != SOURCE_RF4CE)
            continue;
        /* The cast comes before the shift, because shifting a 32-bit value by 32 is undefined.
           High 1 and low 2 give 0x0000000100000002. An address without a row is ignored, but
           rfSeen stays set. */
        const u64 address = (u64)key.valueHigh << 32 | key.valueLow;
        for (u32 i = 0; i < shown; ++i) {
            if (rows[i].address != address)
                continue;
            ++rows[i].count;
            const char* name = STRING_KeyCode(key.keyCode);
            GUI_DRAW_Cell(rows[i].row, 0, 1, 3, 7, 0, name ? name : "?");
            char count[12];
            snprintf(count, sizeof count, "%u", rows[i].count);
            GUI_DRAW_Cell(rows[i].row, 0, 2, 3, 7, 0, count);
            GUI_DRAW_Refresh();
            break;
        }
    }
}

void RF4CEKEY_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    u8 count = 0;
    u32 outcome = DPL_RF4CE_GetDeviceCount(&count);
    GUI_RES_RecordError(RF4CE_CMD_DEVICE_COUNT, outcome, NULL);
    /* A successful query that finds no remote is turned into an error of its own, which also keeps
       the zero count away from the allocations below. */
    if (outcome == 0 && count == 0) {
        outcome = RF4CE_OUTCOME_NO_DEVICE;
        GUI_RES_RecordError(RF4CE_CMD_DEVICE_COUNT, outcome, NULL);
    }
    u64* table = NULL;
    KeyRow* rows = NULL;
    if (outcome == 0) {
        table = OSAL_MEM_AllocInit(count * (u32)sizeof(u64), 0);
        rows = OSAL_MEM_AllocInit(count * (u32)sizeof(KeyRow), 0);
        /* Goes in as the number of entries the table can hold; the value it has afterwards
           replaces count. */
        u8 room = count;
        outcome = DPL_RF4CE_GetPairingTable(&room, table);
        GUI_RES_RecordError(RF4CE_CMD_PAIRING_TABLE, outcome, NULL);
        count = room;
        if (outcome == 0) {
            outcome = DPL_RF4CE_SetAntenna((u8)gKey.antenna);
            GUI_RES_RecordError(RF4CE_CMD_SET_ANTENNA, outcome, NULL);
        }
    }
    if (outcome == 0) {
        DPL_GFX_Buffer(0);
        GUI_DRAW_FullLine(gKey.helpRow, " ");
        GUI_DRAW_FullLine(gKey.statusRow, " ");
        GUI_DRAW_FullLine(gKey.resultRow, " ");
        GUI_DRAW_FullLine(gKey.antennaRow, " ");
        GUI_DRAW_EntryText(GUI_TEXT_Get(75), gKey.helpRow, 4);
        GUI_DRAW_Refresh();
        GUI_DRAW_Cell(gKey.statusRow, 0, 0, 3, 3, 0, GUI_TEXT_Get(1));
        GUI_DRAW_Cell(gKey.statusRow, 0, 1, 3, 3, 0, GUI_TEXT_Get(41));
        GUI_DRAW_Cell(gKey.statusRow, 0, 2, 3, 3, 0, GUI_TEXT_Get(40));
        /* Remotes beyond the row limit get no line and no key count. Rows are spaced evenly: index
           2 lands 62 below resultRow. */
        const u32 shown = count < RF4CE_KEY_ROWS ? count : RF4CE_KEY_ROWS;
        for (u32 i = 0; i < shown; ++i) {
            rows[i].address = table[i];
            rows[i].row = (u16)(gKey.resultRow + ROW_SPACING * i);
            char address[20];
            snprintf(address, sizeof address, "%016llX", (unsigned long long)table[i]);
            GUI_DRAW_Cell(rows[i].row, 0, 0, 3, 9, 0, address);
            GUI_DRAW_Cell(rows[i].row, 0, 1, 3, 3, 0, "-");
            GUI_DRAW_Cell(rows[i].row, 0, 2, 3, 3, 0, "0");
        }
        GUI_DRAW_Refresh();
        u8 rfSeen = 0;
        outcome = countKeys(rows, shown, &rfSeen);
        /* Undoes the DPL_GFX_Buffer(0) above for each outcome of the key loop, before the final
           result is drawn. */
        DPL_GFX_Buffer(1);
        /* Leaving with SELECT passes only if some RF4CE key arrived; a SELECT from another source
           alone gives the no-key outcome. */
        if (outcome == 0 && !rfSeen) {
            outcome = RF4CE_OUTCOME_NO_KEY;
            GUI_RES_RecordError(RF4CE_CMD_CAP, outcome, NULL);
        }
    }
    OSAL_MEM_Free(&table);
    OSAL_MEM_Free(&rows);
    GUI_RES_Show(entry->row, outcome);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", outcome);
}

/* --- RF4CE pairing and reset */

void RF4CEPAIR_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* The prompt goes on the row of the entry before this one and is refreshed first, so that it
       is on screen while the pairing call runs. */
    if (entry->prev) {
        GUI_DRAW_Result(entry->prev->row, 6, GUI_TEXT_Get(71));
        GUI_DRAW_Refresh();
    }
    const u32 status = DPL_RF4CE_Pair();
    GUI_RES_RecordError(RF4CE_CMD_PAIR, status, NULL);
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}

void RF4CERESET_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    /* A refusal is recorded as not run and leaves the result row as it was. */
    if (!GUI_RT_Confirm(123)) {
        GUI_RT_Record(entry, "onRun", OUTCOME_NOT_RUN);
        return;
    }
    const u32 status = DPL_RF4CE_Reset((u32)-1);
    GUI_RES_RecordError(RF4CE_CMD_RESET, status, NULL);
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}
