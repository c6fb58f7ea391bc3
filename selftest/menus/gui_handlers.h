#ifndef GUI_HANDLERS_H
#define GUI_HANDLERS_H

/* Handlers that many documents share, the pages of the exit question and
 * the error list, and the stand-in bound to every handler this build does
 * not have yet: it answers "Not supported" so that each document opens
 * and each line says plainly that it does nothing. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load hook: counts "onEnter" as passed. */
void GUI_HDL_Enter(MENU_Menu* menu);
/* Load hook of the error pages: the error table below the title. */
void GUI_HDL_ErrorPage(MENU_Menu* menu);
/* Shows "(0006) Not supported" and counts 6 under the handler's name. */
void GUI_HDL_NotSupported(MENU_Entry* entry);
/* "Yes" of the exit question: counted, then the box reboots. */
void GUI_HDL_ExitReboot(MENU_Entry* entry);
/* "Exit" of the main document: the box reboots. */
void GUI_HDL_MainReboot(MENU_Entry* entry);

/* The name of the handler an entry is running, for its coverage row: the
 * block that called it (onRun during a run, else by the key pressed). */
const char* GUI_HDL_RunningName(const MENU_Entry* entry, MENU_Handler handler);

#ifdef __cplusplus
}
#endif

#endif
