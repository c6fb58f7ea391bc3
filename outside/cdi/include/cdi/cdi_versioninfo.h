#ifndef CDI_VERSIONINFO_H
#define CDI_VERSIONINFO_H

/* "/dev/vaz/versioninformation": text of "name:value" lines, read as a file
 * whose size lseek gives. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_VERSIONINFO CDI_NODE_ROOT "/versioninformation"

#endif
