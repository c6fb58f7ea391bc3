/*
 * Reads, writes, replaces, copies and finds files by the box's fixed paths, and picks "key:value"
 * tags out of them. mapped gives the path that is really opened, while the tests for /proc and
 * /tmp look at the path as the caller gave it. Comparing and tag lookup load a file with
 * OSAL_FILE_Open, whose record must go back through OSAL_FILE_Close. Writing in place passes
 * through openForWriting; OSAL_FILE_Replace, where OSAL_FILE_Copy also ends, renames a finished
 * temporary file over the target instead.
 */
#include "library/osal_file.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_mem.h"
#include "library/osal_owner.h"
#include "library/osal_syslog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* const kSearchFolders[] = {
    "/tmp/ramdiskbist", "/tmp/mntbist", "/mnt", "/var", "/tmp", "/opt/manufacturer/bin", "/opt/bist/asset",
};

/* out must hold OSAL_BOX_PATH_MAX bytes; a null path gives 0. */
static int mapped(const char* path, char* out)
{
    return path && OSAL_BOX_Path(path, out, OSAL_BOX_PATH_MAX) == 0;
}

static int isProc(const char* path)
{
    return strstr(path, "/proc") != NULL;
}

/* Files under /tmp live in memory; syncing them buys nothing. */
static void syncUnlessTmp(int fd, const char* path)
{
    if (!strstr(path, "/tmp"))
        fdatasync(fd);
}

/* Goes on after short reads and signals. At the end of the file, or on an error after some bytes,
   the smaller count is returned, so callers compare the result with the full length. writeFully
   works the same way. */
static ssize_t readFully(int fd, void* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, (u8*)buffer + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return done ? (ssize_t)done : got;
        done += (size_t)got;
    }
    return (ssize_t)done;
}

static ssize_t writeFully(int fd, const void* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t put = write(fd, (const u8*)buffer + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return done ? (ssize_t)done : put;
        done += (size_t)put;
    }
    return (ssize_t)done;
}

static void refused(const char* path, const char* why)
{
    DEBUG_PRINT("bist_file: %s: %s\n", path, why);
    OSAL_SYSLOG_Error("bist_file: %s: %s\n", path, why);
}

/* Opens a file to write into; an existing one must be a plain file of ours
 * (a link is never followed). -1 when not. */
static int openForWriting(const char* path, const char* boxPath, int flags)
{
    /* Without O_TRUNC, bytes that the caller does not overwrite stay. O_NOFOLLOW makes a link as
       the last part of the path fail with ELOOP. */
    const int fd = open(boxPath, flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP)
            refused(path, "is a link, not written through");
        return -1;
    }
    struct stat info;
    /* Asked of the open descriptor, so the answer holds for the file that will be written even if
       the path changes meanwhile. */
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !osalTrustedOwner(&info)) {
        refused(path, "is not a file of ours, not written");
        close(fd);
        return -1;
    }
    return fd;
}

u32 OSAL_FILE_Exists(const char* path)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path)
        return BIST_ERR_PARAMETER;
    return mapped(path, boxPath) && access(boxPath, F_OK) == 0 ? BIST_OK : BIST_ERR_FILE_NOT_FOUND;
}

/* The result of unlink is dropped: a file that was missing, or could not be removed, also gives
   BIST_OK. */
u32 OSAL_FILE_Delete(const char* path)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path)
        return BIST_ERR_PARAMETER;
    if (mapped(path, boxPath))
        unlink(boxPath);
    return BIST_OK;
}

u32 OSAL_FILE_Touch(const char* path)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path)
        return BIST_ERR_PARAMETER;
    if (!mapped(path, boxPath))
        return BIST_ERR_OS;
    const int fd = openForWriting(path, boxPath, 0);
    if (fd < 0)
        return BIST_ERR_OS;
    const int stamped = futimens(fd, NULL);
    close(fd);
    return stamped == 0 && access(boxPath, F_OK) == 0 ? BIST_OK : BIST_ERR_OS;
}

