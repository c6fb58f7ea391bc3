/*
 * Runs self-test commands for clients and keeps what each one last answered. A request is matched
 * to an entry by its id and to a parameter form by its length; its hexadecimal payload is decoded,
 * and the entry's operation runs in the caller's thread or in a new task. The operation appends
 * its answer to the entry, and the result goes back directly, or through MAIN_PARSER_SendAsync
 * when the run answered that it is still in progress. MAIN_PARSER_Init must come before any
 * command, and one semaphore guards the shared entries.
 */
#include "server/main_parser.h"

#include "server/commands/cmd_common.h"
#include "server/main_client.h"

#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/bist_util.h"
#include "library/debug.h"
#include "library/log.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"
#include "library/platform.h"

#include <stdio.h>
#include <string.h>

#define LEGACY_MODULE 0x88u      /* ids with high byte 0 live in the Version table */
#define INTERNAL_MODULE 0x02u    /* left out of the coverage file */
#define UNKNOWN_PROGRESS 255u

/* A non-null list also marks the registry as started; the functions that search or walk it from
   outside test the pointer before taking the lock. */
static struct {
    OSAL_SEM* sem;   /* "PARSER_TestListSem" */
    PARSER_TABLE* list;
} gParser;

/* The values a status query's progress operation adds, on the querying
 * thread: kept apart from the entry's response, which holds the command's
 * own answer and which its task may be filling and handing out meanwhile. */
static __thread struct {
    /* Set only while a progress operation runs on this thread, so that MAIN_PARSER_ResponseAdd can
       tell its additions from those of the command itself. */
    const PARSER_ENTRY* entry;
    /* status() takes this over after the progress call and leaves null behind, so the next query
       starts empty. */
    char* values;
} tProgress;

/* One run's parameters; a background task owns it until the run is over. */
typedef struct ParserRun {
    u32 bufferIndex;   /* the word holding a text or data buffer, 0 for none */
    uintptr_t words[1 + PARSER_MAX_PARAMS];
} ParserRun;

/* The semaphore is created with a count of 1, so a thread that already holds it must not call
   MAIN_PARSER_ResponseAdd or MAIN_PARSER_SendAsync: it would wait for itself. */
static void lock(const char* function)
{
    __OSAL_SEM_Wait(gParser.sem, "PARSER_TestListSem", function);
}

static void unlock(const char* function)
{
    __OSAL_SEM_Signal(gParser.sem, "PARSER_TestListSem", function);
}

/* The caller holds the lock. Later tests of e->response, and the reallocation in append(), rely on
   OSAL_MEM_Free clearing the pointer. */
static void parserResponseReset(PARSER_ENTRY* e)
{
    OSAL_MEM_Free(&e->response);
}

static void prepareEntry(PARSER_ENTRY* e)
{
    e->lastResult = BIST_ERR_NOT_RUN;
    e->response = NULL;
    e->logFlag = 0;
    for (u32 f = 0; f < PARSER_MAX_FORMS; ++f) {
        PARSER_FORM* form = &e->forms[f];
        form->executions = 0;
        memset(form->results, 0, sizeof form->results);
        /* Numeric types are their own size in bytes and larger type numbers count 1: U8, U32 and
           TEXT give 1 + 4 + 1 = 6, the shortest payload the form accepts. */
        u32 size = 0;
        for (u32 p = 0; p < form->paramCount && p < PARSER_MAX_PARAMS; ++p)
            size += form->paramTypes[p] <= 15 ? form->paramTypes[p] : 1;
        form->byteSize = size > 0xFF ? 0xFF : (u8)size;
    }
}

u32 MAIN_PARSER_RegisterTable(u32 module, PARSER_ENTRY* entries, u32 count)
{
    if (!gParser.list || module >= PARSER_MODULES || (count && !entries))
        return BIST_ERR_PARAMETER;
    /* All entries are checked before one is changed, so a refused table leaves the slot as it was. */
    for (u32 i = 0; i < count; ++i)
        if (entries[i].formCount < 1 || entries[i].formCount > PARSER_MAX_FORMS)
            return BIST_ERR_PARAMETER;
    lock(__func__);
    for (u32 i = 0; i < count; ++i)
        prepareEntry(&entries[i]);
    gParser.list[module].entries = count ? entries : NULL;
    gParser.list[module].count = count;
    unlock(__func__);
    return BIST_OK;
}

