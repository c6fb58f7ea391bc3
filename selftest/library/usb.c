/*
 * Finds a USB stick by trying the partitions the kernel lists, and keeps it mounted until asked to
 * release it. Whether it is mounted is held in a marker file, not in memory, so the state outlives
 * the calling process. Mounting writes the marker last and unmounting deletes it last.
 */
#include "library/usb.h"

#include "library/bist_status.h"
#include "library/osal_box.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/posix.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#define HDIO_GET_IDENTITY_REQUEST 0x030Du

/* A USB stick answers the ATA identity request with EINVAL; a disk that is
 * an ATA drive answers it, and is not the stick. */
static int isStick(const char* device)
{
    POSIX_Handle handle = {-1, O_RDWR, device};
    if (POSIX_open_impl(&handle, 0) != BIST_OK)
        return 0;
    u8 identity[512];
    const u32 status = POSIX_ioctl_impl(&handle, HDIO_GET_IDENTITY_REQUEST, "HDIO_GET_IDENTITY", identity, 0);
    POSIX_close(&handle);
    /* An accepted request or a different error both rule the device out, as does a failed open
       above. */
    return status == BIST_ERR_DRV_INVALID;
}

u32 USB_Mount(void)
{
    if (OSAL_FILE_Exists(USB_MOUNTED_MARKER) == BIST_OK)
        return BIST_OK;
    /* With no marker, a mount left at this place is stale and would be mounted over; the result is
       ignored because usually nothing is there. */
    OSAL_PATH_Unmount(OSAL_PATH_USB_MOUNT);

    char partitions[OSAL_BOX_PATH_MAX];
    FILE* list = OSAL_BOX_Path("/proc/partitions", partitions, sizeof partitions) == 0
                     ? fopen(partitions, "re")
                     : NULL;
    if (!list)
        return BIST_ERR_DRV_OPEN;
    char line[101];
    u32 status = BIST_ERR_USB_NOT_FOUND;
    while (status != BIST_OK && fgets(line, sizeof line, list)) {
        const char* name = strstr(line, "sd");
        if (!name)
            continue;
        size_t length = 0;
        while (name[length] && !isspace((unsigned char)name[length]))
            ++length;
        /* The match on "sd" makes length at least 2, so the index is valid. "sda1" goes on, while
           "sda" and "sda2" are skipped. */
        if (name[length - 1] != '1')
            continue;
        char device[64];
        if (snprintf(device, sizeof device, "/dev/%.*s", (int)length, name) >= (int)sizeof device)
            continue;
        if (!isStick(device))
            continue;
        if (OSAL_PATH_Mount(device, OSAL_PATH_USB_MOUNT, "vfat") != BIST_OK)
            continue;
        /* Without its marker a mounted stick would be searched for, and
         * mounted over, on every call. */
        OSAL_PATH_Create("/tmp/bistglobal");
        /* Success is recorded only once the marker exists; otherwise the mount is undone and the
           loop tries the next line. */
        if (OSAL_FILE_Touch(USB_MOUNTED_MARKER) == BIST_OK)
            status = BIST_OK;
        else
            OSAL_PATH_Unmount(OSAL_PATH_USB_MOUNT);
    }
    fclose(list);
    return status;
}

u32 USB_Umount(void)
{
    if (OSAL_FILE_Exists(USB_MOUNTED_MARKER) != BIST_OK)
        return BIST_OK;
    const u32 status = OSAL_PATH_Unmount(OSAL_PATH_USB_MOUNT);
    if (status != BIST_OK)
        return status;
    OSAL_FILE_Delete(USB_MOUNTED_MARKER);
    return BIST_OK;
}