/* Returns a pointer into path, not a copy: "/mnt/a.bin" gives "a.bin". */
const char* OSAL_FILE_Basename(const char* path)
{
    if (!path)
        return NULL;
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Moves the descriptor's position, so a caller that reads afterwards must seek back first, as
   OSAL_FILE_Copy does. An empty file is an error here, which makes OSAL_FILE_Length and
   OSAL_FILE_Copy fail on one too. length may be null. */
static u32 lengthOf(int fd, const char* path, u32* length)
{
    syncUnlessTmp(fd, path);
    off_t size;
    if (isProc(path)) {
        /* Files in /proc commonly report a size of 0, so their bytes are counted by reading, up to
           OSAL_FILE_PROC_READ. */
        char scratch[OSAL_FILE_PROC_READ];
        size = read(fd, scratch, sizeof scratch);
    } else {
        size = lseek(fd, 0, SEEK_END);
    }
    if (size < 1)
        return BIST_ERR_OS;
    /* Larger sizes are capped, not wrapped: 4 GiB and 1 byte would otherwise be reported as 1. */
    if (length)
        *length = size > 0xFFFFFFFF ? 0xFFFFFFFFu : (u32)size;
    return BIST_OK;
}

u32 OSAL_FILE_Length(const char* path, u32* length)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path)
        return BIST_ERR_PARAMETER;
    const int fd = mapped(path, boxPath) ? open(boxPath, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return BIST_ERR_FILE_NOT_FOUND;
    const u32 status = lengthOf(fd, path, length);
    close(fd);
    return status;
}

/* Succeeds only with all length bytes; when the file ends inside the range the result is
   BIST_ERR_DRIVER, and buffer may already hold a part. */
u32 OSAL_FILE_Read(const char* path, void* buffer, u32 offset, u32 length)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path || !buffer)
        return BIST_ERR_PARAMETER;
    const int fd = mapped(path, boxPath) ? open(boxPath, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return BIST_ERR_FILE_NOT_FOUND;
    syncUnlessTmp(fd, path);
    u32 status = BIST_OK;
    if (offset && isProc(path)) {
        /* Such files cannot seek: read the leading bytes away. */
        char scratch[512];
        /* For offset 1300 the reads ask for 512, 512 and 276 bytes; left falls by what really
           came. */
        for (u32 left = offset; left > 0 && status == BIST_OK;) {
            const ssize_t got = read(fd, scratch, left < sizeof scratch ? left : sizeof scratch);
            if (got <= 0)
                status = BIST_ERR_OS;
            else
                left -= (u32)got;
        }
    } else if (offset && lseek(fd, (off_t)offset, SEEK_SET) != (off_t)offset) {
        status = BIST_ERR_OS;
    }
    if (status == BIST_OK && readFully(fd, buffer, length) != (ssize_t)length)
        status = BIST_ERR_DRIVER;
    close(fd);
    return status;
}

u32 OSAL_FILE_Open(const char* path, OSAL_FILE_Record* record)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path || !path[0] || !record)
        return BIST_ERR_PARAMETER;
    /* Emptied before the file is touched, so that a failed open leaves no stale pointer for
       OSAL_FILE_Close. */
    record->data = NULL;
    record->length = 0;
    if (strncmp(path, "/proc", 5) == 0 || strncmp(path, "/sys", 4) == 0) {
        const int fd = mapped(path, boxPath) ? open(boxPath, O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0)
            return BIST_ERR_FILE_NOT_FOUND;
        /* One byte more than is read: the text always ends. */
        record->data = __OSAL_MEM_AllocInit(OSAL_FILE_PROC_READ, __func__, __LINE__, 0);
        /* A single read: longer content is cut, and a failed or empty read still gives BIST_OK,
           with length 0. */
        const ssize_t got = read(fd, record->data, OSAL_FILE_PROC_READ);
        close(fd);
        record->length = got > 0 ? (u32)got : 0;
        return BIST_OK;
    }
    u32 length = 0;
    u32 status = OSAL_FILE_Length(path, &length);
    if (status != BIST_OK)
        return status;
    u8* data = OSAL_MEM_Alloc(length);
    if (!data)
        return BIST_ERR_OS;
    /* Clears length + 1 bytes and so counts on OSAL_MEM_Alloc giving at least one more than asked;
       that byte ends the data as text. */
    memset(data, 0, (size_t)length + 1);
    status = OSAL_FILE_Read(path, data, 0, length);
    if (status != BIST_OK) {
        OSAL_MEM_Free(&data);
        return status;
    }
    /* The length still counts the newline replaced here: "ab\n" gives the text "ab" and length 3. */
    if (length > 0 && data[length - 1] == '\n')
        data[length - 1] = 0;
    record->data = data;
    record->length = length;
    return BIST_OK;
}

u32 OSAL_FILE_Close(OSAL_FILE_Record* record)
{
    if (!record)
        return BIST_ERR_PARAMETER;
    OSAL_MEM_Free(&record->data);
    record->length = 0;
    return BIST_OK;
}

/* An offset of -1 appends, 0 or more writes over what is there, and other values fail. The file is
   never shortened: "ab" at 0 over "12345" leaves "ab345". */
