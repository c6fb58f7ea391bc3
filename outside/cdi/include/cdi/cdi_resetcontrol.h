#ifndef CDI_RESETCONTROL_H
#define CDI_RESETCONTROL_H

/* The reset control "/dev/vaz/resetcontrol". */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_RESET_CONTROL CDI_NODE_ROOT "/resetcontrol"

#define RESET_CONTROL_RESET CDI_IO('N', 32, 0)   /* restarts the box */

#endif