/* The highest number, 0x8C (140), lies below PARSER_WALK_MODULES. A module at 149 or above could
   be registered and found, but the response reset and the coverage report would pass it by. */
static const struct {
    u32 module;
    PARSER_TableGetter get;
} kModules[] = {
    {0x02, CMD_INTERNAL_GetTable}, {0x04, CMD_AUDIO_GetTable},       {0x08, CMD_BOX_GetTable},
    {0x10, CMD_CHIP_GetTable},     {0x14, CMD_CLIENT_GetTable},      {0x18, CMD_CONTROL_GetTable},
    {0x28, CMD_FLASH_GetTable},    {0x2C, CMD_GFX_GetTable},         {0x34, CMD_HD_GetTable},
    {0x38, CMD_KEY_GetTable},      {0x3C, CMD_LED_GetTable},         {0x44, CMD_LOG_GetTable},
    {0x4C, CMD_MOCA_GetTable},     {0x54, CMD_NETWORK_GetTable},     {0x5C, CMD_PLAY_GetTable},
    {0x64, CMD_RF4CE_GetTable},    {0x6C, CMD_SDRAM_GetTable},       {0x70, CMD_SECURITY_GetTable},
    {0x74, CMD_SERIALIZATION_GetTable}, {0x7C, CMD_TEMPERATURE_GetTable}, {0x84, CMD_USB_GetTable},
    {0x88, CMD_VERSION_GetTable},  {0x8C, CMD_VIDEO_GetTable},
};

u32 MAIN_PARSER_RegisterModules(void)
{
    for (size_t i = 0; i < sizeof kModules / sizeof kModules[0]; ++i) {
        PARSER_TABLE table = {NULL, 0};
        /* A module whose getter fails is skipped without stopping the others; its slot stays empty
           after a first start, and its commands answer BIST_ERR_BAD_PACKET. */
        if (kModules[i].get(&table) == BIST_OK)
            MAIN_PARSER_RegisterTable(kModules[i].module, table.entries, table.count);
    }
    return BIST_OK;
}

u32 MAIN_PARSER_Init(void)
{
    if (gParser.list)
        return BIST_OK;
    /* The semaphore and then the list must exist before the modules register:
       MAIN_PARSER_RegisterTable refuses a null list and takes the lock. */
    if (OSAL_SEM_Create(&gParser.sem, 1) != BIST_OK)
        return BIST_ERR_OS;
    /* Slots without a module have to read as count 0, because findEntry and the walks look at them
       too. */
    gParser.list = OSAL_MEM_AllocInit(PARSER_MODULES * sizeof *gParser.list, 0);
    MAIN_PARSER_RegisterModules();
    return BIST_OK;
}

/* Drops only the answers; last results and histories stay. An entry still in progress loses what
   it has added so far. */
u32 MAIN_PARSER_ResetResponses(void)
{
    if (!gParser.list)
        return BIST_ERR_NOT_STARTED;
    lock(__func__);
    for (u32 m = 0; m < PARSER_WALK_MODULES; ++m)
        for (u32 i = 0; i < gParser.list[m].count; ++i)
            parserResponseReset(&gParser.list[m].entries[i]);
    unlock(__func__);
    return BIST_OK;
}

u32 MAIN_PARSER_Term(void)
{
    if (!gParser.list)
        return BIST_OK;
    /* Needs both the list and the semaphore, so it comes before either is released. */
    MAIN_PARSER_ResetResponses();
    OSAL_MEM_Free(&gParser.list);
    OSAL_SEM_Destroy(&gParser.sem);
    return BIST_OK;
}

/* The caller holds the lock and keeps it while using the entry's registry fields. Id 0x0412 is
   searched in slot 0x04, id 0x0012 in slot 0x88; the whole id is compared, and the first of two
   equal ids wins. */
