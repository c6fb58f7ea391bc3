#ifndef CDI_VIDEODECODER_H
#define CDI_VIDEODECODER_H

/* The video decoder "/dev/vaz/videodecoder<n>". The demux feeds it through an
 * elementary filter whose sink names it, or the caller writes elementary
 * stream bytes to it when it is configured for memory input. Events are
 * subscribed as a mask and read back as the pending bits. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_VIDEO_DECODER CDI_NODE_ROOT "/videodecoder"

#define VIDEO_DECODER_SUBSCRIBE_EVENTS CDI_IO('E', 32, 4)     /* mask by value */
#define VIDEO_DECODER_GET_EVENTS CDI_IO('E', 33, 4)           /* address of a word to fill */
#define VIDEO_DECODER_GET_CLOCK_SYNC_IDS CDI_IO('E', 34, 4)   /* address of a word to fill */
#define VIDEO_DECODER_GET_CAPS CDI_IOR('E', 35, 20)
#define VIDEO_DECODER_ATTACH_CLOCK_SYNC CDI_IO('E', 36, 4)    /* connection id by value */
#define VIDEO_DECODER_CONFIGURE CDI_IOW('E', 37, 16)
#define VIDEO_DECODER_SET_DECODING_MODE CDI_IO('E', 38, 4)    /* mode by value */
#define VIDEO_DECODER_SET_DISPLAY_SPEED CDI_IO('E', 39, 4)    /* thousandths by value */
#define VIDEO_DECODER_STEP CDI_IO('E', 40, 4)                 /* 0 a picture, 1 the next I-frame */
#define VIDEO_DECODER_START CDI_IO('E', 41, 0)
#define VIDEO_DECODER_STOP CDI_IO('E', 42, 0)
#define VIDEO_DECODER_FLUSH_RATE_BUFFER CDI_IO('E', 43, 0)
#define VIDEO_DECODER_GET_RATE_BUFFER_STATE CDI_IOR('E', 44, 8)
#define VIDEO_DECODER_SET_LOW_THRESHOLD CDI_IOWR('E', 45, 4)  /* bytes; the level in use comes back */
#define VIDEO_DECODER_GET_PARAMS CDI_IOR('E', 47, 12)

/* Other names of the same requests. */
#define VIDEO_DECODER_GET_CLOCK_SYNC_CONNECTION_IDS VIDEO_DECODER_GET_CLOCK_SYNC_IDS
#define VIDEO_DECODER_GET_VIDEO_PARAMS VIDEO_DECODER_GET_PARAMS
#define VIDEO_DECODER_CONFIGURE_EX CDI_IOW('E', 53, 24)
#define VIDEO_DECODER_GET_PARAMETERS CDI_IOR('E', 55, 12)
#define VIDEO_DECODER_GET_PARAMETERS_EX CDI_IOR('E', 56, 56)  /* VideoParametersEx_cdi */
#define VIDEO_DECODER_GET_QRT_CAPS CDI_IOR('E', 67, 1)
#define VIDEO_DECODER_ENABLE_CC_DATA CDI_IO('E', 68, 4)       /* flag by value */
#define VIDEO_DECODER_GET_PTS CDI_IOR('E', 69, 8)
#define VIDEO_DECODER_GET_CC_DATA CDI_IOWR('E', 70, 8)
#define VIDEO_DECODER_SET_PTS_TRIGGER CDI_IOW('E', 71, 8)
#define VIDEO_DECODER_CLEAR_PTS_TRIGGER CDI_IO('E', 72, 0)
#define VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY CDI_IOW('E', 73, 4)   /* flag by value */

/* Event bits. */
#define VIDEO_DECODER_EVENT_ERROR 0x01u
#define VIDEO_DECODER_EVENT_STREAM_DRAINED 0x02u        /* rate buffer fell below its low threshold */
#define VIDEO_DECODER_EVENT_FRAME_PRESENTED 0x04u
#define VIDEO_DECODER_EVENT_PARAMS_CHANGED 0x08u
#define VIDEO_DECODER_EVENT_CC_DATA 0x20u
#define VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP 0x200000u  /* reached, decoder stopped there */
#define VIDEO_DECODER_EVENT_PTS_TRIGGER 0x800000u       /* reached, notification only */

/* VideoDecoderConfiguration_cdi.streamFormat */
#define VIDEO_STREAM_FORMAT_DEMUX_ES 2u
#define VIDEO_STREAM_FORMAT_QRT_SD 16u
#define VIDEO_STREAM_FORMAT_QRT_HD 32u

