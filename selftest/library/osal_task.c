#include "library/osal_task.h"

#include "library/bist_status.h"
#include "library/osal_mem.h"
#include "library/osal_time.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#define CREATE_TRIES 11
#define CREATE_RETRY_MS 10

struct OSAL_TASK {
    u32 autoDestroy;
    const char* name;
    pthread_t thread;
    u32 mode;
    void* argument;
    u32 size;
    OSAL_TASK_Function function;
    /* Under gLock: who frees the record. Once the handle is dropped
     * (released) the thread frees it as it ends; once the thread has ended
     * the destroyer frees it. */
    int started;
    int released;
    int ended;
};

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static __thread OSAL_TASK* tCurrent;   /* the task this thread runs */

static void freeRecord(OSAL_TASK* task)
{
    if (task->mode == OSAL_TASK_ARG_COPY)
        OSAL_MEM_Free(&task->argument);
    free(task);
}

/* The thread's last act, however it ends: returning, destroying itself or
 * being cancelled. */
static void threadEnds(void* context)
{
    OSAL_TASK* task = context;
    pthread_mutex_lock(&gLock);
    task->ended = 1;
    const int mine = task->released || task->autoDestroy;
    pthread_mutex_unlock(&gLock);
    if (mine)
        freeRecord(task);
}

static void* taskEntry(void* context)
{
    OSAL_TASK* task = context;
    pthread_detach(pthread_self());
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, NULL);
    tCurrent = task;
    pthread_mutex_lock(&gLock);
    task->thread = pthread_self();
    task->started = 1;
    const int run = !task->released;   /* destroyed before it could start */
    pthread_mutex_unlock(&gLock);
    pthread_cleanup_push(threadEnds, task);
    if (run)
        task->function(task->mode == OSAL_TASK_ARG_NONE || task->mode > OSAL_TASK_ARG_COPY ? NULL
                                                                                          : task->argument);
    pthread_cleanup_pop(1);
    return NULL;
}

static OSAL_TASK* makeRecord(const char* name, OSAL_TASK_Function function, u32 mode, void* argument, u32 size,
                             u32 autoDestroy)
{
    OSAL_TASK* task = calloc(1, sizeof *task);
    if (!task)
        return NULL;
    task->autoDestroy = autoDestroy;
    task->name = name;
    task->mode = mode;
    task->size = size;
    task->function = function;
    if (mode == OSAL_TASK_ARG_COPY) {
        task->argument = autoDestroy ? __OSAL_MEM_AllocInit(size, name, __LINE__, 0) : OSAL_MEM_Alloc(size);
        if (!task->argument) {
            free(task);
            return NULL;
        }
        if (argument && size)
            memcpy(task->argument, argument, size);
    } else {
        task->argument = argument;
    }
    return task;
}

static u32 startThread(OSAL_TASK* task)
{
    for (int attempt = 1;; ++attempt) {
        pthread_t thread;
        const int result = pthread_create(&thread, NULL, taskEntry, task);
        if (result == 0)
            return BIST_OK;
        if (result != EAGAIN || attempt >= CREATE_TRIES)
            return BIST_ERR_OS;
        OSAL_TIME_SleepMs(CREATE_RETRY_MS);
    }
}

u32 __OSAL_TASK_Create(OSAL_TASK** handle, const char* name, OSAL_TASK_Function function, u32 mode,
                       void* argument, u32 size)
{
    if (!handle || !name || !function || mode > OSAL_TASK_ARG_COPY)
        return BIST_ERR_PARAMETER;
    OSAL_TASK* task = makeRecord(name, function, mode, argument, size, 0);
    if (!task) {
        __atomic_store_n(handle, NULL, __ATOMIC_RELEASE);
        return BIST_ERR_OS;
    }
    /* The task may read its own handle as soon as it runs. */
    __atomic_store_n(handle, task, __ATOMIC_RELEASE);
    if (startThread(task) != BIST_OK) {
        __atomic_store_n(handle, NULL, __ATOMIC_RELEASE);
        freeRecord(task);
        return BIST_ERR_OS;
    }
    return BIST_OK;
}

u32 __OSAL_TASK_Run(const char* name, OSAL_TASK_Function function, u32 mode, void* argument, u32 size)
{
    if (!name || !function)
        return BIST_ERR_PARAMETER;
    OSAL_TASK* task = makeRecord(name, function, mode, argument, size, 1);
    if (!task)
        return BIST_ERR_OS;
    if (startThread(task) != BIST_OK) {
        freeRecord(task);
        return BIST_ERR_OS;
    }
    return BIST_OK;
}

u32 OSAL_TASK_Destroy(OSAL_TASK** handle)
{
    if (!handle)
        return BIST_ERR_PARAMETER;
    OSAL_TASK* task = __atomic_exchange_n(handle, NULL, __ATOMIC_ACQ_REL);
    if (!task)
        return BIST_OK;

    pthread_mutex_lock(&gLock);
    if (task->ended) {
        pthread_mutex_unlock(&gLock);
        freeRecord(task);
        return BIST_OK;
    }
    task->released = 1;
    const int own = tCurrent == task;
    /* Cancelled at its next cancellation point; its record goes with it.
     * The lock keeps the thread from ending (and its id from going stale)
     * before the request is made. A thread that has not started yet sees
     * the release itself and ends at once. */
    const int cancelled = own || !task->started ? 0 : pthread_cancel(task->thread);
    pthread_mutex_unlock(&gLock);
    if (own)
        pthread_exit(NULL);
    return cancelled == 0 ? BIST_OK : BIST_ERR_OS;
}

void __OSAL_TASK_WaitClose(OSAL_TASK** handle, const char* name, u32 timeoutMs)
{
    (void)name;
    if (!handle)
        return;
    const u32 start = OSAL_TIME_CurrentMs();
    while (__atomic_load_n(handle, __ATOMIC_ACQUIRE) != NULL) {
        const u32 slice = OSAL_TIME_NextSlice(start, timeoutMs);
        if (slice == 0)
            return;
        OSAL_TIME_SleepMs(slice);
    }
}

u32 OSAL_TASK_Init(void)
{
    return BIST_OK;
}

u32 OSAL_TASK_Term(void)
{
    return BIST_OK;
}
