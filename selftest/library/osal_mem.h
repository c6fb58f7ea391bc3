#ifndef BIST_OSAL_MEM_H
#define BIST_OSAL_MEM_H

/* Memory of the self test, in blocks rounded up to multiples of 32 bytes.
 * The name and line of the caller are for diagnostics only. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* size + 1 bytes rounded up, with a 0 at offset size, so that a block of n
 * bytes always holds an n-character text; null when out of memory. */
void* __OSAL_MEM_Alloc(u32 size, const char* name, u32 line);
/* As Alloc, the first size bytes set to fill; ends the process with code 1
 * when out of memory, never returns null. */
void* __OSAL_MEM_AllocInit(u32 size, const char* name, u32 line, u8 fill);
/* size rounded up (no terminator); null on failure, the block then kept. */
void* __OSAL_MEM_Realloc(void* block, u32 size, const char* name, u32 line);
/* Frees *block and clears it; null address or variable accepted. */
u32 __OSAL_MEM_Free(void** block, const char* name, u32 line);

#define OSAL_MEM_Alloc(size) __OSAL_MEM_Alloc((size), __func__, __LINE__)
#define OSAL_MEM_AllocInit(size, fill) __OSAL_MEM_AllocInit((size), __func__, __LINE__, (fill))
#define OSAL_MEM_Realloc(block, size) __OSAL_MEM_Realloc((block), (size), __func__, __LINE__)
#define OSAL_MEM_Free(blockAddress) __OSAL_MEM_Free((void**)(blockAddress), __func__, __LINE__)

u32 OSAL_MEM_Init(void);
u32 OSAL_MEM_Term(void);
u32 OSAL_MEM_PrintAllocations(void);
/* Drops the kernel's caches when the box allows it; always 0. */
u32 OSAL_MEM_DropCache(void);
/* Free memory in bytes ("MemFree:" of /proc/meminfo), after dropping the
 * caches; saturates at 4 GiB - 1. */
u32 OSAL_MEM_Available(u32* bytes);

#ifdef __cplusplus
}
#endif

#endif