static PARSER_ENTRY* findEntry(u32 command)
{
    u32 module = (command >> 8) & 0xFFu;
    if (module == 0)
        module = LEGACY_MODULE;
    const PARSER_TABLE* table = &gParser.list[module];
    for (u32 i = 0; i < table->count; ++i)
        if (table->entries[i].command == command)
            return &table->entries[i];
    return NULL;
}

/* Only the first PARSER_MAX_RESULTS results are kept. The counter stops there too, so executions
   reads 12 after 12 runs and after 50. */
static void record(PARSER_FORM* form, u32 result)
{
    if (form->executions < PARSER_MAX_RESULTS)
        form->results[form->executions++] = result;
}

/* A copy of the response for the caller, or null. */
static char* copyResponse(const PARSER_ENTRY* e)
{
    if (!e->response)
        return NULL;
    const size_t length = strlen(e->response);
    char* copy = OSAL_MEM_Alloc((u32)length);
    if (copy)
        memcpy(copy, e->response, length + 1);
    return copy;
}

/* Called with the lock held and returns with it held, but gives it up around the progress
   operation. A clearing query on a running command clears nothing. */
static u32 status(PARSER_ENTRY* e, u32 behaviour, u8* progress, char** responseOut)
{
    if (e->lastResult != BIST_IN_PROGRESS) {
        if (e->response && e->lastResult != BIST_ERR_NOT_RUN)
            *responseOut = copyResponse(e);
        /* The result and the copy of the response are taken before the clear below wipes both. */
        const u32 result = e->lastResult;
        if (behaviour == PACKET_BEHAVIOR_STATUS_CLEAR) {
            e->lastResult = BIST_ERR_NOT_RUN;
            parserResponseReset(e);
        }
        return result;
    }
    if (!e->progress) {
        *progress = UNKNOWN_PROGRESS;
        return BIST_IN_PROGRESS;
    }
    /* The command may end while the lock is free: its answer stays whole in
     * the entry for the push and the next status, and this query answers
     * the progress it asked for. */
    unlock(__func__);
    /* From here MAIN_PARSER_ResponseAdd, called on this thread for this entry, collects into
       tProgress.values; the command's own task, on another thread, still reaches e->response. */
    tProgress.entry = e;
    const u32 code = e->progress(e, progress);
    tProgress.entry = NULL;
    char* values = tProgress.values;
    tProgress.values = NULL;
    lock(__func__);
    /* A failed progress operation answers its own code, and the values it had gathered are
       dropped. */
    if (code != BIST_OK) {
        OSAL_MEM_Free(&values);
        return code;
    }
    *responseOut = values;
    return BIST_IN_PROGRESS;
}

static u32 stop(PARSER_ENTRY* e)
{
    if (e->lastResult != BIST_IN_PROGRESS)
        return BIST_ERR_NOT_RUN;
    if (!e->stop)
        return BIST_ERR_NOT_SUPPORTED;
    /* The stop operation may report the end through MAIN_PARSER_SendAsync, which takes this lock. */
    unlock(__func__);
    const u32 code = e->stop(e);
    lock(__func__);
    record(&e->forms[e->selectedForm], BIST_ERR_STOPPED);
    return code;
}

/* The first form whose size fits the payload; *noMatch says why none did. */
static int pickForm(const PARSER_ENTRY* e, const u8* payloadHex, u32 length, u32* noMatch)
{
    *noMatch = BIST_ERR_LENGTH;
    for (u32 f = 0; f < e->formCount; ++f) {
        const PARSER_FORM* form = &e->forms[f];
        const u32 size = form->byteSize;
        if (size > length)
            continue;
        const u8 last = form->paramCount ? form->paramTypes[form->paramCount - 1] : 0;
        /* A longer payload fits only a form that ends in text or data. With 5 bytes, a lone U32
           (size 4) is passed over, while U8 plus DATA (size 2) matches and leaves 4 bytes of data. */
        if (length != size && !(form->paramCount && last > 15))
            continue;
        if (last == PARSER_TEXT) {
            /* A text must start with a printable character: "00" alone is
             * an empty text. */
            const u32 first = ASCIItoHEX8((const char*)payloadHex + 2 * (size - 1));
            if (first <= 31) {
                *noMatch = BIST_ERR_PARAMETER;
                continue;
            }
        }
        return (int)f;
    }
    return -1;
}

