/*
 * Hands out heap-allocated POSIX semaphores and turns their results into the layer's status codes.
 * A record lives from OSAL_SEM_Create to OSAL_SEM_Destroy, and the calls in between share nothing
 * but its count. The untimed wait starts again when a signal handler interrupts it, while the
 * timed wait alternates a try with a bounded sleep until its time is spent.
 */
#include "library/osal_sem.h"

#include "library/bist_status.h"
#include "library/osal_time.h"

#include <errno.h>
#include <semaphore.h>
#include <stdlib.h>
#include <time.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define SEM_TAKEN_UNSEEN(sem) __tsan_acquire(sem)
#else
#define SEM_TAKEN_UNSEEN(sem) ((void)(sem))
#endif

struct OSAL_SEM {
    sem_t sem;
};

u32 OSAL_SEM_Create(OSAL_SEM** sem, u32 initial)
{
    /* Only the starting count is limited to 1: two signals in a row let two waits through. */
    if (!sem || initial > 1)
        return BIST_ERR_PARAMETER;
    OSAL_SEM* made = malloc(sizeof *made);
    if (!made)
        return BIST_ERR_OS;
    if (sem_init(&made->sem, 0, initial) != 0) {
        free(made);
        return BIST_ERR_OS;
    }
    *sem = made;
    return BIST_OK;
}

u32 OSAL_SEM_Destroy(OSAL_SEM** sem)
{
    if (!sem || !*sem)
        return BIST_OK;
    /* On failure the record and the caller's pointer stay as they were. */
    if (sem_destroy(&(*sem)->sem) != 0)
        return BIST_ERR_OS;
    free(*sem);
    *sem = NULL;
    return BIST_OK;
}

u32 __OSAL_SEM_Wait(OSAL_SEM* sem, const char* semName, const char* funcName)
{
    (void)semName;
    (void)funcName;
    if (!sem)
        return BIST_OK;
    while (sem_wait(&sem->sem) != 0) {
        if (errno != EINTR)
            return BIST_ERR_OS;
    }
    return BIST_OK;
}

/* One step of a timed wait: wakes at once when the semaphore is posted.
 * The thread sanitizer knows sem_post and the other waits but not
 * sem_clockwait: a semaphore taken here is told to it, so that what the
 * poster did before posting counts as done before what the waiter does. */
static int waitSlice(sem_t* sem, u32 ms)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    /* Whole seconds are carried over because tv_nsec must stay below 1000000000: 995000000 plus 10
       ms gives 1005000000, so tv_sec grows by 1 and 5000000 remains. */
    until.tv_nsec += (long)ms * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    const int result = sem_clockwait(sem, CLOCK_MONOTONIC, &until);
    if (result == 0)
        SEM_TAKEN_UNSEEN(sem);
    return result;
}

u32 __OSAL_SEM_WaitTimeout(OSAL_SEM* sem, const char* semName, const char* funcName, u32 timeoutMs)
{
    (void)semName;
    (void)funcName;
    if (!sem)
        return BIST_ERR_PARAMETER;
    const u32 start = OSAL_TIME_CurrentMs();
    for (;;) {
        /* Trying first lets a time-out of 0 still take a free semaphore. An interrupted slice also
           comes back here, and start stays fixed so that time already spent counts. */
        if (sem_trywait(&sem->sem) == 0)
            return BIST_OK;
        const u32 slice = OSAL_TIME_NextSlice(start, timeoutMs);
        if (slice == 0)
            return BIST_ERR_TIMEOUT;
        if (waitSlice(&sem->sem, slice) == 0)
            return BIST_OK;
    }
}

u32 __OSAL_SEM_Reset(OSAL_SEM* sem)
{
    if (!sem)
        return BIST_ERR_PARAMETER;
    /* Takes one count per pass, so a signal arriving meanwhile may be discarded too. */
    while (sem_trywait(&sem->sem) == 0)
        ;
    return BIST_OK;
}

u32 __OSAL_SEM_Signal(OSAL_SEM* sem, const char* semName, const char* funcName)
{
    (void)semName;
    (void)funcName;
    if (!sem)
        return BIST_ERR_PARAMETER;
    return sem_post(&sem->sem) == 0 ? BIST_OK : BIST_ERR_OS;
}

u32 OSAL_SEM_TryWait(OSAL_SEM* sem)
{
    if (!sem)
        return BIST_ERR_PARAMETER;
    while (sem_trywait(&sem->sem) != 0) {
        if (errno != EINTR)
            return BIST_ERR_BUSY;
    }
    return BIST_OK;
}
