/*
 * Implements a lock that remembers its holder's name, built on a semaphore with a count of 1. A
 * group moves from NONE to FREE in GROUP_Init, between FREE and HELD as it is locked and unlocked,
 * and back to NONE in GROUP_Term. The semaphore decides who gets the lock; state and owner only
 * record the outcome for the queries.
 */
#include "library/group.h"

#include "library/bist_status.h"

/* State and owner are read by threads that do not hold the lock (the
 * IsLocked queries), so they are accessed atomically. */
static u32 stateOf(const GROUP* group)
{
    return __atomic_load_n(&group->state, __ATOMIC_ACQUIRE);
}

static void setState(GROUP* group, u32 state, const char* owner)
{
    /* Owner goes first, so a thread that reads the new state also sees an owner at least as
       recent. */
    __atomic_store_n(&group->owner, owner, __ATOMIC_RELEASE);
    __atomic_store_n(&group->state, state, __ATOMIC_RELEASE);
}

u32 GROUP_Init(GROUP* group)
{
    if (!group)
        return BIST_ERR_PARAMETER;
    /* The record must already read GROUP_STATE_NONE before the first call, or no semaphore is
       created. */
    if (stateOf(group) != GROUP_STATE_NONE)
        return BIST_OK;
    const u32 status = OSAL_SEM_Create(&group->semProtect, 1);
    if (status != BIST_OK)
        return status;
    setState(group, GROUP_STATE_FREE, NULL);
    return BIST_OK;
}

u32 GROUP_Term(GROUP* group)
{
    if (!group)
        return BIST_ERR_PARAMETER;
    if (stateOf(group) == GROUP_STATE_NONE)
        return BIST_OK;
    const u32 status = OSAL_SEM_Destroy(&group->semProtect);
    /* Done even if the destroy failed, so later locks get BIST_ERR_NOT_STARTED. */
    setState(group, GROUP_STATE_NONE, NULL);
    return status;
}

static u32 taken(GROUP* group, const char* owner, u32 waitStatus)
{
    if (waitStatus == BIST_OK) {
        setState(group, GROUP_STATE_HELD, owner);
        return BIST_OK;
    }
    /* Held by a holder this record does not know yet (a race with its Lock). */
    if (stateOf(group) != GROUP_STATE_HELD)
        setState(group, GROUP_STATE_HELD, "Unknown");
    /* Any failed wait ends here, whatever its own status was. */
    return BIST_ERR_BUSY;
}

u32 GROUP_Lock(GROUP* group, const char* owner)
{
    return GROUP_LockTimeout(group, owner, 0);
}

u32 GROUP_LockTimeout(GROUP* group, const char* owner, u32 timeoutMs)
{
    if (!group)
        return BIST_ERR_PARAMETER;
    if (stateOf(group) == GROUP_STATE_NONE)
        return BIST_ERR_NOT_STARTED;
    return taken(group, owner,
                 __OSAL_SEM_WaitTimeout(group->semProtect, "group->semProtect", __func__, timeoutMs));
}

u32 GROUP_Unlock(GROUP* group)
{
    if (!group)
        return BIST_ERR_PARAMETER;
    if (stateOf(group) == GROUP_STATE_HELD) {
        /* Cleared before the signal, because a waiter may take the lock at once and its owner must
           not be wiped. */
        setState(group, GROUP_STATE_FREE, NULL);
        __OSAL_SEM_Signal(group->semProtect, "group->semProtect", __func__);
    }
    return BIST_OK;
}

u32 GROUP_IsInit(const GROUP* group)
{
    return group && stateOf(group) != GROUP_STATE_NONE ? 1u : 0u;
}

u32 GROUP_IsLocked(GROUP* group)
{
    if (!GROUP_IsInit(group))
        return 0;
    /* Probes by really taking the lock for a moment, so the answer can be outdated on return. */
    if (GROUP_Lock(group, NULL) != BIST_OK)
        return 1;
    GROUP_Unlock(group);
    return 0;
}

/* Compares addresses, not characters: pass the same pointer that was given to GROUP_Lock. */
u32 GROUP_IsLockedBy(GROUP* group, const char* owner)
{
    return GROUP_IsLocked(group) && __atomic_load_n(&group->owner, __ATOMIC_ACQUIRE) == owner ? 1u : 0u;
}
