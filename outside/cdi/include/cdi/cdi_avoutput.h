#ifndef CDI_AVOUTPUT_H
#define CDI_AVOUTPUT_H

/* The analogue outputs under "/dev/vaz/avoutput0": the composite video
 * encoder (DENC), the HD DAC for component video, the analogue audio
 * output, the A/V mixer and the three outlets. Every node is opened with
 * index 0 ("/dev/vaz/avoutput0/denc0"). An outlet drives its output
 * while it is held open; its one request names what feeds it. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_DENC CDI_NODE_ROOT "/avoutput0/denc"
#define CDI_NODE_HDDAC CDI_NODE_ROOT "/avoutput0/hddac"
#define CDI_NODE_AUDIO_OUTPUT CDI_NODE_ROOT "/avoutput0/audiooutput"
#define CDI_NODE_AV_MIXER CDI_NODE_ROOT "/avoutput0/avmixer"
#define CDI_NODE_CVBS_OUTLET CDI_NODE_ROOT "/avoutput0/cvbscinch"
#define CDI_NODE_YUV_OUTLET CDI_NODE_ROOT "/avoutput0/yuvcinch"
#define CDI_NODE_STEREO_OUTLET CDI_NODE_ROOT "/avoutput0/stereoaudiocinch"

#define DENC_GET_STATUS CDI_IO('J', 0, 4)              /* address of a word to fill */
#define DENC_GET_CAPS CDI_IOR('J', 1, 24)
#define DENC_GET_CONFIGURATION CDI_IOWR('J', 2, 20)
#define DENC_SET_SIGNAL CDI_IOW('J', 3, 2)
#define DENC_SET_OUTPUT CDI_IOW('J', 5, 1)
#define DENC_GET_DACS_CONFIGURATION CDI_IOWR('J', 4, 8)
#define DENC_SET_CVBS_STANDARD CDI_IOW('J', 6, 4)
#define DENC_SET_VBI_CONTROL CDI_IOW('J', 8, 12)

#define HDDAC_GET_CAPS CDI_IOR('J', 32, 16)
#define HDDAC_SET_RESOLUTION CDI_IOW('J', 33, 16)
#define HDDAC_GET_STATUS CDI_IO('J', 34, 4)            /* address of a word to fill */
#define HDDAC_SET_OUTPUT CDI_IOW('J', 37, 1)
#define HDDAC_VBI_CONTROL CDI_IOW('J', 39, 8)

/* Other names of the same requests. */
#define DENC_GET_BLENDER_CONNECTION_IDS DENC_GET_STATUS
#define DENC_GET_VBI_CAPS DENC_GET_CONFIGURATION
#define DENC_ATTACH_BLENDER DENC_SET_SIGNAL
#define DENC_SET_DACS_CONFIGURATION DENC_SET_OUTPUT
#define DENC_SET_STANDARD DENC_SET_CVBS_STANDARD
#define DENC_VBI_CONTROL DENC_SET_VBI_CONTROL
#define HDDAC_CONFIGURE HDDAC_SET_RESOLUTION
#define HDDAC_ATTACH_BLENDER HDDAC_SET_OUTPUT
#define AUDIO_OUTPUT_ATTACH_SOURCE AUDIO_OUTPUT_ATTACH
#define AUDIO_OUTPUT_MUTE_CONTROL AUDIO_OUTPUT_MUTE
#define AVMIXER_GET_CAPS AV_MIXER_GET_STATE

#define AUDIO_OUTPUT_GET_CONNECTION_NAME CDI_IOR('J', 40, 12)
#define AUDIO_OUTPUT_GET_CAPS CDI_IOR('J', 41, 32)
#define AUDIO_OUTPUT_ATTACH CDI_IOW('J', 43, 8)        /* CDIAttachSource_cdi */
#define AUDIO_OUTPUT_SET_ATTENUATION CDI_IOWR('J', 44, 24)
#define AUDIO_OUTPUT_MUTE CDI_IO('J', 46, 4)           /* flag by value */

