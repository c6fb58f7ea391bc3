#include "server/commands/cmd_common.h"

#include "server/hal/hal_flash.h"
#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/group.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/osal_task.h"
#include "library/osal_time.h"
#include "library/usb.h"

#include <string.h>

/* The Flash module (number 0x28): block, file-system and reset tests in the
 * background, identification, timing, the boot-sector lock, the client
 * image update, and the locked flash access of the other modules. One
 * flash command at a time holds the group "FLASH"; a background test holds
 * it until its task ends. */

#define STOP_WAIT_MS 10000u
#define MULTI_ROUND_DELAY_MS 10u
#define PRODUCTION_MARKER "/tmp/bistglobal/production"
#define NFS_MARKER "/tmp/bistglobal/nfs"
#define UPDATE_PROGRESS_FILE "/tmp/bistglobal/clientUpdateProgress"

static GROUP FlashGroup;

static struct {
    u8 stop;                 /* read by the HAL's block test */
    u8 pattern;
    u8 destructive;
    u32 delayMs;
    u32 rounds;
    PARSER_ENTRY* entry;     /* the running background command */
} FLASH_CMD_Data;

/* Background tasks not yet ended: the server takes down the client table
 * their results go out through only once they are gone. */
static u32 gFlashTasks;

static struct {
    PARSER_ENTRY* entry;
    OSAL_PATH_Data resource;
    void* memory;
    u32 memorySize;
} FLASH_CMD_Update;

static CMD_FLASH_ImageWriter gImageWriter;

static void clearState(void)
{
    memset(&FLASH_CMD_Data, 0, sizeof FLASH_CMD_Data);
}

static void clearUpdate(void)
{
    memset(&FLASH_CMD_Update, 0, sizeof FLASH_CMD_Update);
}

/* The optional selector of the first parameter; 1 above 1. */
static u32 selector(PARSER_ENTRY* e, uintptr_t* p, u32 fallback, u32* flash)
{
    *flash = e->currentForm.paramCount > 0 ? (u32)p[1] : fallback;
    return *flash > 1 ? BIST_ERR_PARAMETER : BIST_OK;
}

/* --- queries */

static u32 runGetBlockData(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 flash;
    if (selector(e, p, 1, &flash) != BIST_OK)
        return BIST_ERR_PARAMETER;
    u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_GetBlockData");
    if (status != BIST_OK)
        return status;
    u32 blocks = 0, bad = 0;
    status = HAL_FLASH_GetBlockCounts(flash, &blocks, &bad);
    GROUP_Unlock(&FlashGroup);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, blocks & 0xFFFFu, 0, 2);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, bad & 0xFFFFu, 0, 2);
    return status;
}

static u32 runGetId(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 chip;
    if (selector(e, p, 0, &chip) != BIST_OK)
        return BIST_ERR_PARAMETER;
    u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_GetId");
    if (status != BIST_OK)
        return status;
    u32 w0 = 0, w1 = 0;
    status = HAL_FLASH_GetChipInfo(chip, &w0, &w1);
    GROUP_Unlock(&FlashGroup);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, w0, 0, 4);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, w1, 0, 4);
    return status;
}

static u32 runGetLockState(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    const u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_GetLockState");
    if (status != BIST_OK)
        return status;
    const u32 state = HAL_FLASH_GetBootSectorProtection();
    GROUP_Unlock(&FlashGroup);
    return state;
}

static u32 runGetBlockOpTime(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 flash;
    if (selector(e, p, 0, &flash) != BIST_OK)
        return BIST_ERR_PARAMETER;
    u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_GetBlockOpTime");
    if (status != BIST_OK)
        return status;
    u32 readMs = 0, writeMs = 0, eraseMs = 0;
    status = HAL_FLASH_GetBlockOpTime(flash, &readMs, &writeMs, &eraseMs);
    GROUP_Unlock(&FlashGroup);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, readMs, 0, 4);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, writeMs, 0, 4);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, eraseMs, 0, 4);
    return status;
}

static u32 runLock(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_Lock");
    if (status != BIST_OK)
        return status;
    status = HAL_FLASH_GetBootSectorProtection();
    if (status == HAL_FLASH_ERR_UNLOCKED) {
        /* Locking for good is for a production box, never one run from
         * the network. */
        if (OSAL_FILE_Exists(PRODUCTION_MARKER) == BIST_OK && OSAL_FILE_Exists(NFS_MARKER) != BIST_OK)
            status = HAL_FLASH_ProtectBootSectors();
        else
            status = BIST_ERR_NOT_SUPPORTED;
    }
    GROUP_Unlock(&FlashGroup);
    return status;
}