/* VideoDecoderConfiguration_cdi.encodedFormat */
#define VIDEO_ENCODED_FORMAT_MPEG2 0x2u
#define VIDEO_ENCODED_FORMAT_H264 0x4u
#define VIDEO_ENCODED_FORMAT_H265 0x4000u

/* Decoding modes. */
#define VIDEO_DECODING_MODE_ALL 1u
#define VIDEO_DECODING_MODE_I_ONLY 4u

/* PTS trigger modes: the event bit the trigger raises. */
#define VIDEO_PTS_TRIGGER_STOP VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP
#define VIDEO_PTS_TRIGGER_NOTIFY VIDEO_DECODER_EVENT_PTS_TRIGGER

typedef struct VideoDecoderConfiguration_cdi {
    uint8_t memoryInput;      /* 0: fed by the demux, 1: by write() */
    uint8_t padding[3];
    uint32_t streamFormat;
    uint32_t encodedFormat;
    uint8_t reserved;         /* 0 */
    uint8_t padding2[3];
} VideoDecoderConfiguration_cdi;

/* The first three fields as in the plain record; the rest are the driver's. */
typedef struct VideoDecoderConfigurationEx_cdi {
    uint8_t memoryInput;
    uint8_t padding[3];
    uint32_t streamFormat;
    uint32_t encodedFormat;
    uint32_t words[3];
} VideoDecoderConfigurationEx_cdi;

typedef struct VideoDecoderCaps_cdi {
    uint32_t encodedFormats;        /* mask of encodedFormat codes */
    uint32_t streamFormats;         /* mask of streamFormat codes */
    uint32_t words[2];              /* the driver's */
    uint8_t byte16;                 /* the driver's */
    uint8_t numClockSyncConnections;
    uint8_t reserved[2];
} VideoDecoderCaps_cdi;

/* VideoParams_cdi.aspectRatio */
#define VIDEO_ASPECT_UNKNOWN 0u
#define VIDEO_ASPECT_1_1 1u
#define VIDEO_ASPECT_4_3 2u
#define VIDEO_ASPECT_16_9 3u
#define VIDEO_ASPECT_21_9 4u

/* VideoParams_cdi.scanType */
#define VIDEO_SCAN_UNKNOWN 0u
#define VIDEO_SCAN_PROGRESSIVE 1u
#define VIDEO_SCAN_INTERLACED 2u

typedef struct VideoParams_cdi {
    uint32_t width;
    uint32_t height;
    uint8_t frameRate;        /* 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60; 0 unknown */
    uint8_t aspectRatio;
    uint8_t scanType;
    uint8_t padding;
} VideoParams_cdi;

/* The driver's own picture record: width and height, then a word of its own. */
typedef struct VideoParameters_cdi {
    uint32_t width;
    uint32_t height;
    uint32_t word2;
} VideoParameters_cdi;

typedef struct VideoDecoderRateBufferState_cdi {
    uint32_t size;            /* bytes */
    uint32_t level;           /* bytes in the buffer; 0 empty */
} VideoDecoderRateBufferState_cdi;

/* The QRT video capability byte. */
typedef struct VideoDecoderQrtCaps {
    uint8_t caps;
} VideoDecoderQrtCaps;

/* A 33-bit PTS as two words. */
typedef struct VideoDecoderPts_cdi {
    uint32_t high;
    uint32_t low;
} VideoDecoderPts_cdi;

typedef struct VideoDecoderPtsTrigger_cdi {
    const VideoDecoderPts_cdi* pts;
    uint32_t mode;            /* VIDEO_PTS_TRIGGER_* */
} VideoDecoderPtsTrigger_cdi;

#define VIDEO_CC608_TRIPLETS 32
#define VIDEO_CC708_TRIPLETS 4

/* The caption triplets of one picture: type, data 1, data 2 each. */
typedef struct VideoDecoderCCRecord_cdi {
    uint32_t ptsHigh;
    uint32_t ptsLow;
    uint8_t cc608Count;
    uint8_t cc608[VIDEO_CC608_TRIPLETS][3];
    uint8_t cc708Count;
    uint8_t cc708[VIDEO_CC708_TRIPLETS][3];
    uint8_t padding[2];
} VideoDecoderCCRecord_cdi;

typedef struct VideoDecoderCCRead_cdi {
    uint8_t count;            /* in: room in records; out: records filled */
    uint8_t padding[3];
    VideoDecoderCCRecord_cdi* records;
} VideoDecoderCCRead_cdi;

#endif
