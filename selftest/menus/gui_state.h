#ifndef GUI_STATE_H
#define GUI_STATE_H

/* The menu program's own state: what the key loop, the runtime and the
 * handlers share. One instance, zeroed at start-up. */

#include "library/bist_types.h"
#include "library/dpl.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    GUI_MODE_GUIDED = 0,         /* the guided sequence runs */
    GUI_MODE_KEY_LOCK = 1,       /* every key is swallowed until STANDBY on the panel */
    GUI_MODE_NUMERIC = 2,        /* a numeric field takes the digits */
    GUI_MODE_COUNT
};

/* Key codes the menus act on; the others have no effect. */
enum {
    GUI_KEY_SELECT = 10,
    GUI_KEY_UP = 11,
    GUI_KEY_DOWN = 12,
    GUI_KEY_LEFT = 13,
    GUI_KEY_RIGHT = 14,
    GUI_KEY_BACK = 15,
    GUI_KEY_EXIT = 16,
    GUI_KEY_STANDBY = 17,
    GUI_KEY_MENU = 18,
    GUI_KEY_INFO = 19,
    GUI_KEY_GUIDE = 20,
    GUI_KEY_RECORD = 21,
    GUI_KEY_FORMAT = 27,
    GUI_KEY_CHANNEL_UP = 32,
    GUI_KEY_CHANNEL_DOWN = 33,
    GUI_KEY_PREVIOUS = 34,
};

#define GUI_KEY_SOURCE_FRONT_PANEL 1u

void GUI_StateClear(void);
/* Indexes from 3 up read 0 and write nothing. */
u8 GUI_GetMode(u32 index);
void GUI_SetMode(u32 index, u8 value);
DPL_LINK* GUI_GetHandle(void);
void GUI_SetHandle(DPL_LINK* handle);
u32 GUI_GetLanguage(void);
void GUI_SetLanguage(u32 language);      /* also the string tables' language */
u32 GUI_LastKey(void);
void GUI_SetLastKey(u32 code);

#ifdef __cplusplus
}
#endif

#endif