/* --- background tests */

/* Ends a background command: the group goes first, so that the client that
 * reads the result can start the next one at once. */
static void finish(PARSER_ENTRY* e, u32 status)
{
    GROUP_Unlock(&FlashGroup);
    MAIN_PARSER_SendAsync(e, status);
    __atomic_sub_fetch(&gFlashTasks, 1u, __ATOMIC_ACQ_REL);
}

static u32 startTask(const char* owner, const char* name, OSAL_TASK_Function task, PARSER_ENTRY* e)
{
    FLASH_CMD_Data.entry = e;
    __atomic_store_n(&FLASH_CMD_Data.stop, 0, __ATOMIC_RELEASE);
    __atomic_add_fetch(&gFlashTasks, 1u, __ATOMIC_ACQ_REL);
    const u32 status = OSAL_TASK_Run(name, task, OSAL_TASK_ARG_POINTER, e, 0);
    if (status != BIST_OK) {
        __atomic_sub_fetch(&gFlashTasks, 1u, __ATOMIC_ACQ_REL);
        DEBUG_PRINT("%s: task %s not started (%u)\n", owner, name, status);
        clearState();
        GROUP_Unlock(&FlashGroup);
        return status;
    }
    return BIST_IN_PROGRESS;
}

/* The RF4CE stack keeps its memory in a flash partition: it must not write
 * there while blocks are erased under it. Only a radio that this pause took
 * down is brought back; one that was never started stays so. */
static u32 pauseRadio(void)
{
    const u32 status = LOGIC_RF4CE_Stop();
    if (status != BIST_OK)
        DEBUG_PRINT("flash: RF4CE not paused (%u)\n", status);
    return status;
}

static void resumeRadio(u32 paused)
{
    if (paused != BIST_OK)
        return;
    const u32 status = LOGIC_RF4CE_Start();
    if (status != BIST_OK)
        DEBUG_PRINT("flash: RF4CE did not come back (%u)\n", status);
}

static void blockTestTask(void* argument)
{
    PARSER_ENTRY* e = argument;
    /* The start cleared the stop flag: a stop that comes before this task
     * runs still counts. */
    const u32 paused = pauseRadio();
    u32 status = HAL_FLASH_BlockTest(FLASH_CMD_Data.rounds, FLASH_CMD_Data.pattern, FLASH_CMD_Data.delayMs,
                                     FLASH_CMD_Data.destructive, &FLASH_CMD_Data.stop);
    resumeRadio(paused);
    if (__atomic_load_n(&FLASH_CMD_Data.stop, __ATOMIC_ACQUIRE))
        status = BIST_ERR_STOPPED;
    finish(e, status);
}

static u32 runBlockTest(PARSER_ENTRY* e, uintptr_t* p)
{
    u8 destructive = 0, pattern = 0;
    u32 delayMs = 0, rounds = 1;
    switch (e->currentForm.paramCount) {
    case 1:
        rounds = (u32)p[1];
        if (rounds == 0)
            return BIST_ERR_PARAMETER;
        if (rounds >= 2)
            delayMs = MULTI_ROUND_DELAY_MS;
        break;
    case 2:
        if (p[2] > 1)
            return BIST_ERR_PARAMETER;
        destructive = (u8)p[2];
        break;
    case 4:
        rounds = (u32)p[4];
        /* fall through */
    case 3:
        pattern = (u8)p[2];
        delayMs = (u32)p[3];
        break;
    default:
        break;
    }
    const u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_BlockTest");
    if (status != BIST_OK)
        return status;
    HAL_FLASH_UnmountAll();   /* best effort: the test reports its own errors */
    /* The client chooses; a run it did not ask to destroy gives every
     * block back. */
    FLASH_CMD_Data.destructive = destructive;
    FLASH_CMD_Data.pattern = pattern;
    FLASH_CMD_Data.delayMs = delayMs;
    FLASH_CMD_Data.rounds = rounds;
    return startTask("FLASH_CMD_BlockTest", "flashBlockTestTask", blockTestTask, e);
}

