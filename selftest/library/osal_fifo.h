#ifndef BIST_OSAL_FIFO_H
#define BIST_OSAL_FIFO_H

/* The named pipes of the packet protocol, "/tmp/bistfifo" and a name. Both
 * sides open a pipe read-write and non-blocking, so neither waits for the
 * other to open it. Pipes are made 0600; an existing path that is not a
 * pipe of ours is refused. */

#include "library/bist_types.h"
#include "library/posix.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSAL_FIFO_PREFIX "/tmp/bistfifo"

typedef struct OSAL_FIFO {
    char name[255];
    char path[255];
    POSIX_Handle handle;   /* name points at path */
} OSAL_FIFO;

u32 OSAL_FIFO_Exists(const char* name);   /* 0, or 9 */
/* 9 when missing and create is 0. */
u32 OSAL_FIFO_Open(const char* name, OSAL_FIFO** fifo, u8 create);
u32 OSAL_FIFO_Close(OSAL_FIFO* fifo);
/* Closes and removes the pipe. */
u32 OSAL_FIFO_Destroy(OSAL_FIFO* fifo);
/* Exactly length bytes within the time-out (the buffer holds length + 1):
 * 4 with what came when fewer did; 9 when the peer has removed the pipe. */
u32 OSAL_FIFO_Read(OSAL_FIFO* fifo, void* buffer, u32 length, u32* count, u32 timeoutMs);
/* 3 for a short write. */
u32 OSAL_FIFO_Write(OSAL_FIFO* fifo, const void* buffer, u32 length, u32* written);
u32 OSAL_FIFO_Flush(OSAL_FIFO* fifo);

#ifdef __cplusplus
}
#endif

#endif
