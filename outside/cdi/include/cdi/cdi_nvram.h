#ifndef CDI_NVRAM_H
#define CDI_NVRAM_H

/* The NVRAM nodes: "/dev/vaz/nvram0" is a read-only window onto the whole
 * serial flash, read as a file (read and lseek; writes fail with ENODEV).
 * Units above 0 ("/dev/vaz/nvram1") exist as nodes and answer every call
 * with ENODEV. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_NVRAM CDI_NODE_ROOT "/nvram"

#endif