/* Fills run->words from the payload after the form's types. 11 when a
 * buffer could not be had. */
static u32 decode(PARSER_ENTRY* e, const char* payloadHex, u32 length, ParserRun* run)
{
    /* For U8, U16, DATA and 5 bytes (10 digits), the numbers take digits 0 to 1 and 2 to 5,
       position reaches 6, and the data gets (10 - 6) / 2 = 2 bytes with bufferIndex 3. */
    const PARSER_FORM* form = &e->currentForm;
    const u32 digits = 2 * length;
    u32 position = 0;
    run->bufferIndex = 0;
    run->words[0] = (uintptr_t)e;
    for (u32 p = 0; p < form->paramCount && p < PARSER_MAX_PARAMS; ++p) {
        const u8 type = form->paramTypes[p];
        if (type >= PARSER_U8 && type <= PARSER_U32) {
            /* Within the payload: the form's size was checked against it. */
            run->words[1 + p] = position + 2u * type <= digits ? (uintptr_t)ASCIItoHEX(payloadHex + position, type) : 0;
            position += 2u * type;
        } else if (type == PARSER_TEXT || type == PARSER_DATA) {
            const u32 bytes = position < digits ? (digits - position) / 2 : 0;
            u8* buffer = OSAL_MEM_Alloc(bytes);
            if (!buffer)
                return BIST_ERR_NO_MEMORY;
            memcpyASCIItoHEX8(buffer, payloadHex + position, bytes);
            buffer[bytes] = 0;
            run->words[1 + p] = (uintptr_t)buffer;
            run->bufferIndex = 1 + p;
            break;
        }
    }
    return BIST_OK;
}

/* Finds the buffer through the run's own words, so a run operation must not overwrite the word of
   its text or data parameter. Clearing bufferIndex makes a second call harmless. */
static void parseInParamsEnd(ParserRun* run)
{
    if (run->bufferIndex) {
        void* buffer = (void*)run->words[run->bufferIndex];
        OSAL_MEM_Free(&buffer);
        run->bufferIndex = 0;
    }
}

/* Owns run from the start; the entry pointer is read out first because it is needed after run is
   freed. */
static void taskBackground(void* argument)
{
    ParserRun* run = argument;
    PARSER_ENTRY* e = (PARSER_ENTRY*)run->words[0];
    const u32 code = e->run(e, run->words);
    parseInParamsEnd(run);
    OSAL_MEM_Free(&run);
    /* A run that answers in progress has handed its work on, and whoever finishes it calls
       MAIN_PARSER_SendAsync later. */
    if (code != BIST_IN_PROGRESS)
        MAIN_PARSER_SendAsync(e, code);
}

