/*
 * Collects key presses from the input drivers and from keySimulate in keyCallback, which counts
 * them, keeps the newest and passes it on. The command handlers read or change that shared
 * KEY_Data under keyCallbackSem, so CMD_KEY_Init must have run first; handlers that need it answer
 * BIST_ERR_NOT_STARTED otherwise. keyWait polls the newest press, and keySetForwardState chooses
 * who receives keys. The capacitive key settings and the remote's id bypass this state and go
 * straight to the platform and input layers.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_rf4ce.h"
#include "server/hal/hal_userinput.h"
#include "server/main_client.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_sem.h"
#include "library/osal_time.h"
#include "library/platform.h"

#include <string.h>

/* The Key module (number 0x38): every key of the box is counted here, kept
 * as the last key, and forwarded to the client that asked for keys or to
 * the server's own key handling. */

#define KEYS (HAL_KEY_LAST + 1u)
#define WAIT_SLICE_MS 100u
#define CAP_SENSE_ENTRIES 12u
/* Bytes from one key's entry to the next; the handlers here use only the first two of each. */
#define CAP_SENSE_ENTRY_SIZE 8u
#define PRODUCTION_MARKER "/tmp/bistglobal/production"
#define NO_TARGET 0u

/* Four digits in a row end the self-test programs (away from production). */
static const u32 kKillSequence[4] = {7, 3, 9, 1};

static struct {
    u32 counters[HAL_KEY_SOURCES][KEYS];
    /* Newest press; keyWait clears it and then watches pressed to see a new one arrive. */
    HAL_KEY_EVENT last;
    u32 target;   /* the pid of the client keys are forwarded to */
    /* How many digits of kKillSequence have matched so far, from 0 to 3 between key presses. */
    u32 killStep;
    /* Created with a count of 1 and used as a lock. A null pointer also means that the module is
       not started. */
    OSAL_SEM* keyCallbackSem;
} KEY_Data;

static void keyCallback(const HAL_KEY_EVENT* event)
{
    /* Releases are dropped here, so a key counts once per press. The range checks protect the
       indexes into counters. */
    if (!event || !event->pressed || event->source >= HAL_KEY_SOURCES || event->key >= KEYS)
        return;
    OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
    KEY_Data.last = *event;
    KEY_Data.counters[event->source][event->key]++;
    /* Runs with the semaphore held: what is called here must not come back into keyCallback or
       CMD_KEY_ClientGone on this thread, or it would wait for itself. */
    if (KEY_Data.target != NO_TARGET)
        MAIN_CLIENT_SendKey(KEY_Data.target, event->key, event->source, event->address);
    else
        MAIN_CLIENT_KeyPressed(event->key);
    /* The sequence is followed only while the marker file is absent. */
    if (OSAL_FILE_Exists(PRODUCTION_MARKER) != BIST_OK) {
        if (event->key == kKillSequence[KEY_Data.killStep]) {
            if (++KEY_Data.killStep == 4) {
                /* Back to 0 before the command runs, so that the next key never indexes past the
                   four digits. */
                KEY_Data.killStep = 0;
                OSAL_CMD_SystemCommand(0, "kill -9 $(pidof rcS) $(pidof update_selftest.sh) $(pidof selftest_gui) "
                                          "$(pidof selftest_tapline) $(pidof selftest_dpi) $(pidof selftest_boot) "
                                          "$(pidof selftest_main) &> /dev/null");
            }
        } else {
            /* A wrong key may itself begin a new try: 7, 3, 7, 3, 9, 1 still completes, because
               the second 7 sets the step to 1. */
            KEY_Data.killStep = event->key == kKillSequence[0] ? 1 : 0;
        }
    }
    OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
}

u32 CMD_KEY_Init(void)
{
    /* A second call does nothing, which keeps the counters and the forwarding target. */
    if (KEY_Data.keyCallbackSem)
        return BIST_OK;
    memset(&KEY_Data, 0, sizeof KEY_Data);
    /* Must exist before a driver is given keyCallback, since a key may arrive at once and the
       callback waits on it. */
    u32 status = OSAL_SEM_Create(&KEY_Data.keyCallbackSem, 1);
    if (status != BIST_OK)
        return status;
    status = HAL_USERINPUT_Init(keyCallback);
    if (status != BIST_OK)
        return status;
    /* A box without a working RF4CE radio still has its other keys. */
    if (CMD_RF4CE_GroupInit() == BIST_OK) {
        const u32 radio = HAL_RF4CE_Init(keyCallback);
        if (radio != BIST_OK)
            DEBUG_PRINT("CMD_KEY_Init: no RF4CE radio (%u)\n", radio);
    }
    return BIST_OK;
}

