#ifndef GUI_RUNTIME_H
#define GUI_RUNTIME_H

/* The menu runtime: the open document, navigation with its stack and the
 * guided sequence, the documents' event blocks on screen, and their
 * actions (load, exec, run) with the stop control. Also what handlers use:
 * progress bars, numeric input, the confirmation dialog, keys.
 *
 * Threads: everything runs on the main thread except the control task
 * (keys while a stoppable action runs) and the progress task (the bar's
 * ticks); both are made per action and end by themselves. */

#include "menus/menu_doc.h"

#include "library/dpl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_MAIN_DOCUMENT "GUI_MNU_Main.xml"
#define GUI_ADVANCED_DOCUMENT "GUI_MNU_Advanced.xml"
#define GUI_EXIT_DOCUMENT "GUI_MNU_Exit.xml"
#define GUI_ERRORS_DOCUMENT "GUI_MNU_Errors.xml"
#define GUI_STACK_LEVELS 40u
#define GUI_PROGRESS_FULL 10000u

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
/* The document being opened comes back by "LAST". */
u8 GUI_RT_LoadedBack(void);
u32 GUI_RT_StackDepth(void);             /* 0: the main document */
/* The texts of the program and of the documents in that language; with
 * redraw the open document is read and drawn anew (its entries are gone). */
void GUI_RT_SwitchLanguage(u32 language, u8 redraw);
const char* GUI_RT_StackTop(void);

void GUI_RT_ApplyAll(u8 firstDrawing, u32 block);
void GUI_RT_ApplyOne(MENU_Entry* entry, u32 block, u8 refresh);

void GUI_RT_RestoreStatusLine(void);
void GUI_RT_SaveLogs(void);
void GUI_RT_SaveScreenshot(void);
void GUI_RT_ClearErrors(void);

/* Counts the outcome for coverage in the entry's document (every handler's
 * last step). */
void GUI_RT_Record(const MENU_Entry* entry, const char* handler, u32 outcome);

/* Progress bar on a row: in the result column, or across the line. */
void GUI_RT_ProgressStart(u16 y, u32 seconds, u8 fullWidth);
void GUI_RT_ProgressRaise(u32 value);
void GUI_RT_ProgressFinish(u32 code);
void GUI_RT_ProgressFinishText(const char* text);
void GUI_RT_ProgressStop(void);
u32 GUI_RT_ProgressValue(void);
/* Drawing the result column of a row stops the bar's ticks there. */
void GUI_RT_ProgressRowDrawn(u16 y);

/* 0 with the value once complete, 180 while input continues. */
u32 GUI_RT_Numeric(u32 minimum, u32 maximum, const char* suffix, u16 y, u32* value);
/* 1 when the operator pressed UP, 0 for DOWN. The dialog owns the keys
 * from before it shows until it closes. */
u8 GUI_RT_Confirm(u32 textId);
u8 GUI_RT_DialogOwnsKeys(void);

/* A key for a handler, from the key loop's source. */
u32 GUI_RT_ReadKey(DPL_KEY_EVENT* key, u32 timeoutMs);

/* The stop control's state, for handlers and tests. */
u8 GUI_RT_StopRequested(void);
u8 GUI_RT_Busy(void);

/* A handler's stop flag: its page's stop hook sets it on the control task
 * while the handler's loop reads it on the main thread. */
void GUI_RT_SetFlag(u8* flag, u8 value);
u8 GUI_RT_Flag(const u8* flag);

#ifdef __cplusplus
}
#endif

#endif
