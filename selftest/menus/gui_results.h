#ifndef GUI_RESULTS_H
#define GUI_RESULTS_H

/* What the handlers' outcomes become: a result text on screen, a record in
 * the error list and a line of "/tmp/bistlog/gui_error.log" for a failure,
 * and a count per handler for the coverage file. Also the two key-driven
 * savers: logs and coverage to a USB stick, and a screenshot. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_ERRORS_MAX 10u
#define GUI_ERROR_LOG "/tmp/bistlog/gui_error.log"
#define GUI_OUTCOME_IN_PROGRESS 180u

typedef struct GUI_ErrorRecord {
    u16 command;
    char title[MENU_TEXT_SIZE];
    char number[MENU_NUMBER_SIZE];
    u32 code;
    char description[MENU_TEXT_SIZE];
    u32 count;
} GUI_ErrorRecord;

/* The result text of an outcome ("(%04X) %s", the text alone for 0) and
 * its style. */
const char* GUI_RES_Text(u32 code, char* buffer, u32 size, u32* style);
/* In the entry's result column. */
void GUI_RES_Show(u16 y, u32 code);

void GUI_RES_RecordError(u32 command, u32 code, const char* description);
void GUI_RES_ClearErrors(void);
u32 GUI_RES_ErrorCount(void);
/* 0 the oldest. */
const GUI_ErrorRecord* GUI_RES_Error(u32 index);
/* The hint "Press INFO for error details" may show again. */
void GUI_RES_RearmHint(void);

/* Appends the outcome to the first row of that name, up to 12. */
void GUI_RES_Coverage(MENU_Record* record, const char* handler, u32 outcome);
/* The coverage file of every document in catalogue order; 0 written. */
u32 GUI_RES_WriteCoverage(void);
/* Its path in the box. */
u32 GUI_RES_CoveragePath(char* path, u32 size);

/* The error table from a row: newest first. */
void ERR_DrawTable(u16 y);

void GUI_RES_SaveLogs(void);
void GUI_RES_SaveScreenshot(void);

#ifdef __cplusplus
}
#endif

#endif
