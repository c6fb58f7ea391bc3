#ifndef BIST_USB_H
#define BIST_USB_H

/* The USB memory stick, mounted at "/tmp/mntbist" while the marker
 * "/tmp/bistglobal/usbMounted" exists. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USB_MOUNTED_MARKER "/tmp/bistglobal/usbMounted"

/* The first partition of the first disk that is no ATA drive, mounted as
 * vfat: 0 (also when mounted already), 272 when the partition list cannot
 * be read, 33792 when nothing could be mounted. */
u32 USB_Mount(void);
/* 0 without the marker; the marker stays when the unmount fails. */
u32 USB_Umount(void);

#ifdef __cplusplus
}
#endif

#endif
