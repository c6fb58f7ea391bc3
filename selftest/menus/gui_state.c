/*
 * Keeps the values shared by the key loop, runtime and handlers in one static record behind plain
 * get and set methods, without a lock of its own.
 */
#include "menus/gui_state.h"

#include "library/bist_string.h"

#include <string.h>

static struct {
    u32 language;
    u8 modes[GUI_MODE_COUNT];
    /* Only stored here; neither GUI_SetHandle nor GUI_StateClear closes it. */
    DPL_LINK* handle;
    u32 lastKey;
} gState;

void GUI_StateClear(void)
{
    memset(&gState, 0, sizeof(gState));
}

u8 GUI_GetMode(u32 index)
{
    return index < GUI_MODE_COUNT ? gState.modes[index] : 0;
}

void GUI_SetMode(u32 index, u8 value)
{
    if (index < GUI_MODE_COUNT)
        gState.modes[index] = value;
}

DPL_LINK* GUI_GetHandle(void)
{
    return gState.handle;
}

void GUI_SetHandle(DPL_LINK* handle)
{
    gState.handle = handle;
}

u32 GUI_GetLanguage(void)
{
    return gState.language;
}

void GUI_SetLanguage(u32 language)
{
    gState.language = language;
    STRING_SetLanguage(language);
}

u32 GUI_LastKey(void)
{
    return gState.lastKey;
}

void GUI_SetLastKey(u32 code)
{
    gState.lastKey = code;
}