u32 MAIN_PARSER_ExecuteTest(u32 requesterType, u32 requesterPid, const COMMS_PKT* command, u8* progress,
                            char** responseOut)
{
    if (requesterType > 6 || !command || !progress || !responseOut)
        return BIST_ERR_PARAMETER;
    *responseOut = NULL;
    if (!gParser.list)
        return BIST_ERR_NOT_STARTED;
    const u32 behaviour = command->behaviour;
    const u32 length = command->length;
    const char* payloadHex = command->text && length ? command->text + command->payloadOffset : "";
    /* Each payload byte takes two digits, so length 3 needs at least 6 characters after
       payloadOffset; extra text is accepted. */
    if (command->text && length && strlen(payloadHex) < 2u * length)
        return BIST_ERR_LENGTH;   /* a record that does not hold what it says */

    lock(__func__);
    PARSER_ENTRY* e = findEntry(command->command);
    if (!e) {
        unlock(__func__);
        return BIST_ERR_BAD_PACKET;
    }
    u32 answer;
    switch (behaviour) {
    case PACKET_BEHAVIOR_STATUS:
    case PACKET_BEHAVIOR_STATUS_CLEAR:
        answer = status(e, behaviour, progress, responseOut);
        unlock(__func__);
        return answer;
    case PACKET_BEHAVIOR_STOP:
        answer = stop(e);
        unlock(__func__);
        return answer;
    case PACKET_BEHAVIOR_RUN:
    case PACKET_BEHAVIOR_RUN_NOWAIT:
    case PACKET_BEHAVIOR_BACKGROUND:
    case PACKET_BEHAVIOR_BACKGROUND_NOWAIT:
        break;
    default:
        unlock(__func__);
        return BIST_ERR_PARAMETER;
    }
    /* Checked before the entry's request fields change, since the running command and its final
       report still use them. */
    if (e->lastResult == BIST_IN_PROGRESS) {
        unlock(__func__);
        return BIST_ERR_BUSY;
    }
    u32 noMatch;
    const int form = pickForm(e, (const u8*)payloadHex, length, &noMatch);
    if (form < 0) {
        unlock(__func__);
        return noMatch;
    }
    /* selectedForm picks the history that results are recorded in; currentForm is the copy that
       decode() reads. */
    e->selectedForm = (u8)form;
    e->currentForm = e->forms[form];
    e->requestLength = length;
    e->requesterType = requesterType;
    e->requesterPid = requesterPid;
    e->requestBehaviour = behaviour;
    *progress = UNKNOWN_PROGRESS;
    if (!e->run) {
        unlock(__func__);
        return BIST_ERR_NOT_SUPPORTED;
    }
    ParserRun* run = OSAL_MEM_Alloc(sizeof *run);
    if (!run) {
        unlock(__func__);
        return BIST_ERR_NO_MEMORY;
    }
    memset(run, 0, sizeof *run);
    answer = decode(e, payloadHex, length, run);
    /* The previous result and response are still in place here, so a failed decode leaves them for
       the next status query. */
    if (answer != BIST_OK) {
        parseInParamsEnd(run);
        OSAL_MEM_Free(&run);
        unlock(__func__);
        return answer;
    }
    /* Additions append to what is there, so the old answer must go before the operation starts. */
    parserResponseReset(e);

    if (behaviour == PACKET_BEHAVIOR_BACKGROUND || behaviour == PACKET_BEHAVIOR_BACKGROUND_NOWAIT) {
        /* The task's result waits for this lock, so 180 is in place first. */
        answer = OSAL_TASK_Run("taskBackground", taskBackground, OSAL_TASK_ARG_POINTER, run, 0);
        if (answer == BIST_OK) {
            answer = BIST_IN_PROGRESS;
            e->lastResult = BIST_IN_PROGRESS;
        } else {
            parseInParamsEnd(run);
            OSAL_MEM_Free(&run);
        }
        /* On success the task owns the block; dropping the pointer keeps the common cleanup below
           from freeing it under the task. */
        run = NULL;
    } else {
        /* Running: a second run of this command is busy meanwhile. */
        e->lastResult = BIST_IN_PROGRESS;
        /* The operation calls MAIN_PARSER_ResponseAdd, which needs the lock. */
        unlock(__func__);
        answer = e->run(e, run->words);
        lock(__func__);
        parseInParamsEnd(run);
    }
    /* A module task of a run that answered 180 may have reported its end
     * already, while the lock was free: its result stands. */
    if (answer != BIST_IN_PROGRESS || e->lastResult == BIST_IN_PROGRESS)
        e->lastResult = answer;
    /* A run still in progress is recorded by MAIN_PARSER_SendAsync instead, so it counts once.
       Recording before the change to BIST_LOG below keeps a raw-text success as BIST_OK, which the
       coverage report counts as passed. */
    if (answer != BIST_IN_PROGRESS)
        record(&e->forms[e->selectedForm], answer);
    if (e->response) {
        *responseOut = copyResponse(e);
        if (e->logFlag && answer == BIST_OK) {
            /* Kept as the last result too: a later status must not offer
             * raw text as the hexadecimal payload of a PASS. */
            answer = BIST_LOG;
            e->lastResult = BIST_LOG;
        }
    }
    OSAL_MEM_Free(&run);
    unlock(__func__);
    return answer;
}

