#ifndef BIST_OSAL_PATH_H
#define BIST_OSAL_PATH_H

/* Folders, folder listings, the RAM disk, mounts and the resource names
 * through which clients name files: "http://host[:port]/path",
 * "usb://path" (on the USB stick), "fs://path" (in the flash file system
 * under /var), "mem://path" (on the RAM disk) or a plain file name. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSAL_PATH_RAMDISK "/tmp/ramdiskbist"
#define OSAL_PATH_USB_MOUNT "/tmp/mntbist"

#define OSAL_PATH_LIST_MAX 255u
#define OSAL_PATH_NAME_MAX 255u

typedef struct OSAL_PATH_FileList {
    u8 count;
    char names[OSAL_PATH_LIST_MAX][OSAL_PATH_NAME_MAX];
} OSAL_PATH_FileList;

#define OSAL_PATH_KIND_LOCAL 0u
#define OSAL_PATH_KIND_USB 1u
#define OSAL_PATH_KIND_HTTP 2u
#define OSAL_PATH_KIND_FLASH 3u
#define OSAL_PATH_KIND_RAMDISK 4u

#define OSAL_PATH_HOST_MAX 16u

typedef struct OSAL_PATH_Data {
    char localPath[255];    /* where the resource is or will be on the box */
    char sourcePath[255];   /* the path part of the name */
    char fileName[255];     /* its last component */
    u32 kind;
    char httpHost[256];     /* at most 16 characters */
    u32 httpPort;           /* 80 unless the name gives one */
} OSAL_PATH_Data;

/* Every missing folder along an absolute path, 0755. An existing one must be
 * a folder of ours or of the system's (12 when not). */
u32 OSAL_PATH_Create(const char* path);
/* Entry names containing filter (every name for null), in folder order: 9
 * when none. */
u32 OSAL_PATH_GetFileList(const char* directory, OSAL_PATH_FileList* list, const char* filter);
/* A fresh RAM disk of at least sizeBytes at path: an old one there is
 * emptied and unmounted first. A failed mount removes the folder again. */
u32 OSAL_PATH_MountRamdisk(const char* path, u32 sizeBytes);
u32 OSAL_PATH_Mount(const char* device, const char* directory, const char* fileSystemType);   /* 16 */
u32 OSAL_PATH_Unmount(const char* directory);                                               /* 17 */
/* Parses a resource name; 9 for a plain name that was not found (local and
 * source path are then the name itself). */
u32 OSAL_PATH_GetData(const char* name, OSAL_PATH_Data* record);

#ifdef __cplusplus
}
#endif

#endif
