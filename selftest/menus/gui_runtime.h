#ifndef GUI_RUNTIME_H
#define GUI_RUNTIME_H

/* What the key loop asks of the menu runtime: the open document, the
 * current entry, navigation and the SELECT action. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_MAIN_DOCUMENT "GUI_MNU_Main.xml"
#define GUI_EXIT_DOCUMENT "GUI_MNU_Exit.xml"
#define GUI_ERRORS_DOCUMENT "GUI_MNU_Errors.xml"

/* Creates the action semaphore and lays out the screen. */
u32 GUI_RT_Start(void);
/* Closes the open document, destroys the semaphore, stops the progress bar. */
void GUI_RT_Stop(void);

MENU_Menu* GUI_RT_Menu(void);            /* the open document */
u32 GUI_RT_CurrentEntry(void);
void GUI_RT_SelectEntry(u32 index);
void GUI_RT_ExecuteCurrent(void);
void GUI_RT_PerformEvent(MENU_Entry* entry, u32 block, u8 stoppable);
/* A document name, "NEXT" or "LAST". */
void GUI_RT_Load(const char* target, u8 forced);
u32 GUI_RT_StackDepth(void);             /* 0: the main document */
const char* GUI_RT_StackTop(void);

void GUI_RT_RestoreStatusLine(void);
void GUI_RT_SaveLogs(void);
void GUI_RT_SaveScreenshot(void);
void GUI_RT_ClearErrors(void);

#ifdef __cplusplus
}
#endif

#endif
