#ifndef CDI_DEMUX_H
#define CDI_DEMUX_H

/* The demultiplexer "/dev/vaz/demux0": the input ring that stream data is
 * written into, the TS and PS channels, the transport PID filters, the
 * elementary filters towards the decoders (or towards the process, which
 * then reads the filtered data), the clock filter and the control node.
 * Every node but the control takes the common requests 0 to 14. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_DEMUX CDI_NODE_ROOT "/demux0"
#define CDI_NODE_DEMUX_TSCHANNEL CDI_NODE_DEMUX "/tschannel"
#define CDI_NODE_DEMUX_PSCHANNEL CDI_NODE_DEMUX "/pschannel"
#define CDI_NODE_DEMUX_TPIDFILTER CDI_NODE_DEMUX "/tpidfilter"
#define CDI_NODE_DEMUX_CONTROL CDI_NODE_DEMUX "/control"
#define CDI_NODE_DEMUX_ELEMENTARYFILTER CDI_NODE_DEMUX "/elementaryfilter"
#define CDI_NODE_DEMUX_INPUT CDI_NODE_DEMUX "/input"
#define CDI_NODE_DEMUX_CLOCKFILTER CDI_NODE_DEMUX "/clockfilter"

/* Common requests. */
#define DEMUX_SUBSCRIBE_EVENTS CDI_IO('C', 0, 4)              /* mask by value */
#define DEMUX_GET_EVENTS CDI_IO('C', 1, 4)                    /* address of a word to fill */
#define DEMUX_GET_CONNECTION_IDS CDI_IO('C', 2, 4)            /* address of a word to fill */
#define DEMUX_GET_SOURCE_CONNECTION_NAME CDI_IOWR('C', 3, 12)
#define DEMUX_GET_SINK_CONNECTION_NAME CDI_IOWR('C', 4, 12)
#define DEMUX_START CDI_IO('C', 5, 0)
#define DEMUX_STOP CDI_IO('C', 6, 0)
#define DEMUX_SET_BUFFER_SIZE CDI_IOW('C', 7, 4)
#define DEMUX_SET_LOW_THRESHOLD CDI_IOW('C', 8, 4)
#define DEMUX_SET_HIGH_THRESHOLD CDI_IOW('C', 9, 4)
#define DEMUX_ATTACH_TPID_FILTER CDI_IOW('C', 10, 1)          /* address of the index byte */
#define DEMUX_ATTACH_TS_CHANNEL CDI_IOW('C', 11, 1)           /* address of the index byte */
#define DEMUX_ATTACH_SOURCE CDI_IOW('C', 12, 8)               /* CDIDeviceName_cdi */
#define DEMUX_ATTACH_SINK CDI_IOW('C', 13, 8)                 /* CDIDeviceName_cdi */
#define DEMUX_TS_CHANNEL_SET_TS_MODE CDI_IOW('C', 14, 4)

/* Control node. */
#define DEMUX_CONTROL_GET_CAPS CDI_IOR('C', 24, 28)
#define DEMUX_CONTROL_GET_CAPS_EX_VERSIONS CDI_IOR('C', 25, 4)
#define DEMUX_CONTROL_GET_CAPS_EX CDI_IOWR('C', 26, 12)
#define DEMUX_CONTROL_GET_QRT_CAPS CDI_IOR('C', 192, 24)

/* TS and PS channels. */
#define DEMUX_TS_CHANNEL_GET_CAPS CDI_IOR('C', 32, 12)
#define DEMUX_PS_CHANNEL_CONFIGURE CDI_IO('C', 205, 4)        /* address of the mode byte */
#define DEMUX_PS_CHANNEL_GET_CAPS CDI_IOR('C', 206, 12)

/* Transport PID filters. */
#define DEMUX_TPID_FILTER_SET_TPID CDI_IOW('C', 40, 4)

/* Elementary filters. */
#define DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE CDI_IOR('C', 56, 4)
#define DEMUX_ELEMENTARY_FILTER_SET_FILTER CDI_IOW('C', 57, 16)
#define DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER CDI_IOW('C', 208, 20)

/* Clock filter. */
#define DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS CDI_IO('C', 72, 4)
#define DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC CDI_IOW('C', 73, 1)
#define DEMUX_CLOCK_FILTER_GET_CAPS CDI_IOR('C', 74, 1)

/* Input. */
#define DEMUX_INPUT_FLUSH CDI_IO('C', 88, 0)