static u32 stopBlockTest(PARSER_ENTRY* e)
{
    (void)e;
    __atomic_store_n(&FLASH_CMD_Data.stop, 1, __ATOMIC_RELEASE);
    const u32 status = GROUP_LockTimeout(&FlashGroup, "FLASH_CMD_BlockTestStop", STOP_WAIT_MS);
    if (status != BIST_OK)
        return BIST_ERR_TIMEOUT;
    GROUP_Unlock(&FlashGroup);
    return BIST_OK;
}

static u32 blockTestProgress(PARSER_ENTRY* e, u8* percent)
{
    u16 permyriad = 0;
    const u32 status = HAL_FLASH_GetProgress(&permyriad);
    if (status != BIST_OK)
        return status;
    *percent = (u8)(permyriad / 100u);
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, permyriad % 100u, 0, 1);
}

static u32 percentProgress(PARSER_ENTRY* e, u8* percent)
{
    (void)e;
    u16 permyriad = 0;
    const u32 status = HAL_FLASH_GetProgress(&permyriad);
    if (status == BIST_OK)
        *percent = (u8)(permyriad / 100u);
    return status;
}

static void resetTask(void* argument)
{
    PARSER_ENTRY* e = argument;
    const u32 paused = pauseRadio();
    const u32 status = HAL_FLASH_ResetFileSystems();
    resumeRadio(paused);
    finish(e, status);
}

static u32 runFSReset(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    const u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_FSReset");
    if (status != BIST_OK)
        return status;
    HAL_FLASH_UnmountAll();
    return startTask("FLASH_CMD_FSReset", "flashResetTask", resetTask, e);
}

static void fsTestTask(void* argument)
{
    PARSER_ENTRY* e = argument;
    finish(e, HAL_FLASH_TestFileSystems());
}

static u32 runFSTest(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    const u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_FSTest");
    if (status != BIST_OK)
        return status;
    return startTask("FLASH_CMD_FSTest", "flashFSTask", fsTestTask, e);
}

/* --- the client image update */

static void updateTask(void* argument)
{
    PARSER_ENTRY* e = argument;
    OSAL_PATH_Data* resource = &FLASH_CMD_Update.resource;
    u32 status = BIST_OK;
    if (resource->kind == OSAL_PATH_KIND_USB)
        status = USB_Mount();
    else if (resource->kind == OSAL_PATH_KIND_HTTP)
        /* A large image lands on the RAM disk and is written from there:
         * the record becomes its mem:// form with no buffer to copy. */
        status = CMD_NETWORK_Download(resource);
    if (status == BIST_OK)
        status = gImageWriter ? gImageWriter(resource, FLASH_CMD_Update.memory, FLASH_CMD_Update.memorySize)
                              : BIST_ERR_NOT_SUPPORTED;
    OSAL_PATH_Unmount(OSAL_PATH_RAMDISK);
    HAL_CONTIG_Release();
    if (resource->kind == OSAL_PATH_KIND_USB)
        USB_Umount();
    finish(e, status);
}

static u32 runUpdate(PARSER_ENTRY* e, uintptr_t* p)
{
    if (e->currentForm.paramCount == 0)
        return BIST_ERR_NOT_STARTED;
    u32 status = GROUP_Lock(&FlashGroup, "FLASH_CMD_Update");
    if (status != BIST_OK)
        return status;
    clearUpdate();
    status = OSAL_PATH_GetData((const char*)p[1], &FLASH_CMD_Update.resource);
    if (status == BIST_OK && FLASH_CMD_Update.resource.kind == OSAL_PATH_KIND_RAMDISK)
        status = HAL_CONTIG_GetBuffer(&FLASH_CMD_Update.memory, &FLASH_CMD_Update.memorySize);
    if (status != BIST_OK) {
        clearState();
        clearUpdate();
        GROUP_Unlock(&FlashGroup);
        return status;
    }
    FLASH_CMD_Update.entry = e;
    status = startTask("FLASH_CMD_Update", "flashUpdate", updateTask, e);
    if (status != BIST_IN_PROGRESS)
        clearUpdate();
    return status;
}

static u32 updateProgress(PARSER_ENTRY* e, u8* percent)
{
    (void)e;
    s32 value = 0;
    if (OSAL_FILE_GetTagInt(UPDATE_PROGRESS_FILE, "Progress", &value) != BIST_OK || value < 0)
        value = 0;
    *percent = (u8)(value > 100 ? 100 : value);
    return BIST_OK;
}