u32 MAIN_PARSER_SendAsync(PARSER_ENTRY* e, u32 result)
{
    if (!e)
        return BIST_ERR_PARAMETER;
    lock(__func__);
    /* Status queries see BIST_LOG for raw text, while the history gets the plain result. */
    e->lastResult = result == BIST_OK && e->logFlag ? BIST_LOG : result;
    record(&e->forms[e->selectedForm], result);
    if (result == BIST_ERR_STOPPED)
        parserResponseReset(e);
    /* Everything the message needs is copied under the lock: once it is free, a new run may
       replace the requester and release the response. */
    const u32 pid = e->requesterPid;
    const u32 command = e->command;
    const u32 behaviour = e->requestBehaviour;
    const u32 last = e->lastResult;
    char* response = copyResponse(e);
    unlock(__func__);
    u32 status = BIST_OK;
    /* The no-wait behaviours send nothing; their result stays in the entry for a status query. */
    if (behaviour != PACKET_BEHAVIOR_RUN_NOWAIT && behaviour != PACKET_BEHAVIOR_BACKGROUND_NOWAIT)
        status = MAIN_CLIENT_SendAsync(pid, command, behaviour, last, response);
    OSAL_MEM_Free(&response);
    return status;
}

/* The caller holds the lock. *response changes only on success; text needs no terminator, and a
   null *response counts as empty. */
static int append(char** response, const char* text, size_t length)
{
    const size_t used = *response ? strlen(*response) : 0;
    char* grown = OSAL_MEM_Realloc(*response, (u32)(used + length + 1));
    if (!grown)
        return 0;
    memcpy(grown + used, text, length);
    grown[used + length] = 0;
    *response = grown;
    return 1;
}

/* Writes two digits per byte, high half first: 0x3F becomes "3F". Zero bytes are kept, as count
   and not a terminator sets the end. */
