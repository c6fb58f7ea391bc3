/*
 * Reports page loads and handler runs to the coverage count, and draws or reboots where the
 * handler calls for it. Load hooks take the menu and count under its record; entry handlers take
 * the entry and go through GUI_RT_Record.
 */
#include "menus/gui_handlers.h"

#include "menus/gui_draw.h"
#include "menus/gui_main.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"

#include "library/bist_string.h"

#include <string.h>

#define STATUS_NOT_SUPPORTED 6u

void GUI_HDL_Enter(MENU_Menu* menu)
{
    if (menu)
        GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void GUI_HDL_ErrorPage(MENU_Menu* menu)
{
    if (!menu || menu->entryCount < 2)
        return;
    /* The table starts at the second entry's row, hence the check for two entries. */
    ERR_DrawTable(menu->entries[1].row);
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

const char* GUI_HDL_RunningName(const MENU_Entry* entry, MENU_Handler handler)
{
    if (!entry)
        return "";
    /* One handler may be bound to several blocks under different names, so the run state and the
       last key choose the block. If that block has another handler, the first block with this one
       gives the name. */
    u32 k = MENU_ON_EXEC;
    if (entry->blocks[MENU_ON_RUN].handler == handler && entry->blocks[MENU_ON_RUN].actionKind == MENU_ACTION_EXEC &&
        entry->blocks[MENU_ON_EXEC].actionKind != MENU_ACTION_EXEC)
        k = MENU_ON_RUN;
    else if (GUI_LastKey() == GUI_KEY_LEFT)
        k = MENU_ON_DECREASE;
    else if (GUI_LastKey() == GUI_KEY_RIGHT)
        k = MENU_ON_INCREASE;
    if (entry->blocks[k].handler != handler) {
        for (k = 0; k < MENU_BLOCK_COUNT; ++k)
            if (entry->blocks[k].handler == handler)
                break;
        if (k == MENU_BLOCK_COUNT)
            return "";
    }
    return entry->blocks[k].handlerName;
}

void GUI_HDL_NotSupported(MENU_Entry* entry)
{
    if (!entry)
        return;
    const char* text = STRING_ErrorLanguage(STATUS_NOT_SUPPORTED, GUI_GetLanguage());
    GUI_RT_ProgressStop();
    GUI_DRAW_ResultF(entry->row, 9, "(%04X) %s", STATUS_NOT_SUPPORTED, text ? text : "");
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, GUI_HDL_RunningName(entry, GUI_HDL_NotSupported), STATUS_NOT_SUPPORTED);
}

void GUI_HDL_ExitReboot(MENU_Entry* entry)
{
    /* Recorded first, while the program still runs. */
    GUI_RT_Record(entry, "onExecReboot", 0);
    GUI_Reboot();
}

void GUI_HDL_MainReboot(MENU_Entry* entry)
{
    (void)entry;
    GUI_Reboot();
}