/* Other names of the same requests. */
#define DEMUX_ATTACH_TPIDFILTER DEMUX_ATTACH_TPID_FILTER
#define DEMUX_ATTACH_TSCHANNEL DEMUX_ATTACH_TS_CHANNEL
#define DEMUX_SET_TS_MODE DEMUX_TS_CHANNEL_SET_TS_MODE
#define DEMUX_TPIDFILTER_SET_TPID DEMUX_TPID_FILTER_SET_TPID
#define DEMUX_ELEMENTARYFILTER_SET_FILTER DEMUX_ELEMENTARY_FILTER_SET_FILTER
#define DEMUX_ELEMENTARYFILTER_QRT_SET_FILTER DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER
#define DEMUX_CLOCKFILTER_GET_CLOCK_SYNC_CONNECTION_IDS DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS
#define DEMUX_CLOCKFILTER_ATTACH_CLOCK_SYNC DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC
#define DEMUX_CLOCKFILTER_GET_CAPS DEMUX_CLOCK_FILTER_GET_CAPS
#define DEMUX_INPUT_FLUSH_BUFFER DEMUX_INPUT_FLUSH
#define DEMUX_INPUT_NEXT_CHUNK CDI_IOR('C', 89, 12)
#define DEMUX_INPUT_CHUNK_READY CDI_IOW('C', 90, 4)
#define DEMUX_INPUT_CONSUME_DATA CDI_IO('C', 92, 0)
#define DEMUX_INPUT_ENABLE_TTS_PACING CDI_IO('C', 93, 4)      /* 1 or 0 by value */
#define DEMUX_INPUT_TTS_PARAMS CDI_IOR('C', 94, 8)

/* Events. */
#define DEMUX_EVENT_DATA_DISCARDED 0x1u
#define DEMUX_EVENT_LOW_THRESHOLD_CROSSED 0x2u
#define DEMUX_EVENT_HIGH_THRESHOLD_CROSSED 0x4u
#define DEMUX_EVENT_BUFFER_EMPTY 0x8u

/* Transport modes of a TS channel and the packets they carry. */
#define DEMUX_TS_MODE_NONE 0x000u       /* 188-byte packets */
#define DEMUX_TS_MODE_TS 0x001u         /* 188-byte packets */
#define DEMUX_TS_MODE_QRT 0x100u        /* 130-byte packets */
#define DEMUX_TS_MODE_TTS 0x101u        /* 192: a 4-byte timestamp, then 188 */
#define DEMUX_TS_MODE_QRT_TTS 0x102u    /* 134: a 4-byte timestamp, then 130 */

/* Output formats of an elementary filter. */
#define DEMUX_OUTPUT_FORMAT_ES 1u       /* the payload of the PES packets */
#define DEMUX_OUTPUT_FORMAT_PES 2u      /* whole PES packets */

#define DEMUX_STREAM_ID_ANY 0xFFFFFFFFu
#define DEMUX_PID_MAX 0x1FFFu

typedef struct ConnectionName_cdi {
    uint8_t index;
    uint8_t reserved[3];
    const char* name;   /* out: the driver's text */
    uint32_t id;        /* out */
} ConnectionName_cdi;

typedef struct DemuxControlCaps_cdi {
    uint32_t maxBitRate;
    uint32_t functions;
    uint8_t tsChannels;
    uint8_t externalTsInputs;
    uint8_t internalTsInputs;
    uint8_t tpidFilters;
    uint8_t sectionFilters;
    uint8_t elementaryFilters;
    uint8_t reserved[2];
    uint32_t elementaryFilterModes;
    uint8_t clockFilters;
    uint8_t reserved2[7];
} DemuxControlCaps_cdi;

typedef struct DemuxControlCapsEx_cdi {
    uint32_t version;    /* in */
    uint32_t words[2];   /* out, the driver's */
} DemuxControlCapsEx_cdi;

typedef struct DemuxControlQrtCaps {
    uint32_t words[6];
} DemuxControlQrtCaps;

typedef struct DemuxTschannelCaps_cdi {
    uint32_t words[3];
} DemuxTschannelCaps_cdi;

typedef struct DemuxPSchannelCaps {
    uint32_t words[3];
} DemuxPSchannelCaps;

typedef struct DemuxElementaryfilter_cdi {
    uint32_t outputFormat;
    uint32_t streamId;          /* DEMUX_STREAM_ID_ANY: any */
    const char* sinkName;       /* "": the data stays in the filter for read() */
    uint32_t sinkNameLength;    /* with the terminating zero */
} DemuxElementaryfilter_cdi;

typedef struct QrtDemuxElementaryfilter {
    uint32_t words[5];
} QrtDemuxElementaryfilter;

/* Where the free space of the input ring is. */
typedef struct DemuxBufferChunk_cdi {
    uint32_t offset;      /* into the ring */
    uint32_t length;      /* contiguous from the offset */
    uint32_t auxLength;   /* what continues at offset 0 after the ring's end */
} DemuxBufferChunk_cdi;

typedef struct DemuxTtsParams_cdi {
    uint32_t params[2];
} DemuxTtsParams_cdi;

#endif