static int appendHex(char** response, const u8* bytes, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const size_t used = *response ? strlen(*response) : 0;
    char* grown = OSAL_MEM_Realloc(*response, (u32)(used + 2 * count + 1));
    if (!grown)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        grown[used + 2 * i] = kDigits[bytes[i] >> 4];
        grown[used + 2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    grown[used + 2 * count] = 0;
    *response = grown;
    return 1;
}

u32 MAIN_PARSER_ResponseAdd(PARSER_ENTRY* e, u32 type, uintptr_t value, u32 valueHigh, u32 length)
{
    if (!e)
        return BIST_ERR_PARAMETER;
    lock(__func__);
    const int progressValue = tProgress.entry == e;
    char** response = progressValue ? &tProgress.values : &e->response;
    if (!progressValue) {
        /* The latest addition decides the flag: raw text followed by a number ends up as an
           ordinary hexadecimal response. */
        e->logFlag = 0;
        /* Late values of a stopped command are dropped but answered with BIST_OK, so its task can
           wind down without an error. */
        if (e->lastResult == BIST_ERR_STOPPED) {
            unlock(__func__);
            return BIST_OK;
        }
    }
    char number[24];
    int ok = 1;
    const u32 low = (u32)value;
    switch (type) {
    case PARSER_RESP_U8:
        snprintf(number, sizeof number, "%02X", low & 0xFFu);
        ok = append(response, number, 2);
        break;
    case PARSER_RESP_U16:
        snprintf(number, sizeof number, "%04X", low & 0xFFFFu);
        ok = append(response, number, 4);
        break;
    case PARSER_RESP_U24:
        /* Each number has a fixed width and loses its higher bits: 0x1234567 as U24 gives
           "234567". */
        snprintf(number, sizeof number, "%06X", low & 0xFFFFFFu);
        ok = append(response, number, 6);
        break;
    case PARSER_RESP_U32:
        snprintf(number, sizeof number, "%08X", low);
        ok = append(response, number, 8);
        break;
    case PARSER_RESP_U64:
        /* The high half comes separately because uintptr_t may have only 32 bits: valueHigh 1 and
           value 2 give "0000000100000002". */
        snprintf(number, sizeof number, "%016llX", ((unsigned long long)valueHigh << 32) | low);
        ok = append(response, number, 16);
        break;
    case PARSER_RESP_TEXT:
        /* Text goes out as the hexadecimal of its characters, "OK" as "4F4B", whereas
           PARSER_RESP_RAW appends "OK" itself. A null text adds nothing. */
        ok = value ? appendHex(response, (const u8*)value, strlen((const char*)value)) : 1;
        break;
    case PARSER_RESP_DATA:
        /* No data with length 0 still creates an empty response; a null pointer with a length adds
           nothing. */
        ok = value || !length ? appendHex(response, (const u8*)value, length) : 1;
        break;
    case PARSER_RESP_RAW:
        ok = value ? append(response, (const char*)value, strlen((const char*)value)) : 1;
        if (!progressValue)
            e->logFlag = 1;
        break;
    default:
        unlock(__func__);
        return BIST_ERR_PARAMETER;
    }
    unlock(__func__);
    if (!ok) {
        DEBUG_PRINT("MAIN_PARSER_ResponseAdd: no memory for the response of %04X\n", e->command);
        return BIST_ERR_NO_MEMORY;
    }
    return BIST_OK;
}

u32 MAIN_PARSER_ResponseReset(PARSER_ENTRY* e)
{
    if (!e)
        return BIST_ERR_PARAMETER;
    lock(__func__);
    parserResponseReset(e);
    unlock(__func__);
    return BIST_OK;
}

/* Writes one row per parameter form of each runnable command, replacing the previous report. */
u32 MAIN_PARSER_WriteCoverage(void)
{
    if (!gParser.list)
        return BIST_ERR_NOT_STARTED;
    char path[OSAL_FILE_PATH_MAX + 1];
    snprintf(path, sizeof path, "%s/BIST_%s_%s-%s_%s.csv", "/tmp/bistlog", "8_18", PLATFORM_GetManufacturerBuildName(),
             "q600", "coverage_dp");
    OSAL_FILE_Delete(path);
    char line[1024];
    int used = snprintf(line, sizeof line, "Command,Inputs,Bytes,Executions,Passed");
    /* The header needs about 140 characters, well within line. */
    for (u32 i = 1; i <= PARSER_MAX_RESULTS; ++i)
        used += snprintf(line + used, sizeof line - (size_t)used, ",Result%u", i);
    LOG_AddLine(path, 0, 0, "%s\n", line);

    /* Held for the whole walk, so commands wait until the report is written, and nothing called
       inside may take this lock. */
    lock(__func__);
    for (u32 m = 0; m < PARSER_WALK_MODULES; ++m) {
        if (m == INTERNAL_MODULE)
            continue;
        for (u32 i = 0; i < gParser.list[m].count; ++i) {
            const PARSER_ENTRY* e = &gParser.list[m].entries[i];
            if (!e->run)
                continue;
            for (u32 f = 0; f < e->formCount; ++f) {
                const PARSER_FORM* form = &e->forms[f];
                const u32 shown = form->executions < PARSER_MAX_RESULTS ? form->executions : PARSER_MAX_RESULTS;
                /* Passed means that at least one of the kept results is BIST_OK, not that all are. */
                int passed = 0;
                for (u32 r = 0; r < shown; ++r)
                    passed |= form->results[r] == BIST_OK;
                used = snprintf(line, sizeof line, "(%04X) %s,%u,%u,%u,%s", e->command, STRING_CommandID(e->command),
                                form->paramCount, form->byteSize, form->executions, passed ? "TRUE" : "FALSE");
                /* snprintf returns the length it wanted, so used can go past the buffer; the test
                   ends the row before the remaining size would wrap around. */
                for (u32 r = 0; r < shown && used > 0 && (size_t)used < sizeof line; ++r)
                    used += snprintf(line + used, sizeof line - (size_t)used, ",(%04X) %s", form->results[r],
                                     STRING_ErrorLanguage(form->results[r], 0));
                LOG_AddLine(path, 0, 0, "%s\n", line);
            }
        }
    }
    unlock(__func__);
    return BIST_OK;
}
