#include "menus/gui_hdl_box.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/dpl.h"

#include <stddef.h>

#define LANGUAGE_ENGLISH 0u
#define LANGUAGE_SPANISH 1u

/* The row of an entry by id; a missing id gives the first entry's, which
 * every page leaves blank. */
static u16 rowOf(const MENU_Menu* menu, const char* id)
{
    const u32 index = MENU_FindEntry(menu, id);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

static void failed(u16 row, u32 command, u32 status)
{
    GUI_RES_RecordError(command, status, NULL);
    GUI_RES_Show(row, status);
}

void BOX_Details(MENU_Menu* menu)
{
    if (!menu || menu->entryCount == 0)
        return;
    u16 row = rowOf(menu, "model");
    const char* text = NULL;
    u32 status = DPL_VERSION_GetModelString(&text);
    if (status == 0)
        GUI_DRAW_ResultF(row, 3, "%s", text ? text : "");
    else
        failed(row, BOX_CMD_MODEL, status);

    row = rowOf(menu, "rid");
    DPL_RID rid;
    status = DPL_VERSION_GetRID(&rid);
    if (status == 0)
        GUI_DRAW_ResultF(row, 3, "%s", rid.text);
    else
        failed(row, BOX_CMD_RID, status);

    row = rowOf(menu, "mwVersion");
    u32 version = 0;
    status = DPL_VERSION_GetMW(&version);
    if (status == 0)
        GUI_DRAW_ResultF(row, 3, "0x%04X", version);
    else
        failed(row, BOX_CMD_MW_VERSION, status);

    row = rowOf(menu, "mwName");
    text = NULL;
    status = DPL_VERSION_GetMWName(&text);
    if (status == 0)
        GUI_DRAW_ResultF(row, 3, "%s", text ? text : "");
    else
        failed(row, BOX_CMD_MW_NAME, status);

    row = rowOf(menu, "bist");
    u8 major = 0, minor = 0;
    u16 candidate = 0;
    status = DPL_VERSION_GetBISTCandidate(&major, &minor, &candidate);
    if (status != 0)
        failed(row, BOX_CMD_BIST, status);
    else if (candidate != 0)
        GUI_DRAW_ResultF(row, 3, "%u.%02u candidate %u", major, minor, candidate);
    else
        GUI_DRAW_ResultF(row, 3, "%u.%02u", major, minor);

    row = rowOf(menu, "bsl");
    u32 bslMajor = 0;
    u8 bslMinor = 0;
    status = DPL_VERSION_GetBSL(&bslMajor, &bslMinor);
    if (status == 0)
        GUI_DRAW_ResultF(row, 3, "%X.%02X", bslMajor, bslMinor);
    else
        failed(row, BOX_CMD_BSL, status);

    /* A board that cannot tell its revision is not a failed box: the line
     * says so instead of showing an error. */
    row = rowOf(menu, "hw");
    u16 first = 0, second = 0;
    status = DPL_VERSION_GetHW(&first, &second);
    if (status == 0) {
        GUI_DRAW_ResultF(row, 3, "%u.%u", first, second);
    } else {
        GUI_RES_RecordError(BOX_CMD_HW, status, NULL);
        GUI_DRAW_Result(row, 3, GUI_TEXT_Get(117));
    }

    row = rowOf(menu, "mac");
    DPL_MAC mac;
    status = DPL_NETWORK_GetMAC(&mac);
    if (status == 0)
        GUI_DRAW_ResultF(row, 3, "%s", mac.text);
    else
        failed(row, BOX_CMD_MAC, status);

    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void LANG_Enter(MENU_Menu* menu)
{
    if (!menu || menu->entryCount == 0)
        return;
    /* The server's font is ISO 8859-1: the N with tilde is its one byte. */
    GUI_DRAW_Result(rowOf(menu, "language"), 12,
                    GUI_GetLanguage() == LANGUAGE_SPANISH ? "ESPA\xD1OL" : "ENGLISH");
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void LANG_OnToggleLanguage(MENU_Entry* entry)
{
    if (!entry || !entry->menu)
        return;
    /* The page is read anew in the other language: the entry is gone after
     * the switch, its record is not. */
    MENU_Record* record = entry->menu->record;
    GUI_RT_SwitchLanguage(GUI_GetLanguage() == LANGUAGE_ENGLISH ? LANGUAGE_SPANISH : LANGUAGE_ENGLISH, 1);
    GUI_RES_Coverage(record, "onToggleLanguage", 0);
}

void UTIL_OnExecSerializationRepair(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 outcome = 0;
    for (u8 item = 1; item <= BOX_SERIALIZATION_ITEMS; ++item) {
        const u32 status = DPL_SERIALIZATION_Repair(item);
        /* Items this box does not carry, or may not touch, are no
         * failure of the factory data. */
        if (status == 0 || status == BIST_ERR_PARAMETER || status == BIST_ERR_NOT_SUPPORTED ||
            status == BIST_ERR_HW_RESTRICTION)
            continue;
        GUI_RES_RecordError(BOX_CMD_SERIALIZATION_REPAIR, status, NULL);
        if (outcome == 0)
            outcome = status;
    }
    GUI_RES_Show(entry->row, outcome);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onExecSerializationRepair", outcome);
}
