#ifndef CDI_AUDIODECODER_H
#define CDI_AUDIODECODER_H

/* The audio decoders "/dev/vaz/audiodecoder<n>": decoder 0 plays the
 * programme audio the demux delivers, the others play clips written to them
 * from memory. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_AUDIO_DECODER CDI_NODE_ROOT "/audiodecoder"

#define AUDIO_DECODER_SUBSCRIBE_EVENTS CDI_IO('E', 0, 4)      /* mask by value */
#define AUDIO_DECODER_GET_EVENTS CDI_IO('E', 1, 4)            /* address of a word to fill */
#define AUDIO_DECODER_GET_CLOCK_SYNC_IDS CDI_IO('E', 2, 4)    /* address of a word to fill */
#define AUDIO_DECODER_GET_CAPS CDI_IOR('E', 3, 40)
#define AUDIO_DECODER_ATTACH_CLOCK_SYNC CDI_IO('E', 4, 4)     /* connection id by value */
#define AUDIO_DECODER_CONFIGURE CDI_IOW('E', 5, 24)
#define AUDIO_DECODER_START CDI_IO('E', 6, 0)
#define AUDIO_DECODER_STOP CDI_IO('E', 7, 0)
#define AUDIO_DECODER_FLUSH CDI_IO('E', 8, 0)
#define AUDIO_DECODER_GET_RATE_BUFFER_STATE CDI_IOR('E', 9, 8)
#define AUDIO_DECODER_SET_LOW_THRESHOLD CDI_IOW('E', 10, 4)
#define AUDIO_DECODER_START_TONE CDI_IOW('E', 11, 4)          /* frequency in Hz */
#define AUDIO_DECODER_STOP_TONE CDI_IO('E', 12, 0)
#define AUDIO_DECODER_HEAVY_COMPRESSION_MODE_CONTROL CDI_IO('E', 13, 4)   /* flag by value */
#define AUDIO_DECODER_SET_DOLBY_OPTION CDI_IO('E', 14, 4)     /* the driver's; sent 0 for AC-3 and E-AC-3 */
#define AUDIO_DECODER_DYNAMIC_RANGE_CONFIGURE CDI_IOW('E', 15, 2)   /* {boost, cut} in percent */
#define AUDIO_DECODER_GET_CAPS_EX_VERSIONS CDI_IOR('E', 17, 4)
#define AUDIO_DECODER_GET_CAPS_EX CDI_IOWR('E', 18, 12)
#define AUDIO_DECODER_MUTE CDI_IO('E', 27, 4)                 /* flag by value */
#define AUDIO_DECODER_GET_TRANSCODE_CAPS CDI_IOWR('E', 28, 8)
#define AUDIO_DECODER_SET_TRANSCODE CDI_IOW('E', 29, 4)

/* Other names of the same requests. */
#define AUDIO_DECODER_GET_CLOCK_SYNC_CONNECTION_IDS AUDIO_DECODER_GET_CLOCK_SYNC_IDS
#define AUDIO_DECODER_FLUSH_RATE_BUFFER AUDIO_DECODER_FLUSH
#define AUDIO_DECODER_DYNAMIC_RANGE_CONTROL AUDIO_DECODER_SET_DOLBY_OPTION
#define AUDIO_DECODER_QRT_GET_TRANSCODE_CAPS AUDIO_DECODER_GET_TRANSCODE_CAPS

/* Event bits. */
#define AUDIO_DECODER_EVENT_ERROR 0x1u
#define AUDIO_DECODER_EVENT_LOW 0x2u          /* the rate buffer fell below the low threshold */
#define AUDIO_DECODER_EVENT_EMPTY 0x4u

/* AudioDecoderConfiguration_cdi.encodedFormat, one bit per codec. */
#define AUDIO_ENCODED_FORMAT_MPEG1 0x1u
#define AUDIO_ENCODED_FORMAT_PCM 0x4u
#define AUDIO_ENCODED_FORMAT_AC3 0x8u
#define AUDIO_ENCODED_FORMAT_AAC 0x20u
#define AUDIO_ENCODED_FORMAT_HEAAC 0x40u
#define AUDIO_ENCODED_FORMAT_EAC3 0x80u

/* AudioDecoderConfiguration_cdi.streamFormat of the programme audio. */
#define AUDIO_STREAM_FORMAT_DEMUX_ES 2u

typedef struct AudioDecoderConfiguration_cdi {
    uint8_t memoryInput;      /* 1: the bytes come through write(); 0: the demux feeds it */
    uint8_t padding[3];
    uint32_t streamFormat;
    uint32_t encodedFormat;
    uint32_t pcmFlags;        /* PCM only */
    uint32_t pcmSampleRate;
    uint8_t pcmSampleSize;
    uint8_t streamId;         /* PES stream id */
    uint8_t padding2[2];
} AudioDecoderConfiguration_cdi;

typedef struct AudioDecoderRateBufferState_cdi {
    uint32_t size;            /* bytes */
    uint32_t level;           /* bytes in the buffer; 0 empty */
} AudioDecoderRateBufferState_cdi;

/* AudioDecoderCaps_cdi.flags */
#define AUDIO_DECODER_CAP_TONE 0x1u

typedef struct AudioDecoderCaps_cdi {
    uint32_t encodedFormats;
    uint32_t streamFormats;
    uint32_t flags;           /* AUDIO_DECODER_CAP_* */
    uint32_t toneLowest;      /* Hz; a tone is toneLowest + n * toneStep up to toneHighest */
    uint32_t toneHighest;
    uint32_t toneStep;
    uint32_t pcmFlags;
    uint32_t pcmSampleRates;
    uint32_t pcmSampleSizes;
    uint8_t memoryInput;      /* 1: takes an elementary stream through write() */
    uint8_t reserved[2];
    uint8_t numClockSyncConnections;
} AudioDecoderCaps_cdi;

/* AUDIO_DECODER_GET_CAPS_EX_VERSIONS: one bit per version, its value the
 * version id; version 16 answers AudioDecoderCapsEx_cdi. */
#define AUDIO_DECODER_CAPS_EX_VERSION_16 0x10u

typedef struct AudioDecoderCapsEx_cdi {
    uint32_t words[2];        /* the driver's */
    uint32_t transcode;       /* bit 0: the decoder transcodes */
    uint32_t word3;           /* the driver's */
    uint32_t memoryUse;       /* bit 0 not from memory, bit 1 from memory; 0 no restriction */
    uint32_t words2[4];       /* the driver's */
} AudioDecoderCapsEx_cdi;

typedef struct AudioDecoderCapsExRequest_cdi {
    uint32_t version;         /* 16 */
    AudioDecoderCapsEx_cdi* answer;
    uint32_t answerSize;      /* 36 */
} AudioDecoderCapsExRequest_cdi;

typedef struct AudioDecoderDynamicRange_cdi {
    uint8_t boost;
    uint8_t cut;
} AudioDecoderDynamicRange_cdi;

typedef struct AudioDecoderTranscodeCaps_cdi {
    uint32_t words[2];        /* the driver's */
} AudioDecoderTranscodeCaps_cdi;

#endif
