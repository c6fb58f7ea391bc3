/* The runtime as far as this program has one: the navigation stack, the
 * current entry and the SELECT action. Nothing is drawn yet; the screen
 * layout, progress bars and the stop control come with the full runtime. */

#include "menus/gui_runtime.h"

#include "menus/gui_state.h"

#include "library/debug.h"
#include "library/dpl.h"

#include <stdio.h>
#include <string.h>

#define STACK_LEVELS 40u

static struct {
    char names[STACK_LEVELS][MENU_TEXT_SIZE];
    u8 depth;
    MENU_Menu menu;
    u32 current;
} gRt;

static void resetStack(void)
{
    gRt.depth = 0;
    snprintf(gRt.names[0], MENU_TEXT_SIZE, "%s", GUI_MAIN_DOCUMENT);
}

u32 GUI_RT_Start(void)
{
    memset(&gRt, 0, sizeof(gRt));
    resetStack();
    return 0;
}

void GUI_RT_Stop(void)
{
    MENU_Close(&gRt.menu);
}

MENU_Menu* GUI_RT_Menu(void)
{
    return &gRt.menu;
}

u32 GUI_RT_CurrentEntry(void)
{
    return gRt.current;
}

void GUI_RT_SelectEntry(u32 index)
{
    if (index < gRt.menu.entryCount)
        gRt.current = index;
}

static void firstSelectable(void)
{
    gRt.current = 0;
    for (u32 i = 0; i < gRt.menu.entryCount; ++i) {
        if (gRt.menu.entries[i].selectable) {
            gRt.current = i;
            return;
        }
    }
}

static void reload(void)
{
    const char* name = gRt.names[gRt.depth];
    if (strcmp(name, GUI_MAIN_DOCUMENT) == 0)
        GUI_SetMode(GUI_MODE_GUIDED, 0);
    if (gRt.menu.record && gRt.menu.record->leave)
        gRt.menu.record->leave(&gRt.menu);
    DPL_INT_CmdReset();
    MENU_Close(&gRt.menu);
    MENU_SetGuided(GUI_GetMode(GUI_MODE_GUIDED));
    if (MENU_Open(name, GUI_GetLanguage(), &gRt.menu) != 0) {
        resetStack();
        MENU_Open(GUI_MAIN_DOCUMENT, GUI_GetLanguage(), &gRt.menu);
    }
    if (strcmp(gRt.menu.fileName, GUI_MAIN_DOCUMENT) == 0)
        resetStack();
    firstSelectable();
    DEBUG_PRINT("selftest_gui: %s open, %u entries\n", gRt.menu.fileName, gRt.menu.entryCount);
}

void GUI_RT_Load(const char* target, u8 forced)
{
    if (!target)
        return;
    if (strcmp(target, "LAST") == 0) {
        if (gRt.depth <= 1)
            resetStack();
        else
            --gRt.depth;
    } else if (strcmp(target, gRt.names[gRt.depth]) == 0) {
        if (!forced && gRt.menu.entries)
            return;
    } else if (strcmp(target, GUI_MAIN_DOCUMENT) == 0) {
        resetStack();
    } else if (gRt.depth + 1u >= STACK_LEVELS) {
        return;
    } else {
        ++gRt.depth;
        snprintf(gRt.names[gRt.depth], MENU_TEXT_SIZE, "%s", target);
    }
    reload();
}

u32 GUI_RT_StackDepth(void)
{
    return gRt.depth;
}

const char* GUI_RT_StackTop(void)
{
    return gRt.names[gRt.depth];
}

void GUI_RT_PerformEvent(MENU_Entry* entry, u32 block, u8 stoppable)
{
    (void)stoppable;
    if (!entry || block >= MENU_BLOCK_COUNT)
        return;
    const MENU_Block* b = &entry->blocks[block];
    if (b->actionKind == MENU_ACTION_EXEC && b->handler)
        b->handler(entry);
    else if (b->actionKind == MENU_ACTION_LOAD)
        GUI_RT_Load(b->target, 0);
}

void GUI_RT_ExecuteCurrent(void)
{
    if (gRt.current >= gRt.menu.entryCount)
        return;
    GUI_RT_PerformEvent(&gRt.menu.entries[gRt.current], MENU_ON_EXEC, 0);
}

void GUI_RT_RestoreStatusLine(void) {}
void GUI_RT_SaveLogs(void) {}
void GUI_RT_SaveScreenshot(void) {}
void GUI_RT_ClearErrors(void) {}
