#include "server/commands/cmd_common.h"

#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"
#include "library/osal.h"

#include <pthread.h>

/* The Box module (number 0x08): the processor's load, the core voltage and
 * the restart of the box. */

static struct {
    pthread_mutex_t lock;
    u64 total;   /* the previous reading, 0 before the first */
    u64 idle;
    u8 usage;    /* the last answer */
} gCpu = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};

static u32 boxGetCpuUsage(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u64 total = 0, idle = 0;
    const u32 status = OSAL_CPU_GetTime(&total, &idle);
    if (status != BIST_OK)
        return status;
    pthread_mutex_lock(&gCpu.lock);
    /* Two calls within one tick (or counters that went back) measure
     * nothing: the last figure stands rather than a division by zero. */
    if (total > gCpu.total && idle >= gCpu.idle) {
        const u64 busyShare = (idle - gCpu.idle) * 100u / (total - gCpu.total);
        gCpu.usage = (u8)(busyShare > 100u ? 0u : 100u - busyShare);
    }
    gCpu.total = total;
    gCpu.idle = idle;
    const u8 usage = gCpu.usage;
    pthread_mutex_unlock(&gCpu.lock);
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, usage, 0, 1);
}

static u32 boxGetAvsVoltage(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 millivolts = 0;
    const u32 status = HAL_POWER_GetCoreVoltage(&millivolts);
    return status == BIST_OK ? MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, millivolts, 0, 4) : status;
}

/* Returns only when the box did not go down; the connection layer ends the
 * connections once this id is answered. */
static u32 boxReboot(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HAL_RESET_Reboot();
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0800, CMD_RunPass, 0, 0),          /* BoxCapAVS */
    CMD_ENTRY(0x0820, boxGetCpuUsage, 0, 0),       /* BoxGetCPUUsage */
    CMD_ENTRY(0x0822, boxGetAvsVoltage, 0, 0),     /* BoxGetAVSVoltage */
    CMD_ENTRY(0x0830, boxReboot, 0, 0),            /* BoxReboot */
};

u32 CMD_BOX_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