void CMD_FLASH_SetImageWriter(CMD_FLASH_ImageWriter writer)
{
    __atomic_store_n(&gImageWriter, writer, __ATOMIC_RELEASE);
}

/* --- for the other modules */

u32 LOGIC_FLASH_Read(u32 offset, u32 length, void* buffer)
{
    u32 status = GROUP_Lock(&FlashGroup, "LOGIC_FLASH_Read");
    if (status != BIST_OK)
        return status;
    status = HAL_FLASH_ReadNVRAM(offset, length, buffer);
    GROUP_Unlock(&FlashGroup);
    return status;
}

u32 LOGIC_FLASH_Write(u32 offset, u32 length, const void* buffer)
{
    u32 status = GROUP_Lock(&FlashGroup, "LOGIC_FLASH_Write");
    if (status != BIST_OK)
        return status;
    status = HAL_FLASH_WriteSerialization(offset, length, buffer);
    GROUP_Unlock(&FlashGroup);
    return status;
}

u32 LOGIC_FLASH_FSMount(void)
{
    u32 status = GROUP_Lock(&FlashGroup, "LOGIC_FLASH_FSMount");
    if (status != BIST_OK)
        return status;
    status = HAL_FLASH_MountAll();
    GROUP_Unlock(&FlashGroup);
    return status;
}

u32 LOGIC_FLASH_FSUnmount(void)
{
    u32 status = GROUP_Lock(&FlashGroup, "LOGIC_FLASH_FSUnmount");
    if (status != BIST_OK)
        return status;
    status = HAL_FLASH_UnmountAll();
    GROUP_Unlock(&FlashGroup);
    return status;
}

/* --- the table */

#define U8 PARSER_U8
#define U32 PARSER_U32

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x2800, CMD_RunPass, 0, 0),   /* FlashCapFSPresent */
    CMD_ENTRY(0x2801, CMD_RunPass, 0, 0),   /* FlashCapNAND */
    CMD_ENTRY(0x2810, CMD_RunHwRestriction, 1, PARSER_TEXT),   /* FlashSetUpdateFile */
    {.command = 0x2820, .run = runGetBlockData, .formCount = 2,   /* FlashGetBlockData */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    {.command = 0x2821, .run = runGetId, .formCount = 2,   /* FlashGetID */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x2822, runGetLockState, 0, 0),   /* FlashGetLockState */
    {.command = 0x2823, .run = runGetBlockOpTime, .formCount = 2,   /* FlashGetBlockOpTime */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x2830, runLock, 0, 0),   /* FlashLock */
    {.command = 0x2831, .run = runUpdate, .progress = updateProgress, .formCount = 2,   /* FlashUpdate */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {PARSER_TEXT}}}},
    {.command = 0x2832, .run = runBlockTest, .stop = stopBlockTest, .progress = blockTestProgress,   /* FlashBlockTest */
     .formCount = 5,
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U32}}, {.paramCount = 2, .paramTypes = {U8, U8}},
               {.paramCount = 3, .paramTypes = {U8, U8, U32}}, {.paramCount = 4, .paramTypes = {U8, U8, U32, U32}}}},
    {.command = 0x2833, .run = runFSReset, .progress = percentProgress, .formCount = 2,   /* FlashFSReset */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x2834, runFSTest, 0, 0),   /* FlashFSTest */
};

u32 CMD_FLASH_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}

u32 CMD_FLASH_Init(void)
{
    if (GROUP_IsInit(&FlashGroup))
        return BIST_OK;
    clearState();
    clearUpdate();
    return GROUP_Init(&FlashGroup);
}

u32 CMD_FLASH_Term(void)
{
    /* A block test ends at the stop; the others run to their end, which
     * is waited for, bounded, before what they report through goes. */
    __atomic_store_n(&FLASH_CMD_Data.stop, 1, __ATOMIC_RELEASE);
    const u32 start = OSAL_TIME_CurrentMs();
    for (u32 slice; __atomic_load_n(&gFlashTasks, __ATOMIC_ACQUIRE) && (slice = OSAL_TIME_NextSlice(start, 30000)) != 0;)
        OSAL_TIME_SleepMs(slice);
    return GROUP_IsInit(&FlashGroup) ? GROUP_Term(&FlashGroup) : BIST_OK;
}
