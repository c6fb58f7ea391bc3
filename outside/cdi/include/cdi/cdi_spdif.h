#ifndef CDI_SPDIF_H
#define CDI_SPDIF_H

/* The S/PDIF formatter "/dev/vaz/digitaloutput0/spdifformatter<n>": digital
 * audio from an audio decoder (compressed audio passed through) or from the
 * audio mixer (PCM). */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_SPDIF CDI_NODE_ROOT "/digitaloutput0/spdifformatter"

#define SPDIF_FORMATTER_GET_CAPS CDI_IOR('P', 32, 2)
#define SPDIF_FORMATTER_GET_CONNECTION_IDS CDI_IOR('P', 33, 8)
#define SPDIF_ATTACH CDI_IOW('P', 34, 2)
#define SPDIF_SET_AUDIO_MODE CDI_IOW('P', 35, 2)
#define SPDIF_MUTE CDI_IO('P', 36, 4)                  /* flag by value */
#define SPDIF_USE_TRANSCODE_OUTPUT CDI_IOW('P', 46, 1)

/* Other names of the same requests. */
#define SPDIF_FORMATTER_ATTACH SPDIF_ATTACH
#define SPDIF_FORMATTER_SET_AUDIO_MODE SPDIF_SET_AUDIO_MODE
#define SPDIF_FORMATTER_MUTE_CONTROL SPDIF_MUTE

/* The number of decoder connection ids first. */
typedef struct SPDIFCaps_cdi {
    uint8_t decoderConnections;
    uint8_t reserved;
} SPDIFCaps_cdi;

/* One byte per decoder connection id, and the mixer's id. */
typedef struct SPDIFConnectionIds_cdi {
    uint8_t* decoders;
    uint8_t* mixer;
} SPDIFConnectionIds_cdi;

/* A source index of 255 means none. */
#define SPDIF_NO_SOURCE 255u

typedef struct SPDIFAttachment_cdi {
    uint8_t decoder;   /* audio decoder device index */
    uint8_t mixer;     /* audio mixer device index */
} SPDIFAttachment_cdi;

#define SPDIF_FORMAT_PCM 1u
#define SPDIF_FORMAT_ENCODED 2u

typedef struct SPDIFAudioConfiguration {
    uint8_t format;    /* SPDIF_FORMAT_* */
    uint8_t option;    /* 1 with PCM, 0 with encoded audio */
} SPDIFAudioConfiguration;

/* SPDIF_USE_TRANSCODE_OUTPUT: 2 the transcoding decoder's output, 1 the normal path. */
typedef struct SPDIFSource_cdi {
    uint8_t source;
} SPDIFSource_cdi;

#endif