#define AV_MIXER_GET_STATE CDI_IOR('J', 56, 1)

#define AVOUTLET_GET_CAPS CDI_IOWR('J', 80, 8)

typedef struct DENCCaps_cdi {
    uint32_t words[6];
} DENCCaps_cdi;

/* Byte offsets of the counts in the capability record. */
#define DENC_CAPS_VBI_SERVICES 17
#define DENC_CAPS_DACS 18
#define DENC_CAPS_DAC_CONFIGURATIONS 19
#define DENC_CAPS_BLENDER_CONNECTIONS 22
/* Bytes the driver writes per DAC of a configuration. */
#define DENC_DAC_CONFIGURATION_SIZE 8

/* Word 0 names a VBI service; word 3 comes back with its kind
 * (DENC_VBI_KIND_*). */
typedef struct DENCConfiguration_cdi {
    uint32_t words[5];   /* word 0 in, the rest filled by the driver */
} DENCConfiguration_cdi;

typedef struct DENCSignal_cdi {
    uint8_t bytes[2];
} DENCSignal_cdi;

/* Composite standards, one bit each (standard value v is bit v - 1). */
typedef struct DENCStandard_cdi {
    uint8_t code;
    uint8_t one;        /* 1 */
    uint8_t reserved[2];
} DENCStandard_cdi;

#define DENC_VBI_KIND_CGMS 4u
#define DENC_VBI_KIND_OTHER 8u

/* One DAC configuration: the driver fills DENC_DAC_CONFIGURATION_SIZE
 * bytes per DAC at dacs. */
typedef struct DENCDACsConfiguration_cdi {
    uint8_t index;
    uint8_t reserved[3];
    void* dacs;
} DENCDACsConfiguration_cdi;

/* Closed captions in the vertical blanking interval. */
typedef struct DENCVBIControl_cdi {
    uint32_t service;   /* 0 */
    uint32_t line;      /* 16 */
    uint32_t enable;
} DENCVBIControl_cdi;

typedef struct HDDACCaps_cdi {
    uint32_t words[4];
} HDDACCaps_cdi;

/* Component resolutions, one bit each: 480i 0x8, 480p 0x2, 720p 0x4000,
 * 1080i 0x2000000, 1080p 0x20000. */
typedef struct HDDACResolution_cdi {
    uint32_t standard;
    uint32_t one;       /* 1 */
    uint32_t four;      /* 4 */
    uint32_t reserved;
} HDDACResolution_cdi;

typedef struct HDDACVBIControl_cdi {
    uint32_t kind;      /* DENC_VBI_KIND_* */
    uint32_t value;
} HDDACVBIControl_cdi;

/* The name of what feeds the outlet, written as text into name. */
/* AudioOutputCaps_cdi: words 0 and 2 the output kinds (bit 0x1 or 0x4),
 * word 1 the channels, word 4 the highest attenuation, word 7 the number of
 * source connections. */
typedef struct AudioOutputCaps_cdi {
    uint32_t words[8];
} AudioOutputCaps_cdi;

/* The source node's path of one connection. */
typedef struct AudioOutputConnectionName_cdi {
    uint8_t index;
    char* name;
    uint32_t size;
} AudioOutputConnectionName_cdi;

#define AUDIO_OUTPUT_CHANNEL_LEFT 0x1u
#define AUDIO_OUTPUT_CHANNEL_RIGHT 0x4u

typedef struct AudioOutputAttenuation_cdi {
    uint32_t channels;     /* AUDIO_OUTPUT_CHANNEL_* */
    uint16_t left;
    uint16_t reserved0;
    uint16_t right;
    uint16_t reserved1[7];
} AudioOutputAttenuation_cdi;

typedef struct AVOutletCaps_cdi {
    char* name;
    uint32_t size;
} AVOutletCaps_cdi;

#endif
