/*
 * Runs a memory test in its own task and answers the request later with the result. runTest checks
 * the parameters, takes SdramGroup, fills SDRAM_CMD_Data and starts sdramTask, which releases the
 * group and then sends the final status. stopTest asks the test to end and waits for the group,
 * while CMD_SDRAM_Term waits on gSdramTasks, which covers the sending of the report as well.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/group.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include <string.h>

/* The SDRAM module (number 0x6C): the free-memory test in the background,
 * with progress and stop, one at a time under the group "SDRAM". */

#define STOP_WAIT_MS 5000u
#define DEFAULT_RESERVE_MIB 16u
#define DEFAULT_SHARE 100u
#define DEFAULT_PAUSE 10u

static GROUP SdramGroup;

static struct {
    PARSER_ENTRY* entry;
    u8 stop;
    HAL_MEMORY_TEST test;
} SDRAM_CMD_Data;

/* Test tasks not yet ended: the server takes down the client table their
 * results go out through only once they are gone. */
static u32 gSdramTasks;

/* Starts out owning the group lock that runTest took, and has to release it. */
static void sdramTask(void* argument)
{
    PARSER_ENTRY* e = argument;
    const u32 status = testFreeMemory(&SDRAM_CMD_Data.test);
    /* From here on a new runTest may clear SDRAM_CMD_Data, so the report uses only the argument
       and the local status. */
    GROUP_Unlock(&SdramGroup);
    MAIN_PARSER_SendAsync(e, status);
    /* Must stay last: CMD_SDRAM_Term takes a zero count to mean that the report has gone out. */
    __atomic_sub_fetch(&gSdramTasks, 1u, __ATOMIC_ACQ_REL);
}

static u32 runTest(PARSER_ENTRY* e, uintptr_t* p)
{
    /* Shorter forms keep these defaults: three parameters replace pattern and loops, but the
       reserve stays 16 << 20 = 16777216 bytes. */
    HAL_MEMORY_TEST test = {0, 0, 1, DEFAULT_RESERVE_MIB << 20, DEFAULT_SHARE, DEFAULT_PAUSE};
    const u32 count = e->currentForm.paramCount;
    if (count > 0) {
        const u32 kind = (u32)p[1];
        if (count >= 3) {
            test.pattern = (u32)p[2];
            test.loops = (u32)p[3];
        }
        if (count >= 6) {
            /* The form carries MiB; the share is its low byte. */
            test.reserve = (u32)p[4] << 20;
            test.share = (u32)p[5] & 0xFFu;
            test.pauseMs = (u32)p[6];
        }
        /* Kind 3 is a bad parameter, while 1 and 2 pass here and are refused below as unsupported.
           Checking before the lock leaves a running test undisturbed. */
        if (kind > 2 || test.pattern > 1 || test.loops == 0 || test.share > 100)
            return BIST_ERR_PARAMETER;
        if (kind != 0)
            return BIST_ERR_NOT_SUPPORTED;
    }
    u32 status = GROUP_IsInit(&SdramGroup) ? BIST_OK : GROUP_Init(&SdramGroup);
    if (status != BIST_OK)
        return status;
    status = GROUP_Lock(&SdramGroup, "SDRAM_CMD_Test");
    if (status != BIST_OK)
        return status;
    /* Needs the lock, since a running test was handed a pointer into this struct. */
    memset(&SDRAM_CMD_Data, 0, sizeof SDRAM_CMD_Data);
    HAL_MEMORY_TestReset();
    SDRAM_CMD_Data.test = test;
    SDRAM_CMD_Data.entry = e;
    /* Counted before the start, or a quick task could subtract first and wrap the unsigned count. */
    __atomic_add_fetch(&gSdramTasks, 1u, __ATOMIC_ACQ_REL);
    status = OSAL_TASK_Run("SDRAMTask", sdramTask, OSAL_TASK_ARG_POINTER, e, 0);
    if (status != BIST_OK) {
        /* No task exists to drop the count and the lock, so both are undone here. */
        __atomic_sub_fetch(&gSdramTasks, 1u, __ATOMIC_ACQ_REL);
        DEBUG_PRINT("SDRAM_CMD_Test: task not started (%u)\n", status);
        GROUP_Unlock(&SdramGroup);
        return status;
    }
    return BIST_IN_PROGRESS;
}

static u32 stopTest(PARSER_ENTRY* e)
{
    (void)e;
    __atomic_store_n(&SDRAM_CMD_Data.stop, 1, __ATOMIC_RELEASE);
    HAL_MEMORY_TestStop();
    /* Getting the group shows that the test is over, so it is given straight back. */
    const u32 status = GROUP_LockTimeout(&SdramGroup, "SDRAM_CMD_TestStop", STOP_WAIT_MS);
    if (status != BIST_OK)
        return status;
    GROUP_Unlock(&SdramGroup);
    return BIST_OK;
}

static u32 testProgress(PARSER_ENTRY* e, u8* percent)
{
    u32 blocks = 0, elapsedMs = 0;
    u32 status = HAL_MEMORY_TestProgress(percent, &blocks, &elapsedMs);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, blocks, 0, 4);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, elapsedMs, 0, 4);
    return status;
}

#define U8 PARSER_U8
#define U16 PARSER_U16
#define U32 PARSER_U32

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x6C00, CMD_RunNotSupported, 0, 0),   /* SDRAMCapAVTest */
    {.command = 0x6C30, .run = runTest, .stop = stopTest, .progress = testProgress, .formCount = 4,   /* SDRAMTest */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}, {.paramCount = 3, .paramTypes = {U8, U8, U32}},
               {.paramCount = 6, .paramTypes = {U8, U8, U32, U16, U8, U16}}}},
};

u32 CMD_SDRAM_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}

u32 CMD_SDRAM_Term(void)
{
    /* A running test ends at the stop; its report is waited for, bounded. */
    if (__atomic_load_n(&gSdramTasks, __ATOMIC_ACQUIRE))
        HAL_MEMORY_TestStop();
    const u32 start = OSAL_TIME_CurrentMs();
    /* Ends at a zero count or once OSAL_TIME_NextSlice returns 0, whichever comes first. */
    for (u32 slice; __atomic_load_n(&gSdramTasks, __ATOMIC_ACQUIRE) && (slice = OSAL_TIME_NextSlice(start, 30000)) != 0;)
        OSAL_TIME_SleepMs(slice);
    return GROUP_IsInit(&SdramGroup) ? GROUP_Term(&SdramGroup) : BIST_OK;
}
