#ifndef BIST_MAIN_PARSER_H
#define BIST_MAIN_PARSER_H

/* The command registry of the self-test server: the tables of the command
 * modules by module number (the high byte of a command id), the choice of a
 * parameter form by the payload's length, the decoding of the parameters,
 * the run itself (in the calling client task, or in a background task for
 * behaviours 5 and 6), and each command's last result, response and
 * history of results.
 *
 * Threads: every call from any thread. "PARSER_TestListSem" guards the list
 * and the registry's fields of every entry; it is never held while a
 * module's run, stop or progress operation executes, so a long run blocks
 * neither status requests nor other commands, and its state (180) keeps a
 * second run of the same command out. */

#include "library/bist_types.h"
#include "library/comms_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PARSER_MODULES 255u
#define PARSER_WALK_MODULES 149u   /* walks over the list visit slots 0 to 148 */
#define PARSER_MAX_FORMS 6u
#define PARSER_MAX_PARAMS 50u
#define PARSER_MAX_RESULTS 12u

/* Parameter types. */
#define PARSER_U8 1u
#define PARSER_U16 2u
#define PARSER_U24 3u
#define PARSER_U32 4u
#define PARSER_TEXT 16u
#define PARSER_DATA 17u

/* Response kinds of MAIN_PARSER_ResponseAdd. */
#define PARSER_RESP_U8 1u
#define PARSER_RESP_U16 2u
#define PARSER_RESP_U24 3u
#define PARSER_RESP_U32 4u
#define PARSER_RESP_U64 8u
#define PARSER_RESP_TEXT 16u
#define PARSER_RESP_DATA 17u
#define PARSER_RESP_RAW 18u

typedef struct PARSER_FORM {
    u8 paramCount;                    /* static */
    u8 paramTypes[PARSER_MAX_PARAMS]; /* static; a text or data parameter is the last */
    u8 byteSize;                      /* computed at start: text and data count 1 */
    u32 executions;
    u32 results[PARSER_MAX_RESULTS];
} PARSER_FORM;

struct PARSER_ENTRY;
/* parameters[0] holds the entry; parameters[1..] one word per parameter of
 * the matched form (a text or data parameter: the address of its bytes). */
typedef u32 (*PARSER_RunFn)(struct PARSER_ENTRY* entry, uintptr_t* parameters);
typedef u32 (*PARSER_StopFn)(struct PARSER_ENTRY* entry);
typedef u32 (*PARSER_ProgressFn)(struct PARSER_ENTRY* entry, u8* percent);

typedef struct PARSER_ENTRY {
    u32 requestLength;
    u32 requesterType;
    u32 requesterPid;
    u32 requestBehaviour;
    PARSER_FORM currentForm;
    u32 lastResult;
    char* response;
    u8 logFlag;
    u32 command;                 /* static */
    PARSER_RunFn run;            /* static */
    PARSER_StopFn stop;          /* static, optional */
    PARSER_ProgressFn progress;  /* static, optional */
    u8 formCount;                /* static, 1 to 6 */
    u8 selectedForm;
    PARSER_FORM forms[PARSER_MAX_FORMS];
} PARSER_ENTRY;

/* What a module's table getter fills. */
typedef struct PARSER_TABLE {
    PARSER_ENTRY* entries;
    u32 count;
} PARSER_TABLE;

typedef u32 (*PARSER_TableGetter)(PARSER_TABLE* table);

u32 MAIN_PARSER_Init(void);
u32 MAIN_PARSER_Term(void);
/* The 23 modules' tables, in the order of their numbers. */
u32 MAIN_PARSER_RegisterModules(void);
/* Puts a table into its module's slot and prepares its entries: last
 * result 15, no response, empty histories, byte sizes. 1 for a module
 * number above 254, a null table with entries, or a form count outside 1
 * to 6. */
u32 MAIN_PARSER_RegisterTable(u32 module, PARSER_ENTRY* entries, u32 count);

/* Runs or answers one command. *responseOut gets a copy of the response for
 * the caller to free (OSAL_MEM_Free), *progress the progress of a 180. */
u32 MAIN_PARSER_ExecuteTest(u32 requesterType, u32 requesterPid, const COMMS_PKT* command, u8* progress,
                            char** responseOut);
/* The final result of a run that answered 180. */
u32 MAIN_PARSER_SendAsync(PARSER_ENTRY* e, u32 result);
/* Appends one value to the entry's response; from inside the entry's
 * progress operation, to that status query's answer instead, never to the
 * command's own. */
u32 MAIN_PARSER_ResponseAdd(PARSER_ENTRY* e, u32 type, uintptr_t value, u32 valueHigh, u32 length);
u32 MAIN_PARSER_ResponseReset(PARSER_ENTRY* e);
u32 MAIN_PARSER_ResetResponses(void);
u32 MAIN_PARSER_WriteCoverage(void);

#ifdef __cplusplus
}
#endif

#endif
