#ifndef GUI_MENU_DOC_H
#define GUI_MENU_DOC_H

/* The menu documents: each screen is an XML document compiled into the
 * program with a table of the handlers it may call by name. Opening one
 * reads it in the current language, drops the entries whose capability
 * guard fails on this box and keeps the thirteen screen lines. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MENU_TEXT_SIZE 80u       /* texts, names and results: 79 characters */
#define MENU_NUMBER_SIZE 7u
#define MENU_ID_SIZE 20u
#define MENU_ENTRY_COUNT 13u
#define MENU_RESULTS_MAX 12u

#define MENU_ERR_MALFORMED 4u
#define MENU_ERR_NO_DOCUMENT 5u

enum {
    MENU_RESULT_NONE = 0,
    MENU_RESULT_TEXT = 1,
    MENU_RESULT_PROGRESS = 2,
    MENU_RESULT_FULL_PROGRESS = 3,
    MENU_RESULT_VALUE = 4,
    MENU_RESULT_NUMERIC = 5,
};

enum {
    MENU_ACTION_NONE = 0,
    MENU_ACTION_LOAD = 1,
    MENU_ACTION_EXEC = 2,
    MENU_ACTION_RUN = 3,
};

enum {
    MENU_ON_LOAD,
    MENU_ON_EXEC,
    MENU_ON_INCREASE,
    MENU_ON_DECREASE,
    MENU_ON_RUN,
    MENU_ON_END,
    MENU_BLOCK_COUNT
};

typedef struct MENU_Entry MENU_Entry;
typedef struct MENU_Menu MENU_Menu;
typedef void (*MENU_Handler)(MENU_Entry* entry);
typedef void (*MENU_Hook)(MENU_Menu* menu);
typedef void (*MENU_StopHook)(void);

/* A handler a document may name, with the outcomes counted for coverage. */
typedef struct MENU_HandlerRow {
    const char* name;
    MENU_Handler function;       /* null for "onEnter" */
    u8 executions;
    u32 results[MENU_RESULTS_MAX];
} MENU_HandlerRow;

typedef struct MENU_Record {
    MENU_HandlerRow* rows;       /* the first is "onEnter" */
    u32 rowCount;
    MENU_Hook load;              /* after the first drawing */
    MENU_Hook leave;             /* before another document replaces it */
    MENU_StopHook stop;          /* the operator stopped a running action */
} MENU_Record;

typedef struct MENU_Document {
    const char* fileName;        /* the key; no file is read */
    const char* text;
    MENU_Record* record;
} MENU_Document;

typedef struct MENU_Block {
    u8 selected;
    char text[MENU_TEXT_SIZE];
    u8 resultKind;
    char result[MENU_TEXT_SIZE];
    u32 progressSeconds;
    u8 actionKind;
    u8 stoppable;
    MENU_Handler handler;
    char handlerName[MENU_TEXT_SIZE];
    char target[MENU_TEXT_SIZE];
} MENU_Block;

struct MENU_Entry {
    MENU_Menu* menu;
    MENU_Entry* prev;
    MENU_Entry* next;
    u16 row;                     /* the row's y on screen */
    u8 hidden;
    u8 selectable;
    MENU_Block blocks[MENU_BLOCK_COUNT];
    char id[MENU_ID_SIZE];
};

struct MENU_Menu {
    char fileName[MENU_TEXT_SIZE];
    char number[MENU_NUMBER_SIZE];
    char title[MENU_TEXT_SIZE];
    MENU_Entry* entries;
    u32 entryCount;
    MENU_Record* record;
};

/* The program's documents; the program and the tests each link their own. */
const MENU_Document* MENU_Catalogue(u32* count);

/* Whether the guided sequence runs: without it "GUI_VAR_ADVANCED" exists. */
void MENU_SetGuided(u8 active);
/* The y of screen row n (0 to 12); 0 beyond. */
u16 MENU_RowY(u32 row);

/* 0; 1 null argument; 4 malformed, a value of no allowed form, a handler
 * not in the record, or not 13 kept entries; 5 no such document. */
u32 MENU_Open(const char* fileName, u32 language, MENU_Menu* menu);
u32 MENU_Close(MENU_Menu* menu);
/* The index of the first entry with that id; 0 when none. */
u32 MENU_FindEntry(const MENU_Menu* menu, const char* id);

#ifdef __cplusplus
}
#endif

#endif
