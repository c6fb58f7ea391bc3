/*
 * Opens, reads, writes and removes named pipes that are found by a short name. OSAL_FIFO_Open
 * allocates the object that the other calls work on through its POSIX handle; OSAL_FIFO_Close and
 * OSAL_FIFO_Destroy free it, after which the caller's pointer must not be used again.
 */
#include "library/osal_fifo.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_owner.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define FLUSH_BLOCK 100u

static int pathOf(const char* name, char* path, size_t size)
{
    /* snprintf returns the length it wanted, so a cut path is noticed: with the 13 characters of
       the prefix, a name may have 241 in a 255-byte buffer. */
    return snprintf(path, size, OSAL_FIFO_PREFIX "%s", name) < (int)size;
}

u32 OSAL_FIFO_Exists(const char* name)
{
    char path[255];
    if (!name)
        return BIST_ERR_PARAMETER;
    return pathOf(name, path, sizeof path) ? OSAL_FILE_Exists(path) : BIST_ERR_FILE_NOT_FOUND;
}

u32 OSAL_FIFO_Open(const char* name, OSAL_FIFO** fifo, u8 create)
{
    if (!name || !fifo)
        return BIST_ERR_PARAMETER;
    OSAL_FIFO* made = OSAL_MEM_Alloc(sizeof *made);
    if (!made)
        return BIST_ERR_OS;
    memset(made, 0, sizeof *made);
    char boxPath[OSAL_BOX_PATH_MAX];
    if (snprintf(made->name, sizeof made->name, "%s", name) >= (int)sizeof made->name ||
        !pathOf(name, made->path, sizeof made->path) || OSAL_BOX_Path(made->path, boxPath, sizeof boxPath) != 0) {
        OSAL_MEM_Free(&made);
        return BIST_ERR_PARAMETER;
    }
    u32 status = BIST_OK;
    struct stat info;
    if (lstat(boxPath, &info) != 0) {
        /* EEXIST means that another process made the pipe since the lstat; the checks after the
           open decide whether it is usable. */
        if (!create)
            status = BIST_ERR_FILE_NOT_FOUND;
        else if (mkfifo(boxPath, 0600) != 0 && errno != EEXIST)
            status = BIST_ERR_OS;
    } else if (!S_ISFIFO(info.st_mode)) {
        DEBUG_PRINT("bist_fifo: %s is not a pipe, not used\n", made->path);
        status = BIST_ERR_OS;
    }
    made->handle.descriptor = -1;
    /* Holding both ends also means that the peer's closing gives no end of file to a read. */
    made->handle.openFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW;
    /* Points into the object itself, so an OSAL_FIFO must not be copied by value. */
    made->handle.name = made->path;
    if (status == BIST_OK)
        status = POSIX_open_impl(&made->handle, 1);
    /* Asked again of the open descriptor, because the path may have changed since the lstat. */
    if (status == BIST_OK && (fstat(made->handle.descriptor, &info) != 0 || !S_ISFIFO(info.st_mode) ||
                              !osalTrustedOwner(&info))) {
        DEBUG_PRINT("bist_fifo: %s is not a pipe of ours\n", made->path);
        POSIX_close(&made->handle);
        status = BIST_ERR_OS;
    }
    if (status != BIST_OK) {
        OSAL_MEM_Free(&made);
        return status;
    }
    *fifo = made;
    return BIST_OK;
}

u32 OSAL_FIFO_Close(OSAL_FIFO* fifo)
{
    if (!fifo)
        return BIST_ERR_PARAMETER;
    POSIX_close(&fifo->handle);
    OSAL_MEM_Free(&fifo);
    return BIST_OK;
}

u32 OSAL_FIFO_Destroy(OSAL_FIFO* fifo)
{
    if (!fifo)
        return BIST_ERR_PARAMETER;
    POSIX_close(&fifo->handle);
    OSAL_FILE_Delete(fifo->path);
    OSAL_MEM_Free(&fifo);
    return BIST_OK;
}

u32 OSAL_FIFO_Read(OSAL_FIFO* fifo, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    if (!fifo || !buffer || length == 0 || !count)
        return BIST_ERR_PARAMETER;
    u32 status = POSIX_readTimeout(&fifo->handle, buffer, length, count, timeoutMs);
    if (status == BIST_OK && *count < length)
        status = BIST_ERR_TIMEOUT;
    /* Our own descriptor keeps a removed pipe alive, so only the path can tell that the peer took
       it away. */
    if (status != BIST_OK && OSAL_FILE_Exists(fifo->path) != BIST_OK)
        status = BIST_ERR_FILE_NOT_FOUND;
    return status;
}

u32 OSAL_FIFO_Write(OSAL_FIFO* fifo, const void* buffer, u32 length, u32* written)
{
    if (!fifo || !buffer || length == 0 || !written)
        return BIST_ERR_PARAMETER;
    const u32 status = POSIX_write(&fifo->handle, buffer, length, written);
    if (status != BIST_OK)
        return status;
    return *written == length ? BIST_OK : BIST_ERR_BAD_PACKET;
}

u32 OSAL_FIFO_Flush(OSAL_FIFO* fifo)
{
    if (!fifo)
        return BIST_ERR_PARAMETER;
    u8 block[FLUSH_BLOCK + 1];
    u32 count = 0;
    /* A short block means the pipe is empty: 250 waiting bytes are read as 100, 100 and 50. */
    while (POSIX_readTimeout(&fifo->handle, block, FLUSH_BLOCK, &count, 0) == BIST_OK && count == FLUSH_BLOCK)
        ;
    return BIST_OK;
}
