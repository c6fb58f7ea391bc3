#ifndef CDI_GPDMA_H
#define CDI_GPDMA_H

/* A general-purpose DMA channel "/dev/vaz/gpdma0/channel<n>": copies blocks
 * from one device's memory into another's and reports each finished
 * transfer as an event. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_GPDMA_CHANNEL CDI_NODE_ROOT "/gpdma0/channel"

#define GPDMA_SUBSCRIBE_EVENTS CDI_IO('K', 8, 4)   /* mask by value */
#define GPDMA_GET_EVENTS CDI_IO('K', 9, 4)         /* address of a word to fill */
#define GPDMA_CONFIGURE CDI_IOW('K', 13, 16)
#define GPDMA_TRANSFER CDI_IOW('K', 14, 12)
#define GPDMA_CLEAR CDI_IOW('K', 15, 4)            /* address of a word 0 */
#define GPDMA_START CDI_IOW('K', 16, 4)            /* address of a word 0 */

#define GPDMA_EVENT_TRANSFER_COMPLETE 0x1u

/* The two ends of the channel. */
typedef struct GPDMAConfigure_cdi {
    CDIDeviceName_cdi source;
    CDIDeviceName_cdi sink;
} GPDMAConfigure_cdi;

typedef struct GPDMAChannelBlock_cdi {
    uint32_t sourceOffset;        /* within the source's memory */
    uint32_t destinationOffset;   /* within the sink's memory */
    uint32_t length;
    uint8_t flag;
    uint8_t reserved[3];
} GPDMAChannelBlock_cdi;

typedef struct GPDMATransfer_cdi {
    uint32_t reserved;   /* 0 */
    uint32_t count;
    const GPDMAChannelBlock_cdi* blocks;   /* read during the call */
} GPDMATransfer_cdi;

#endif
