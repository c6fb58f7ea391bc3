#ifndef BIST_GROUP_H
#define BIST_GROUP_H

/* A group lock gives one command at a time the use of a hardware area. It
 * is taken without waiting (or for a bounded time) and may be released by
 * another thread than the one that took it: a background task releases what
 * its command took. The owner is the holder's name text, compared by
 * address. */

#include "library/bist_types.h"
#include "library/osal_sem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GROUP_STATE_NONE 0u   /* not initialised */
#define GROUP_STATE_FREE 1u
#define GROUP_STATE_HELD 2u

typedef struct GROUP {
    OSAL_SEM* semProtect;
    u32 state;
    const char* owner;
} GROUP;

u32 GROUP_Init(GROUP* group);
u32 GROUP_Term(GROUP* group);
u32 GROUP_Lock(GROUP* group, const char* owner);   /* 14 when held */
u32 GROUP_LockTimeout(GROUP* group, const char* owner, u32 timeoutMs);
u32 GROUP_Unlock(GROUP* group);
u32 GROUP_IsInit(const GROUP* group);               /* 1 or 0 */
u32 GROUP_IsLocked(GROUP* group);                   /* 1 or 0 */
u32 GROUP_IsLockedBy(GROUP* group, const char* owner);

#ifdef __cplusplus
}
#endif

#endif
