#ifndef CDI_POWER_H
#define CDI_POWER_H

/* The power device "/dev/vaz/power". */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_POWER CDI_NODE_ROOT "/power"

#define POWER_SET_MODE CDI_IOW('N', 73, 4)
#define POWER_GET_MODE CDI_IOR('N', 74, 4)
#define POWER_GET_PROPERTY CDI_IOWR('N', 75, 12)

typedef struct PowerProperty_cdi {
    const char* name;    /* in: "CoreVoltage", ... */
    const char* value;   /* out: text owned by the driver */
    uint32_t size;
} PowerProperty_cdi;

#endif