u32 CMD_KEY_Term(void)
{
    HAL_RF4CE_Term();
    CMD_RF4CE_GroupTerm();
    HAL_USERINPUT_Term();
    /* Destroyed last, after the drivers that call keyCallback have been ended. */
    OSAL_SEM_Destroy(&KEY_Data.keyCallbackSem);
    return BIST_OK;
}

/* Ends the forwarding to a client that has left, so that keys reach the server's own handling
   again. Another client's forwarding is not touched. */
void CMD_KEY_ClientGone(u32 pid)
{
    if (!KEY_Data.keyCallbackSem)
        return;
    OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
    if (KEY_Data.target == pid)
        KEY_Data.target = NO_TARGET;
    OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
}

static u32 started(void)
{
    return KEY_Data.keyCallbackSem ? BIST_OK : BIST_ERR_NOT_STARTED;
}

static u32 keyCapFrontPanel(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kKeys[12] = {1};
    return CMD_AddBytes(e, kKeys, sizeof kKeys);
}

/* The last client to ask with 1 receives the keys. A 0 counts only from the current receiver: if
   100 and then 200 ask, a 0 from 100 leaves 200 in place. */
static u32 keySetForwardState(PARSER_ENTRY* e, uintptr_t* p)
{
    if (p[1] > 1)
        return BIST_ERR_PARAMETER;
    if (started() != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
    if (p[1])
        KEY_Data.target = e->requesterPid;
    else if (KEY_Data.target == e->requesterPid)
        KEY_Data.target = NO_TARGET;
    OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
    return BIST_OK;
}

static u32 keyResetPressedCount(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    if (started() != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
    memset(KEY_Data.counters, 0, sizeof KEY_Data.counters);
    OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
    return BIST_OK;
}

static u32 keyGetPressedCount(PARSER_ENTRY* e, uintptr_t* p)
{
    /* The form without parameters names no source and key. */
    if (e->currentForm.paramCount < 2)
        return BIST_ERR_PARAMETER;
    const u32 source = (u32)p[1], key = (u32)p[2];
    if (source >= HAL_KEY_SOURCES || key >= KEYS)
        return BIST_ERR_PARAMETER;
    if (started() != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
    u32 count = 0;
    /* Source 0 asks for the key's total: 2 presses from one source and 3 from another answer 5.
       The sum includes the counter of source 0 itself. */
    if (source == 0)
        for (u32 s = 0; s < HAL_KEY_SOURCES; ++s)
            count += KEY_Data.counters[s][key];
    else
        count = KEY_Data.counters[source][key];
    OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, count, 0, 4);
}

typedef struct CAP_SENSE {
    u8 entries[CAP_SENSE_ENTRIES * CAP_SENSE_ENTRY_SIZE];
    u8 global;
} CAP_SENSE;

/* Answers 29 bytes: five for the capabilities and the global value, then the first two bytes of
   each of the 12 entries. */
static u32 keyGetCapSenseConfig(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 caps[4] = {0};
    CAP_SENSE config;
    memset(&config, 0, sizeof config);
    u32 status = PLATFORM_GetManufacturerCapSenseCaps(caps, NULL, NULL);
    if (status == BIST_OK)
        status = PLATFORM_GetManufacturerCapSenseConfig(config.entries, &config.global, NULL);
    if (status != BIST_OK)
        return status;
    /* The client's order differs from the platform's: caps 2 and 3 come first, then the global
       value, then caps 0 and 1. */
    const u8 head[5] = {caps[2], caps[3], config.global, caps[0], caps[1]};
    status = CMD_AddBytes(e, head, sizeof head);
    for (u32 i = 0; status == BIST_OK && i < CAP_SENSE_ENTRIES; ++i)
        status = CMD_AddBytes(e, config.entries + i * CAP_SENSE_ENTRY_SIZE, 2);
    return status;
}

/* Reads the present configuration, changes it and writes it back whole, so the bytes not set here
   keep their values. The long form selects a single key, the short one gives all entries the same
   second byte. */
static u32 keySetCapSenseConfig(PARSER_ENTRY* e, uintptr_t* p)
{
    CAP_SENSE config;
    memset(&config, 0, sizeof config);
    u32 status = PLATFORM_GetManufacturerCapSenseConfig(config.entries, &config.global, NULL);
    if (status != BIST_OK)
        return status;
    if (e->currentForm.paramCount == 3) {
        const u32 key = (u32)p[1];
        if (key >= CAP_SENSE_ENTRIES)
            return BIST_ERR_PARAMETER;
        /* A key whose first byte is 0 in the present configuration cannot be selected. The test
           comes before the loop below, which clears that byte in every entry. */
        if (config.entries[key * CAP_SENSE_ENTRY_SIZE] == 0)
            return BIST_ERR_HW_RESTRICTION;
        for (u32 i = 0; i < CAP_SENSE_ENTRIES; ++i)
            config.entries[i * CAP_SENSE_ENTRY_SIZE] = 0;
        /* Key 4, for example, has its entry at byte 32, and its second byte at 33. */
        config.entries[key * CAP_SENSE_ENTRY_SIZE] = 1;
        config.entries[key * CAP_SENSE_ENTRY_SIZE + 1] = (u8)p[2];
        config.global = (u8)p[3];
    } else {
        for (u32 i = 0; i < CAP_SENSE_ENTRIES; ++i)
            config.entries[i * CAP_SENSE_ENTRY_SIZE + 1] = (u8)p[1];
        config.global = (u8)p[2];
    }
    return PLATFORM_SetManufacturerCapSenseConfig(config.entries, &config.global, NULL);
}

static u32 keyResetMID(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HAL_USERINPUT_ClearRemoteId();
}

static u32 keyGetFPKeyMask(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u16 mask = 0;
    const u32 status = HAL_USERINPUT_GetFPButtonStatus(&mask);
    return status != BIST_OK ? status : MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, mask, 0, 2);
}

static u32 keyGetMID(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 id = 0;
    const u32 status = HAL_USERINPUT_GetRemoteId(&id);
    return status != BIST_OK ? status : MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, id, 0, 4);
}