u32 OSAL_FILE_Write(const char* path, const void* buffer, s32 offset, u32 length)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path || !path[0] || !buffer || length == 0)
        return BIST_ERR_PARAMETER;
    if (!mapped(path, boxPath))
        return BIST_ERR_FILE_NOT_FOUND;
    /* Appends go through O_APPEND: lines that threads append at the same
     * time each land whole, none over another. */
    const int fd = openForWriting(path, boxPath, offset == -1 ? O_APPEND : 0);
    if (fd < 0)
        return BIST_ERR_FILE_NOT_FOUND;
    u32 status = BIST_OK;
    if (offset != 0 && offset != -1 && lseek(fd, (off_t)offset, SEEK_SET) != (off_t)offset)
        status = BIST_ERR_OS;
    if (status == BIST_OK && writeFully(fd, buffer, length) != (ssize_t)length)
        status = BIST_ERR_DRIVER;
    close(fd);
    return status;
}

/* Whoever opens path finds either the old contents or all of the new ones. The temporary file lies
   in the same folder because rename cannot cross file systems. A link at path is replaced itself;
   the file it points to is left alone. */
u32 OSAL_FILE_Replace(const char* path, const void* buffer, u32 size)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path || !path[0] || (!buffer && size))
        return BIST_ERR_PARAMETER;
    const size_t length = mapped(path, boxPath) ? strlen(boxPath) : sizeof boxPath;
    /* The suffix needs 8 bytes with its zero, so boxPath may have 4088 characters. A path that was
       not mapped comes with length 4096 and is refused here too. */
    if (length + sizeof ".XXXXXX" > sizeof boxPath)
        return BIST_ERR_FILE_NOT_FOUND;
    struct stat info;
    if (lstat(boxPath, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        refused(path, "is not a file, not replaced");
        return BIST_ERR_FILE_NOT_FOUND;
    }
    char temporary[OSAL_BOX_PATH_MAX];
    memcpy(temporary, boxPath, length);
    memcpy(temporary + length, ".XXXXXX", sizeof ".XXXXXX");
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return BIST_ERR_FILE_NOT_FOUND;
    u32 status = BIST_OK;
    /* mkostemp makes the file 0600, hence the fchmod. The fsync has to come before the rename, or
       a power cut could leave the new name without its data. */
    if (fchmod(fd, 0644) != 0 || (size && writeFully(fd, buffer, size) != (ssize_t)size) || fsync(fd) != 0)
        status = BIST_ERR_DRIVER;
    if (close(fd) != 0 && status == BIST_OK)
        status = BIST_ERR_DRIVER;
    if (status == BIST_OK && rename(temporary, boxPath) != 0)
        status = BIST_ERR_OS;
    if (status != BIST_OK)
        unlink(temporary);
    return status;
}

u32 OSAL_FILE_Copy(const char* source, const char* destination, u32 ignored)
{
    (void)ignored;
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!source || !destination)
        return BIST_ERR_PARAMETER;
    const int in = mapped(source, boxPath) ? open(boxPath, O_RDONLY | O_CLOEXEC) : -1;
    if (in < 0)
        return BIST_ERR_FILE_NOT_FOUND;

    char target[OSAL_FILE_PATH_MAX + 1 + OSAL_FILE_PATH_MAX + 1];
    snprintf(target, OSAL_FILE_PATH_MAX + 1, "%s", destination);
    size_t end = strlen(target);
    /* Turns "/mnt/dir/." and "/mnt/dir/" into "/mnt/dir", because the name added below brings its
       own '/'. */
    if (end && target[end - 1] == '.')
        target[--end] = 0;
    if (end && target[end - 1] == '/')
        target[--end] = 0;
    char boxTarget[OSAL_BOX_PATH_MAX];
    struct stat info;
    if (mapped(target, boxTarget) && stat(boxTarget, &info) == 0 && S_ISDIR(info.st_mode)) {
        const char* name = source[0] ? strrchr(source + 1, '/') : NULL;
        if (!name) {
            close(in);
            return BIST_ERR_FILE_NOT_FOUND;
        }
        snprintf(target + end, sizeof target - end, "%s", name);
    }

    u32 status = BIST_OK;
    u32 length = 0;
    u8* data = NULL;
    if (lengthOf(in, source, &length) != BIST_OK || lseek(in, 0, SEEK_SET) != 0)
        status = BIST_ERR_OS;
    if (status == BIST_OK && !(data = OSAL_MEM_Alloc(length)))
        status = BIST_ERR_OS;
    if (status == BIST_OK && readFully(in, data, length) != (ssize_t)length)
        status = BIST_ERR_OS;
    close(in);
    if (status == BIST_OK) {
        status = OSAL_FILE_Replace(target, data, length);
        if (status == BIST_ERR_DRIVER)
            status = BIST_ERR_OS;
    }
    OSAL_MEM_Free(&data);
    return status;
}

