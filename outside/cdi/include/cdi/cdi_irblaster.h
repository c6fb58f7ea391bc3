#ifndef CDI_IRBLASTER_H
#define CDI_IRBLASTER_H

/* The infrared blaster "/dev/vaz/irblaster". */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_IRBLASTER CDI_NODE_ROOT "/irblaster"

#define IR_BLASTER_CONFIGURE CDI_IOW('M', 65, 56)

/* The IR format of the blaster; the meaning of the words is the driver's. */
typedef struct IRBlasterConfiguration_cdi {
    uint32_t params[10];
    const uint32_t* pulses;   /* two words, read during the call */
    uint32_t reserved[3];
} IRBlasterConfiguration_cdi;

#endif
