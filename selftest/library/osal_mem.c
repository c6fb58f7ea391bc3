/*
 * Wraps the C allocator in blocks of rounded size and measures the kernel's free memory.
 * __OSAL_MEM_AllocInit builds on __OSAL_MEM_Alloc, and blocks from both can go to Realloc and
 * Free. OSAL_MEM_Available drops the caches before it reads its figure.
 */
#include "library/osal_mem.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_file.h"
#include "library/osal_syslog.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Adding 31 and clearing the low five bits rounds up: 1 gives 32, 32 stays 32, 33 gives 64. */
static size_t rounded(size_t size)
{
    const size_t block = (size + 31u) & ~(size_t)31u;
    return block ? block : 32u;
}

void* __OSAL_MEM_Alloc(u32 size, const char* name, u32 line)
{
    (void)name;
    (void)line;
    /* The terminator counts before rounding: size 31 takes 32 bytes, size 32 takes 64. */
    u8* block = malloc(rounded((size_t)size + 1u));
    if (block)
        block[size] = 0;
    return block;
}

void* __OSAL_MEM_AllocInit(u32 size, const char* name, u32 line, u8 fill)
{
    u8* block = __OSAL_MEM_Alloc(size, name, line);
    if (!block) {
        DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1, "bist_mem: Run out of memory\n");
        OSAL_SYSLOG_Error("bist_mem: Run out of memory\n");
        exit(1);
    }
    /* Stops before the terminator, which stays 0 whatever the fill. */
    memset(block, fill, size);
    return block;
}

void* __OSAL_MEM_Realloc(void* block, u32 size, const char* name, u32 line)
{
    (void)name;
    (void)line;
    /* Never 0 bytes: realloc would free the block and answer null, which
     * the caller takes for a failure that kept it. */
    return realloc(block, rounded(size));
}

u32 __OSAL_MEM_Free(void** block, const char* name, u32 line)
{
    (void)name;
    (void)line;
    if (block && *block) {
        free(*block);
        *block = NULL;
    }
    return BIST_OK;
}

u32 OSAL_MEM_Init(void)
{
    return BIST_OK;
}

u32 OSAL_MEM_Term(void)
{
    return BIST_OK;
}

u32 OSAL_MEM_PrintAllocations(void)
{
    return BIST_OK;
}

u32 OSAL_MEM_DropCache(void)
{
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path("/proc/sys/vm/drop_caches", path, sizeof path) != 0)
        return BIST_OK;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return BIST_OK;
    /* The kernel drops only clean pages, so modified ones are written out first. */
    sync();
    if (write(fd, "3", 1) != 1)
        DEBUG_PRINT("bist_mem: dropping the caches failed\n");
    close(fd);
    return BIST_OK;
}

u32 OSAL_MEM_Available(u32* bytes)
{
    if (!bytes)
        return BIST_ERR_PARAMETER;
    /* Cached pages do not count as MemFree until they are dropped. */
    OSAL_MEM_DropCache();
    OSAL_FILE_Record info = {0, 0, NULL};
    const u32 status = OSAL_FILE_Open("/proc/meminfo", &info);
    if (status != BIST_OK)
        return status;
    const char* line = strstr((const char*)info.data, "MemFree:");
    unsigned long long kilobytes = 0;
    const int read = line ? sscanf(line, "MemFree: %llu kB", &kilobytes) : 0;
    OSAL_FILE_Close(&info);
    if (read != 1)
        return BIST_ERR_OS;
    /* 4194303 kB still fits a u32; 4194304 kB is exactly 4 GiB, one too many, and becomes
       0xFFFFFFFF. */
    const unsigned long long total = kilobytes * 1024ull;
    *bytes = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)total;
    return BIST_OK;
}
