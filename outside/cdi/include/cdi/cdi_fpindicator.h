/*
 * Declares the requests that query and switch LEDs by index or run patterns on them, with the
 * record that each structured request carries.
 */
#ifndef CDI_FPINDICATOR_H
#define CDI_FPINDICATOR_H

/* The front-panel indicator "/dev/vaz/fpindicator": the box's LEDs. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_FPINDICATOR CDI_NODE_ROOT "/fpindicator"

#define FP_INDICATOR_GET_COUNT CDI_IOR('M', 0, 4)
#define FP_INDICATOR_GET_CAPS CDI_IOWR('M', 1, 12)
/* The 8 bytes are the count and a 32-bit pointer; the 12-byte entries lie outside this size, so
   three entries (36 bytes) still encode 8. */
#define FP_INDICATOR_CONTROL CDI_IOW('M', 2, 8)
#define FP_INDICATOR_GET_PATTERN_CAPS CDI_IOR('M', 5, 20)
#define FP_GET_PATTERN_MAX_STEPS CDI_IOR('M', 26, 4)
#define FP_START_PATTERN CDI_IOW('M', 27, 12)
#define FP_STOP_PATTERN CDI_IO('M', 28, 4)

typedef struct FPIndicatorCaps_cdi {
    uint32_t index;    /* in */
    uint32_t caps;     /* out, the driver's */
    uint32_t levels;   /* out: number of luminosity levels, 0 without dimming */
} FPIndicatorCaps_cdi;

typedef struct FPIndicatorControlEntry_cdi {
    uint32_t index;
    uint32_t on;
    uint32_t level;
} FPIndicatorControlEntry_cdi;

typedef struct FPIndicatorControl_cdi {
    uint32_t count;
    const FPIndicatorControlEntry_cdi* entries;   /* read during the call */
} FPIndicatorControl_cdi;

typedef struct FPIndicatorPatternCaps_cdi {
    uint32_t words[5];
} FPIndicatorPatternCaps_cdi;

typedef struct FPIndicatorPattern_cdi {
    uint32_t words[2];
    uint8_t steps;
    /* Fills the record to the 12 bytes FP_START_PATTERN encodes: 8 + 1 + 3. */
    uint8_t reserved[3];
} FPIndicatorPattern_cdi;

#endif
