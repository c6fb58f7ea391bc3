/*
 * Makes, lists, mounts and unmounts folders, and takes resource names apart. The folder functions
 * first turn the given path into a box path with OSAL_BOX_Path and work on that. Both mount
 * functions prepare their mount point with OSAL_PATH_Create, the RAM disk one after clearing the
 * old tree with removeTree. OSAL_PATH_GetData fills a record instead, choosing by prefix between
 * parseHttp, parsePlace and a search with OSAL_FILE_Find.
 */
#include "library/osal_path.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_file.h"
#include "library/osal_owner.h"
#include "library/posix.h"

#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

/* A folder that is there already: a link to it is followed only when the
 * system or this program made it; the folder itself must be one too. */
static int trustedFolder(const char* boxPath)
{
    struct stat link;
    struct stat folder;
    /* lstat looks at a link itself and stat at its target; for a plain folder both see the same
       thing. A link that leads nowhere fails the stat and is refused. */
    if (lstat(boxPath, &link) != 0 || stat(boxPath, &folder) != 0)
        return 0;
    return S_ISDIR(folder.st_mode) && osalTrustedOwner(&link) && osalTrustedOwner(&folder);
}

/* Accepts an existing folder of a trusted owner at once, else makes the path from the top down:
   /tmp/a/b is tried as /tmp, /tmp/a and /tmp/a/b. */
u32 OSAL_PATH_Create(const char* path)
{
    if (!path)
        return BIST_ERR_PARAMETER;
    if (path[0] != '/')
        return BIST_ERR_PARAMETER;
    char boxPath[OSAL_BOX_PATH_MAX];
    char cut[OSAL_PATH_NAME_MAX + 1];
    snprintf(cut, sizeof cut, "%s", path);
    if (OSAL_BOX_Path(cut, boxPath, sizeof boxPath) != 0)
        return BIST_ERR_PARAMETER;
    struct stat info;
    /* lstat shows a link in the last place as a link, so it is refused here even where
       trustedFolder would follow it. */
    if (lstat(boxPath, &info) == 0) {
        if (trustedFolder(boxPath) && !S_ISLNK(info.st_mode))
            return BIST_OK;
        DEBUG_PRINT("bist_path: %s is not a folder of ours\n", path);
        return BIST_ERR_OS;
    }
    /* The folders that hold the box root are the machine's, not the box's. */
    const size_t mappedLength = strlen(boxPath);
    /* Length of the part in front of the box's own path. If /tmp/a (6) maps to /box/tmp/a (10),
       this is 4: the prefix /box, 4 long, lies outside and /box/tmp, 8 long, inside. With no
       mapping it is 0 and each component counts as inside. */
    const size_t boxStart = mappedLength > strlen(cut) ? mappedLength - strlen(cut) : 0;
    for (char* next = strchr(boxPath + 1, '/');; next = strchr(next + 1, '/')) {
        if (next)
            *next = 0;
        const int inBox = (size_t)(next ? next - boxPath : (ptrdiff_t)mappedLength) > boxStart;
        /* Making first and looking only on EEXIST leaves no gap between a check and the creation.
           Inside the box an existing component must pass the owner check; above it a folder of
           whatever owner will do. */
        if (mkdir(boxPath, 0755) != 0 &&
            (errno != EEXIST || (inBox ? !trustedFolder(boxPath) : stat(boxPath, &info) != 0 || !S_ISDIR(info.st_mode)))) {
            DEBUG_PRINT("bist_path: cannot make %s: %s\n", boxPath, errno == EEXIST ? "not a folder of ours" : strerror(errno));
            return BIST_ERR_OS;
        }
        if (!next)
            break;
        *next = '/';
    }
    /* The last component, made or raced in, must not be a link. */
    return lstat(boxPath, &info) == 0 && S_ISDIR(info.st_mode) ? BIST_OK : BIST_ERR_OS;
}