static u32 keySimulate(PARSER_ENTRY* e, uintptr_t* p)
{
    /* Filled by position, so a new order of the members of HAL_KEY_EVENT would change what p[1]
       and p[2] mean. */
    HAL_KEY_EVENT event = {1, (u32)p[2], (u32)p[1], OSAL_TIME_CurrentMs(), 0};
    if (e->currentForm.paramCount == 4) {
        if (event.source != HAL_KEY_SOURCE_RF4CE || event.key > HAL_KEY_LAST)
            return BIST_ERR_PARAMETER;
        /* A 64-bit address comes as two 32-bit parameters, high half first: 1 and 2 give
           0x0000000100000002. The cast to u64 must precede the shift. */
        event.address = (u64)(u32)p[3] << 32 | (u32)p[4];
    } else if (event.key > HAL_KEY_LAST || event.source > 4) {
        return BIST_ERR_PARAMETER;
    }
    if (started() != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    /* Takes the same way as a real key, so it is counted, forwarded, seen by keyWait and matched
       against the kill sequence. */
    keyCallback(&event);
    return BIST_OK;
}

/* With one parameter any key ends the wait and is answered; with two the key must match, from any
   source; with three the source must match too. Other keys leave the wait running. */
static u32 keyWait(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 form = e->currentForm.paramCount;
    /* The seconds come as a U16, so the largest product, 65535000, fits in 32 bits. */
    const u32 timeoutMs = (u32)p[1] * 1000u;
    /* The key is the last parameter in both longer forms; the source takes p[2] when there are
       three. */
    const u32 key = form == 2 ? (u32)p[2] : form == 3 ? (u32)p[3] : 0;
    const u32 source = form == 3 ? (u32)p[2] : 0;
    if (form >= 2 && key > HAL_KEY_LAST)
        return BIST_ERR_PARAMETER;
    if (form == 3 && source >= HAL_KEY_SOURCES)
        return BIST_ERR_PARAMETER;
    if (started() != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
    /* Forgets earlier presses, so that only a key pressed after this point can end the wait. */
    memset(&KEY_Data.last, 0, sizeof KEY_Data.last);
    OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
    const u32 startMs = OSAL_TIME_CurrentMs();
    for (;;) {
        /* The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 50 it gives
           66. A timeout of 0 ends here at once. */
        if (OSAL_TIME_CurrentMs() - startMs >= timeoutMs)
            return BIST_ERR_TIMEOUT;
        /* Sleeps without the semaphore, so that keyCallback can store a key meanwhile. */
        OSAL_TIME_SleepMs(WAIT_SLICE_MS);
        OSAL_SEM_Wait(KEY_Data.keyCallbackSem);
        /* Copied under the semaphore, so that source, key and address belong to the same press. */
        const HAL_KEY_EVENT last = KEY_Data.last;
        OSAL_SEM_Signal(KEY_Data.keyCallbackSem);
        if (!last.pressed)
            continue;
        if (form == 1) {
            u32 status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, last.source, 0, 1);
            if (status == BIST_OK)
                status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, last.key, 0, 1);
            /* Only RF4CE keys carry an address in the answer, passed as its low and high halves. */
            if (status == BIST_OK && last.source == HAL_KEY_SOURCE_RF4CE)
                status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U64, (uintptr_t)(u32)last.address,
                                                 (u32)(last.address >> 32), 8);
            return status;
        }
        if (last.key == key && (form == 2 || last.source == source))
            return BIST_OK;
    }
}

