#ifndef BIST_OSAL_TASK_H
#define BIST_OSAL_TASK_H

/* Tasks: detached threads running one function.
 *
 * A task ends when its function returns, or when it is destroyed: from its
 * own thread at once, from another thread at the task's next cancellation
 * point (a wait, a sleep, a poll, a read). A task is never cancelled in the
 * middle of other work, so it can never be left holding the allocator's or
 * another lock; loops that do not wait should test a stop flag of their
 * module instead.
 *
 * Argument modes: 0 none (the function gets null); 1 and 2 the caller's
 * pointer itself; 3 a copy of size bytes that lives as long as the task. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OSAL_TASK_Function)(void* argument);
typedef struct OSAL_TASK OSAL_TASK;

#define OSAL_TASK_ARG_NONE 0u
#define OSAL_TASK_ARG_POINTER 1u
#define OSAL_TASK_ARG_POINTER2 2u
#define OSAL_TASK_ARG_COPY 3u

/* Stores the record in *handle before the thread starts. 12 when no thread
 * could be made (EAGAIN is retried a few times first). */
u32 __OSAL_TASK_Create(OSAL_TASK** handle, const char* name, OSAL_TASK_Function function, u32 mode,
                       void* argument, u32 size);
/* A task without a handle that destroys itself when its function returns. */
u32 __OSAL_TASK_Run(const char* name, OSAL_TASK_Function function, u32 mode, void* argument, u32 size);
/* Clears *handle. From the task's own thread this does not return. */
u32 OSAL_TASK_Destroy(OSAL_TASK** handle);
/* Waits until *handle is null (the task destroyed itself through it) or the
 * time-out has passed. */
void __OSAL_TASK_WaitClose(OSAL_TASK** handle, const char* name, u32 timeoutMs);
u32 OSAL_TASK_Init(void);
u32 OSAL_TASK_Term(void);

#define OSAL_TASK_Create(handle, name, function, mode, argument, size) \
    __OSAL_TASK_Create((handle), (name), (function), (mode), (argument), (size))
#define OSAL_TASK_Run(name, function, mode, argument, size) \
    __OSAL_TASK_Run((name), (function), (mode), (argument), (size))
#define OSAL_TASK_WaitClose(handle, timeoutMs) __OSAL_TASK_WaitClose((handle), #handle, (timeoutMs))

#ifdef __cplusplus
}
#endif

#endif