u32 OSAL_PATH_GetFileList(const char* directory, OSAL_PATH_FileList* list, const char* filter)
{
    if (!directory || !list)
        return BIST_ERR_PARAMETER;
    memset(list, 0, sizeof *list);
    char boxPath[OSAL_BOX_PATH_MAX];
    DIR* folder = OSAL_BOX_Path(directory, boxPath, sizeof boxPath) == 0 ? opendir(boxPath) : NULL;
    if (!folder)
        return BIST_ERR_FILE_NOT_FOUND;
    struct dirent* entry;
    /* The count is tested before readdir, so a full list stops the reading and further entries are
       left out. Names come in the folder's own order, unsorted. */
    while (list->count < OSAL_PATH_LIST_MAX && (entry = readdir(folder)) != NULL) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        if (filter && !strstr(entry->d_name, filter))
            continue;
        /* Longer names are cut to the slot, which always ends them. */
        const size_t length = strnlen(entry->d_name, OSAL_PATH_NAME_MAX - 1);
        memcpy(list->names[list->count], entry->d_name, length);
        list->names[list->count++][length] = 0;
    }
    closedir(folder);
    /* An empty folder and a filter that matches nothing give the same status as a folder that
       cannot be opened. */
    return list->count ? BIST_OK : BIST_ERR_FILE_NOT_FOUND;
}

/* Called back by nftw. With FTW_DEPTH a folder arrives as FTW_DP after its contents, when rmdir
   can succeed. The answer 0 keeps the walk going past an entry that could not be deleted. */
