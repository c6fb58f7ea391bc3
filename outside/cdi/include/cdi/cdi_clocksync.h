#ifndef CDI_CLOCKSYNC_H
#define CDI_CLOCKSYNC_H

/* The clock sync "/dev/vaz/clocksync<n>": the clock that audio and video
 * are presented against, taken from a source device (the video decoder, or
 * the demux's clock filter for timestamped streams). */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_CLOCK_SYNC CDI_NODE_ROOT "/clocksync"

#define CLOCK_SYNC_SUBSCRIBE_EVENTS CDI_IO('G', 0, 4)   /* mask by value */
#define CLOCK_SYNC_GET_EVENTS CDI_IO('G', 1, 4)         /* address of a word to fill */
#define CLOCK_SYNC_GET_VALUE CDI_IOR('G', 2, 8)
#define CLOCK_SYNC_SET_EVENT_VALUE CDI_IOW('G', 3, 8)
#define CLOCK_SYNC_SET_SOURCE CDI_IOW('G', 4, 8)        /* CDIAttachSource_cdi */

/* The event the clock raises when it reaches the event value. */
#define CLOCK_SYNC_EVENT_VALUE_REACHED 0x1u

typedef struct ClockValue_cdi {
    uint32_t high;
    uint32_t low;
} ClockValue_cdi;

#endif
