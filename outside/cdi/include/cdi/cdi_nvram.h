#ifndef CDI_NVRAM_H
#define CDI_NVRAM_H

/* The NVRAM nodes: "/dev/vaz/nvram0" is a read-only window onto the whole
 * serial flash, read as a file (read and lseek; writes fail with ENODEV).
 * Units above 0 ("/dev/vaz/nvram1") exist as nodes and answer every call
 * with ENODEV. The boot sectors lock for good once protected. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_NVRAM CDI_NODE_ROOT "/nvram"

/* The boot sectors' lock and the chip's identity (unit 0). */
#ifndef NVRAM_BOOT_SECTORS_PROTECT
#define NVRAM_BOOT_SECTORS_PROTECT CDI_IO('K', 177, 0)
#define NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE CDI_IOR('K', 178, 4)   /* 1 locked, 0 unlocked */
#define NVRAM_GET_MFR_CHIP_INFO CDI_IOR('K', 179, 8)                   /* maker, device */
#endif

#endif