static int removeEntry(const char* path, const struct stat* info, int type, struct FTW* where)
{
    (void)info;
    (void)where;
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

/* Deletes a tree without following links or leaving its file system, so a
 * link or a mount inside never takes anything outside with it. */
static void removeTree(const char* boxPath, int keepTop)
{
    if (!keepTop) {
        nftw(boxPath, removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
        return;
    }
    /* nftw would report the top folder too, so to keep it the children are walked one by one. A
       child whose joined path does not fit the buffer is left alone. */
    DIR* folder = opendir(boxPath);
    if (!folder)
        return;
    struct dirent* entry;
    char child[OSAL_BOX_PATH_MAX];
    while ((entry = readdir(folder)) != NULL) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        if (snprintf(child, sizeof child, "%s/%s", boxPath, entry->d_name) < (int)sizeof child)
            nftw(child, removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    }
    closedir(folder);
}

u32 OSAL_PATH_MountRamdisk(const char* path, u32 sizeBytes)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (!path || path[0] != '/' || OSAL_BOX_Path(path, boxPath, sizeof boxPath) != 0)
        return BIST_ERR_PARAMETER;
    struct stat info;
    if (lstat(boxPath, &info) == 0) {
        if (!S_ISDIR(info.st_mode) || !osalTrustedOwner(&info)) {
            DEBUG_PRINT("bist_path: %s is not a folder of ours\n", path);
            return BIST_ERR_OS;
        }
        /* The order matters: a mount point cannot be removed while mounted, so the old RAM disk is
           emptied with its top kept, then unmounted, and the folder that comes to light beneath is
           removed with its contents. With nothing mounted, umount2 fails, which is ignored, and
           the folder still goes. */
        removeTree(boxPath, 1);
        umount2(boxPath, 0);
        removeTree(boxPath, 0);
    }
    u32 status = OSAL_PATH_Create(path);
    if (status != BIST_OK)
        return status;
    char options[32];
    /* The shift gives whole mebibytes and the 1 covers the remainder, so the disk is larger than
       asked: 1 byte gives 1M, exactly 10 MiB gives 11M. */
    snprintf(options, sizeof options, "size=%uM", (sizeBytes >> 20) + 1);
    if (mount("tmpfs", boxPath, "tmpfs", MS_NOATIME, options) != 0) {
        DEBUG_PRINT("bist_path: mount of the RAM disk %s: %s\n", path, strerror(errno));
        /* Takes the new folder away again, so that it cannot pass for a mounted RAM disk. */
        removeTree(boxPath, 0);
        return BIST_ERR_MOUNT;
    }
    return BIST_OK;
}

u32 OSAL_PATH_Mount(const char* device, const char* directory, const char* fileSystemType)
{
    if (!device || !directory)
        return BIST_ERR_PARAMETER;
    char boxDirectory[OSAL_BOX_PATH_MAX];
    char boxDevice[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(directory, boxDirectory, sizeof boxDirectory) != 0 ||
        OSAL_BOX_Path(device, boxDevice, sizeof boxDevice) != 0)
        return BIST_ERR_PARAMETER;
    OSAL_PATH_Create(directory);
    int result;
    /* The partition test goes by the name as given, while the mount itself uses the mapped path. */
    if (POSIX_IsPartition(device))
        result = POSIX_GetPartitionOps()->mount(boxDevice, boxDirectory, fileSystemType);
    else
        result = mount(boxDevice, boxDirectory, fileSystemType, 0, NULL);
    if (result != 0) {
        DEBUG_PRINT("bist_path: mount(%s, %s, %s): %s\n", device, directory, fileSystemType ? fileSystemType : "",
                    strerror(errno));
        return BIST_ERR_MOUNT;
    }
    return BIST_OK;
}

u32 OSAL_PATH_Unmount(const char* directory)
{
    if (!directory)
        return BIST_ERR_PARAMETER;
    char boxPath[OSAL_BOX_PATH_MAX];
    /* A folder that does not exist counts as unmounted. One that exists with nothing mounted on it
       reaches umount2 and gives BIST_ERR_UMOUNT. */
    if (OSAL_BOX_Path(directory, boxPath, sizeof boxPath) != 0 || access(boxPath, F_OK) != 0)
        return BIST_OK;
    sync();
    return umount2(boxPath, 0) == 0 ? BIST_OK : BIST_ERR_UMOUNT;
}

/* --- resource names */

static int copyText(char* field, size_t size, const char* text, size_t length)
{
    /* One byte is needed for the 0, so a field of 8 takes 7 characters. Longer text is refused
       rather than cut, and the field stays as it was. */
    if (length >= size)
        return 0;
    memcpy(field, text, length);
    field[length] = 0;
    return 1;
}

/* A ".." component would take the name out of the place its prefix names. */
static int climbsOut(const char* path)
{
    /* Catches "../a", "a/../b" and "a/..", but lets "a..b" and "..." through, as their dots do not
       fill a component. Moving on by one character also tests overlapping dots. */
    for (const char* at = strstr(path, ".."); at; at = strstr(at + 1, "..")) {
        const int starts = at == path || at[-1] == '/';
        const int ends = at[2] == 0 || at[2] == '/';
        if (starts && ends)
            return 1;
    }
    return 0;
}

/* Takes the text after the prefix: "host:8080/a/b.bin" gives the host, port 8080, source path
   "/a/b.bin" and file name "b.bin". Without a port the caller's default of 80 stays. Text without
   a colon that has no usable host before a slash goes whole into sourcePath, leaving httpHost
   empty. */
static u32 parseHttp(const char* rest, OSAL_PATH_Data* record)
{
    record->kind = OSAL_PATH_KIND_HTTP;
    const char* slash = strchr(rest, '/');
    const char* colon = strchr(rest, ':');
    if (colon && slash && colon > slash)
        colon = NULL;   /* a ':' in the path is no port */
    if (colon) {
        const size_t hostLength = (size_t)(colon - rest);
        /* A port is accepted only with a host before it and a path after it, so "host:80" alone is
           refused. */
        if (hostLength < 1 || hostLength > OSAL_PATH_HOST_MAX || !slash || slash == rest)
            return BIST_ERR_PARAMETER;
        copyText(record->httpHost, sizeof record->httpHost, rest, hostLength);
        unsigned long port = 0;
        const char* digit = colon + 1;
        /* The loop ends once the value passes 65535, so a long run of digits cannot overflow:
           99999999 stops at 99999 and is refused below. */
        for (; digit < slash && *digit >= '0' && *digit <= '9' && port <= 65535; ++digit)
            port = port * 10 + (unsigned long)(*digit - '0');
        if (digit == colon + 1 || digit != slash || port == 0 || port > 65535)
            return BIST_ERR_PARAMETER;
        record->httpPort = (u32)port;
        if (!copyText(record->sourcePath, sizeof record->sourcePath, slash, strlen(slash)))
            return BIST_ERR_PARAMETER;
    } else if (slash && slash > rest && (size_t)(slash - rest) <= OSAL_PATH_HOST_MAX) {
        copyText(record->httpHost, sizeof record->httpHost, rest, (size_t)(slash - rest));
        if (!copyText(record->sourcePath, sizeof record->sourcePath, slash, strlen(slash)))
            return BIST_ERR_PARAMETER;
    } else if (!copyText(record->sourcePath, sizeof record->sourcePath, rest, strlen(rest))) {
        return BIST_ERR_PARAMETER;
    }
    const char* file = OSAL_FILE_Basename(record->sourcePath);
    copyText(record->fileName, sizeof record->fileName, file, strlen(file));
    return BIST_OK;
}

/* Shared by the prefixes that stand for a folder: with the folder /var, "a/b.bin" gives source
   path "a/b.bin", file name "b.bin" and local path "/var/a/b.bin". */
static u32 parsePlace(const char* rest, u32 kind, const char* folder, OSAL_PATH_Data* record)
{
    record->kind = kind;
    if (climbsOut(rest) || !copyText(record->sourcePath, sizeof record->sourcePath, rest, strlen(rest)))
        return BIST_ERR_PARAMETER;
    const char* file = OSAL_FILE_Basename(rest);
    copyText(record->fileName, sizeof record->fileName, file, strlen(file));
    const int length = snprintf(record->localPath, sizeof record->localPath, "%s/%s", folder, rest);
    /* snprintf returns the length it wanted to write, so a path that was cut shows up here. */
    return length < (int)sizeof record->localPath ? BIST_OK : BIST_ERR_PARAMETER;
}

/* Prefixes match in either letter case. The record is cleared before parsing, so fields that a
   kind does not use are empty; after an error it may be partly filled. */
u32 OSAL_PATH_GetData(const char* name, OSAL_PATH_Data* record)
{
    if (!name || !record || !name[0])
        return BIST_ERR_PARAMETER;
    memset(record, 0, sizeof *record);
    record->httpPort = 80;
    if (!strncasecmp(name, "http://", 7))
        return parseHttp(name + 7, record);
    if (!strncasecmp(name, "usb://", 6))
        return parsePlace(name + 6, OSAL_PATH_KIND_USB, OSAL_PATH_USB_MOUNT, record);
    if (!strncasecmp(name, "fs://", 5))
        return parsePlace(name + 5, OSAL_PATH_KIND_FLASH, "/var", record);
    if (!strncasecmp(name, "mem://", 6))
        return parsePlace(name + 6, OSAL_PATH_KIND_RAMDISK, OSAL_PATH_RAMDISK, record);

    record->kind = OSAL_PATH_KIND_LOCAL;
    const char* file = OSAL_FILE_Basename(name);
    if (!copyText(record->fileName, sizeof record->fileName, file, strlen(file)))
        return BIST_ERR_PARAMETER;
    /* OSAL_FILE_Find needs 256 bytes, which is OSAL_FILE_PATH_MAX and the terminator. */
    char found[OSAL_FILE_PATH_MAX + 1];
    const u32 status = OSAL_FILE_Find(name, found);
    if (status == BIST_ERR_FILE_NOT_FOUND) {
        /* The record is completed even so, with the name as given in both paths, and the caller
           still gets the not-found status. */
        if (!copyText(record->localPath, sizeof record->localPath, name, strlen(name)))
            return BIST_ERR_PARAMETER;
        memcpy(record->sourcePath, record->localPath, sizeof record->sourcePath);
        return status;
    }
    if (status != BIST_OK)
        return status;
    if (!copyText(record->localPath, sizeof record->localPath, found, strlen(found)))
        return BIST_ERR_PARAMETER;
    /* Copies the whole array, which relies on localPath being at least as large as sourcePath. */
    memcpy(record->sourcePath, record->localPath, sizeof record->sourcePath);
    /* The slash is part of the comparison, so a folder whose name merely begins like the RAM
       disk's does not match. */
    if (!strncmp(found, OSAL_PATH_RAMDISK "/", strlen(OSAL_PATH_RAMDISK) + 1))
        record->kind = OSAL_PATH_KIND_RAMDISK;
    return BIST_OK;
}
