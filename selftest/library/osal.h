#ifndef BIST_OSAL_H
#define BIST_OSAL_H

/* The self test's operating-system layer: started once per process with
 * OSAL_Init and ended with OSAL_Term. Every module is also usable on its
 * own. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The loopback interface up at 127.0.0.1, then time, memory, tasks, the
 * system log, signals and the command channel, whose status it returns. */
u32 OSAL_Init(void);
u32 OSAL_Term(void);
s32 OSAL_GetPID(void);
/* Jiffies of all processors since boot (the "cpu" line of /proc/stat):
 * total of the eight counters and the idle one. Two readings give a usage
 * figure. 5 when the line does not hold eight numbers. */
u32 OSAL_CPU_GetTime(u64* total, u64* idle);

#ifdef __cplusplus
}
#endif

#endif