#define U8 PARSER_U8
#define U16 PARSER_U16
#define U32 PARSER_U32

/* Where a command has several forms, the handler tells them apart by paramCount alone, so no two
   forms of one command may have the same count. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x3800, keyCapFrontPanel, 0, 0),   /* KeyCapFPKeys */
    CMD_ENTRY(0x3801, CMD_RunHwRestriction, 0, 0),   /* KeyCapFPCableTest */
    CMD_ENTRY(0x3802, keyCapFrontPanel, 0, 0),   /* KeyCapFPKeyIndex */
    CMD_ENTRY(0x3810, CMD_RunHwRestriction, 1, U8),   /* KeySetRFPairing */
    CMD_ENTRY(0x3811, keySetForwardState, 1, U8),   /* KeySetForwardState */
    CMD_ENTRY(0x3812, keyResetPressedCount, 0, 0),   /* KeyResetPressedCount */
    {.command = 0x3813, .run = keySetCapSenseConfig, .formCount = 2,   /* KeySetCapSenseConfig */
     .forms = {{.paramCount = 2, .paramTypes = {U8, U8}}, {.paramCount = 3, .paramTypes = {U8, U8, U8}}}},
    CMD_ENTRY(0x3814, keyResetMID, 0, 0),   /* KeyResetMID */
    CMD_ENTRY(0x3820, keyGetFPKeyMask, 0, 0),   /* KeyGetFPKeyMask */
    CMD_ENTRY(0x3821, CMD_RunHwRestriction, 0, 0),   /* KeyGetRFValidPairing */
    {.command = 0x3822, .run = keyGetPressedCount, .formCount = 3,   /* KeyGetPressedCount */
     .forms = {{.paramCount = 0}, {.paramCount = 2, .paramTypes = {U8, U8}},
               {.paramCount = 3, .paramTypes = {U8, U8, U8}}}},
    CMD_ENTRY(0x3823, keyGetCapSenseConfig, 0, 0),   /* KeyGetCapSenseConfig */
    CMD_ENTRY(0x3824, keyGetMID, 0, 0),   /* KeyGetMID */
    {.command = 0x3830, .run = keySimulate, .formCount = 2,   /* KeySimulate */
     .forms = {{.paramCount = 2, .paramTypes = {U8, U8}}, {.paramCount = 4, .paramTypes = {U8, U8, U32, U32}}}},
    {.command = 0x3831, .run = keyWait, .formCount = 3,   /* KeyWait */
     .forms = {{.paramCount = 1, .paramTypes = {U16}}, {.paramCount = 2, .paramTypes = {U16, U8}},
               {.paramCount = 3, .paramTypes = {U16, U8, U8}}}},
    CMD_ENTRY(0x3832, CMD_RunHwRestriction, 0, 0),   /* KeyFPCableTest */
    CMD_ENTRY(0x3833, CMD_RunHwRestriction, 3, U8, U8, U8),   /* KeyFPCapSenseTest */
};

u32 CMD_KEY_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
