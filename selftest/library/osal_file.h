#ifndef BIST_OSAL_FILE_H
#define BIST_OSAL_FILE_H

/* Whole-file access, "key:value" lookups and the search for test files.
 * Paths are the box's (osal_box.h maps them where they are opened). */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A file loaded whole: length bytes and a terminating 0 after them. */
typedef struct OSAL_FILE_Record {
    u32 reserved;
    u32 length;
    u8* data;
} OSAL_FILE_Record;

#define OSAL_FILE_PATH_MAX 255u
/* /proc and /sys files report no size: they are read with one read of this. */
#define OSAL_FILE_PROC_READ 5120u

u32 OSAL_FILE_Exists(const char* path);                 /* 0, or 9 */
u32 OSAL_FILE_Delete(const char* path);                 /* 0 unless null */
u32 OSAL_FILE_Touch(const char* path);                  /* created 0644 */
const char* OSAL_FILE_Basename(const char* path);       /* after the last '/' */
u32 OSAL_FILE_Length(const char* path, u32* length);    /* length may be null */
u32 OSAL_FILE_Read(const char* path, void* buffer, u32 offset, u32 length);
/* Loads the file; a last line feed becomes 0 (the length stays). */
u32 OSAL_FILE_Open(const char* path, OSAL_FILE_Record* record);
u32 OSAL_FILE_Close(OSAL_FILE_Record* record);
/* Writes in place, never truncating: offset -1 appends, any other offset is
 * from the start. A missing file is created 0644. */
u32 OSAL_FILE_Write(const char* path, const void* buffer, s32 offset, u32 length);
/* The whole file anew: written beside it and renamed over it, so a reader
 * sees the old file or the new one, never a part. */
u32 OSAL_FILE_Replace(const char* path, const void* buffer, u32 length);
/* Copies source to destination, or into it when it is a folder. */
u32 OSAL_FILE_Copy(const char* source, const char* destination, u32 ignored);
u32 OSAL_FILE_Compare(const char* first, const char* second);   /* 0 equal, 5 not */
/* The name itself, else its last component in the search folders (the RAM
 * disk, the USB stick, /mnt, /var, /tmp, /opt/manufacturer/bin,
 * /opt/bist/asset): found (256 bytes) holds the first that exists, or the
 * last tried with 9. */
u32 OSAL_FILE_Find(const char* name, char* found);

/* The rest of the line after the first "key:" of the file: 257 when the
 * key's first occurrence is not followed by ':'. */
u32 OSAL_FILE_GetTagString(const char* path, const char* key, char* value, u32 size);
/* As a number: "0x" hexadecimal, else signed decimal; 6 when there is no
 * number or no key. */
u32 OSAL_FILE_GetTagInt(const char* path, const char* key, s32* value);
/* The same over a text in memory. */
u32 OSAL_FILE_ScanTagString(const char* data, u32 length, const char* key, char* value, u32 size);
u32 OSAL_FILE_ParseTagInt(const char* text, s32* value);

#ifdef __cplusplus
}
#endif

#endif
