#include "server/commands/cmd_common.h"

#include "library/bist_status.h"
#include "library/osal.h"

#include <pthread.h>

/* The Box module (number 0x08): the processor's load. The core voltage and
 * the reboot come with the power and reset HAL. */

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

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0800, CMD_RunPass, 0, 0),          /* BoxCapAVS */
    CMD_ENTRY(0x0820, boxGetCpuUsage, 0, 0),       /* BoxGetCPUUsage */
};

u32 CMD_BOX_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
