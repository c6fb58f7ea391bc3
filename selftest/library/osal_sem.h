#ifndef BIST_OSAL_SEM_H
#define BIST_OSAL_SEM_H

/* Process-private counting semaphores. The name texts are for diagnostics.
 * Timed waits run on the self test's clock (osal_time.h). */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OSAL_SEM OSAL_SEM;

u32 OSAL_SEM_Create(OSAL_SEM** sem, u32 initial);   /* initial 0 or 1 */
u32 OSAL_SEM_Destroy(OSAL_SEM** sem);
u32 __OSAL_SEM_Wait(OSAL_SEM* sem, const char* semName, const char* funcName);  /* null: 0 at once */
/* At least one try; 4 when the time ran out. */
u32 __OSAL_SEM_WaitTimeout(OSAL_SEM* sem, const char* semName, const char* funcName, u32 timeoutMs);
u32 __OSAL_SEM_Reset(OSAL_SEM* sem);                /* count back to 0 */
/* Takes the semaphore only when it is free at once: 14 when it is not. Safe
 * in a signal handler. */
u32 OSAL_SEM_TryWait(OSAL_SEM* sem);
u32 __OSAL_SEM_Signal(OSAL_SEM* sem, const char* semName, const char* funcName);

#define OSAL_SEM_Wait(sem) __OSAL_SEM_Wait((sem), #sem, __func__)
#define OSAL_SEM_WaitTimeout(sem, ms) __OSAL_SEM_WaitTimeout((sem), #sem, __func__, (ms))
#define OSAL_SEM_Reset(sem) __OSAL_SEM_Reset(sem)
#define OSAL_SEM_Signal(sem) __OSAL_SEM_Signal((sem), #sem, __func__)

#ifdef __cplusplus
}
#endif

#endif