u32 OSAL_FILE_Compare(const char* first, const char* second)
{
    /* Both records need a defined start: they are closed below even when the first open failed and
       the second never ran. */
    OSAL_FILE_Record a = {0, 0, NULL};
    OSAL_FILE_Record b = {0, 0, NULL};
    u32 status = OSAL_FILE_Open(first, &a);
    if (status == BIST_OK)
        status = OSAL_FILE_Open(second, &b);
    if (status == BIST_OK && (a.length != b.length || memcmp(a.data, b.data, a.length) != 0))
        status = BIST_ERR_DRIVER;
    OSAL_FILE_Close(&a);
    OSAL_FILE_Close(&b);
    return status;
}

/* found must hold OSAL_FILE_PATH_MAX + 1 bytes and is overwritten even on failure. The name is
   tried as given, then its last part in each search folder in order: "/x/a.bin" is next looked for
   as "/tmp/ramdiskbist/a.bin". */
u32 OSAL_FILE_Find(const char* name, char* found)
{
    if (!name || !found)
        return BIST_ERR_PARAMETER;
    snprintf(found, OSAL_FILE_PATH_MAX + 1, "%s", name);
    if (OSAL_FILE_Exists(name) == BIST_OK)
        return BIST_OK;
    const char* component = OSAL_FILE_Basename(name);
    for (size_t i = 0; i < sizeof kSearchFolders / sizeof kSearchFolders[0]; ++i) {
        snprintf(found, OSAL_FILE_PATH_MAX + 1, "%s/%s", kSearchFolders[i], component);
        if (OSAL_FILE_Exists(found) == BIST_OK)
            return BIST_OK;
    }
    return BIST_ERR_FILE_NOT_FOUND;
}

u32 OSAL_FILE_ScanTagString(const char* data, u32 length, const char* key, char* value, u32 size)
{
    if (!data || !key || !key[0] || !value || size == 0)
        return BIST_ERR_PARAMETER;
    value[0] = 0;
    const size_t keyLength = strlen(key);
    /* The search is bounded by length, so data needs no terminating zero. Just the first
       occurrence of key is examined, and ':' must follow it directly. */
    const char* at = memmem(data, length, key, keyLength);
    const char* end = data + length;
    if (!at || at + keyLength >= end || at[keyLength] != ':')
        return BIST_ERR_DRV_NOT_SUPPORTED;
    u32 copied = 0;
    /* For the key NAME, "NAME:box 1\n" gives "box 1"; blanks are kept, and a value is cut at size
       - 1 characters. */
    for (const char* c = at + keyLength + 1; c < end && *c != '\n' && *c != 0 && copied + 1 < size; ++c)
        value[copied++] = *c;
    value[copied] = 0;
    return BIST_OK;
}

u32 OSAL_FILE_ParseTagInt(const char* text, s32* value)
{
    if (!text || !value)
        return BIST_ERR_PARAMETER;
    char* end = NULL;
    errno = 0;
    if (strncmp(text, "0x", 2) == 0) {
        /* All 32 bits may be used, so "0xFFFFFFFF" gives -1. strtoul would accept a sign after the
           prefix, hence the look at text[2]. */
        const unsigned long number = strtoul(text + 2, &end, 16);
        if (end == text + 2 || errno == ERANGE || number > 0xFFFFFFFFul || text[2] == '-' || text[2] == '+')
            return BIST_ERR_NOT_SUPPORTED;
        *value = (s32)(u32)number;
        return BIST_OK;
    }
    const long number = strtol(text, &end, 10);
    /* At least one digit is needed, but text after the number is ignored: "12ab" gives 12. */
    if (end == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return BIST_ERR_NOT_SUPPORTED;
    *value = (s32)number;
    return BIST_OK;
}

u32 OSAL_FILE_GetTagString(const char* path, const char* key, char* value, u32 size)
{
    if (!path || !key || !value || size == 0)
        return BIST_ERR_PARAMETER;
    OSAL_FILE_Record file = {0, 0, NULL};
    const u32 status = OSAL_FILE_Open(path, &file);
    if (status != BIST_OK)
        return status;
    const u32 found = OSAL_FILE_ScanTagString((const char*)file.data, file.length, key, value, size);
    OSAL_FILE_Close(&file);
    return found;
}

/* Every failed lookup, a missing file included, becomes BIST_ERR_NOT_SUPPORTED, and *value then
   keeps what it held. */
u32 OSAL_FILE_GetTagInt(const char* path, const char* key, s32* value)
{
    if (!path || !key || !value)
        return BIST_ERR_PARAMETER;
    char text[81];
    if (OSAL_FILE_GetTagString(path, key, text, sizeof text) != BIST_OK)
        return BIST_ERR_NOT_SUPPORTED;
    return OSAL_FILE_ParseTagInt(text, value);
}
