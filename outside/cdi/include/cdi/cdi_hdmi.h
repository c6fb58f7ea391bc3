#ifndef CDI_HDMI_H
#define CDI_HDMI_H

/* The HDMI transmitter "/dev/vaz/digitaloutput0/hdmi" (no index): hot plug,
 * the sink's E-EDID, the video signal and its InfoFrames, the HDMI audio
 * path and the CEC bus. Events: DVIHDMI_EVENT_* bits. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_HDMI CDI_NODE_ROOT "/digitaloutput0/hdmi"

#define DVIHDMI_SUBSCRIBE_EVENTS CDI_IO('P', 0, 4)        /* mask by value */
#define DVIHDMI_GET_EVENTS CDI_IO('P', 1, 4)              /* address of a word to fill */
#define DVIHDMI_GET_CAPS CDI_IOR('P', 2, 8)
#define DVIHDMI_GET_CONNECTION_IDS CDI_IOR('P', 3, 12)
#define DVIHDMI_ATTACH CDI_IOW('P', 4, 3)
#define DVIHDMI_GET_SINK_PRESENT CDI_IO('P', 5, 4)        /* address of a word to fill */
#define DVIHDMI_GET_EEDID_BLOCK CDI_IOWR('P', 6, 132)
#define DVIHDMI_SET_VIDEO_STANDARD CDI_IOW('P', 7, 4)
#define DVIHDMI_SET_AUDIO_MODE CDI_IOW('P', 8, 2)
#define DVIHDMI_START CDI_IO('P', 9, 0)
#define DVIHDMI_STOP CDI_IO('P', 10, 0)
#define DVIHDMI_GET_CAPS_EX_VERSIONS CDI_IOR('P', 14, 4)
#define DVIHDMI_GET_EXTENDED_CAPS CDI_IOWR('P', 15, 12)
#define DVIHDMI_SET_VIDEO_CODE CDI_IOW('P', 19, 1)
#define DVIHDMI_SET_PIXEL_FORMAT CDI_IOW('P', 20, 1)
#define DVIHDMI_SET_ASPECT CDI_IOW('P', 21, 14)
#define DVIHDMI_SET_COLORIMETRY CDI_IOW('P', 22, 2)
#define DVIHDMI_SET_VENDOR_INFOFRAME CDI_IOW('P', 26, 12)
#define DVIHDMI_USE_TRANSCODE_OUTPUT CDI_IOW('P', 27, 1)
#define DVIHDMI_GET_CONNECTION_STATUS CDI_IOR('P', 28, 2)
#define DVIHDMI_CEC_READ CDI_IOWR('P', 29, 8)
#define DVIHDMI_CEC_SEND CDI_IOW('P', 30, 18)
#define DVIHDMI_CEC_SET_LOGICAL_ADDRESS CDI_IOW('P', 31, 4)   /* address by value */
#define DVIHDMI_GET_SINK_VERSION CDI_IOR('P', 32, 1)
#define DVIHDMI_GET_VIDEO_CAPS CDI_IOWR('P', 33, 32)
#define DVIHDMI_SET_COMPONENT_DEPTH CDI_IOW('P', 34, 1)
#define DVIHDMI_SET_HDR_INFOFRAME CDI_IOW('P', 36, 12)

/* Other names of the same requests. */
#define DVIHDMI_ATTACH_SOURCE DVIHDMI_ATTACH
#define DVIHDMI_CONFIGURE DVIHDMI_SET_VIDEO_STANDARD
#define DVIHDMI_START_AV DVIHDMI_START
#define DVIHDMI_GET_CAPS_EX DVIHDMI_GET_EXTENDED_CAPS
#define DVIHDMI_SET_ASPECT_RATIO DVIHDMI_SET_ASPECT
#define DVIHDMI_QRT_SELECT_AUDIO_DECODER_OUTPUT DVIHDMI_USE_TRANSCODE_OUTPUT
#define DVIHDMI_QRT_GET_CONNECTION_STATUS DVIHDMI_GET_CONNECTION_STATUS
#define DVIHDMI_QRT_CEC_READ DVIHDMI_CEC_READ
#define DVIHDMI_QRT_CEC_WRITE DVIHDMI_CEC_SEND
#define DVIHDMI_QRT_CEC_SET_LOGICAL_ADDRESS DVIHDMI_CEC_SET_LOGICAL_ADDRESS

#define DVIHDMI_EVENT_ATTACH 0x1u
#define DVIHDMI_EVENT_DETACH 0x2u
#define DVIHDMI_EVENT_CEC_MESSAGE 0x20000u

/* DVIHDMI_GET_CAPS_EX_VERSIONS: which versions of the extended
 * capabilities can be asked for, one bit each whose value is the version id
 * (4, 8 or 16). The client asks only for version 16. */
#define DVIHDMI_CAP_EXTENDED 0x10u
#define DVIHDMI_CAPS_EX_VERSION_4 0x4u
#define DVIHDMI_CAPS_EX_VERSION_8 0x8u
#define DVIHDMI_CAPS_EX_VERSION_16 0x10u
/* DVIHDMIExtendedCaps_cdi.flags: CEC is there; the transmitter takes
 * CEA-861 video codes and lists them with DVIHDMI_GET_VIDEO_CAPS. */
#define DVIHDMI_EXTCAP_CEC 0x8u
#define DVIHDMI_EXTCAP_VIDEO_CODES 0x10u
/* DVIHDMIExtendedCaps_cdi.hdmiSpec of an HDMI 2.0 transmitter. */
#define DVIHDMI_SPEC_HDMI_2_0 13u

/* Pixel formats of DVIHDMI_SET_PIXEL_FORMAT. */
#define DVIHDMI_PIXEL_RGB 0u
#define DVIHDMI_PIXEL_YCBCR420 16u
#define DVIHDMI_PIXEL_YCBCR422 32u
#define DVIHDMI_PIXEL_YCBCR444 64u

/* Component depths, one bit each, also the transmitter's mask of them. */
#define DVIHDMI_DEPTH_8 1u
#define DVIHDMI_DEPTH_10 2u
#define DVIHDMI_DEPTH_12 4u
#define DVIHDMI_DEPTH_16 8u

typedef struct EEDIDBlock_cdi {
    uint32_t number;       /* in */
    uint8_t data[128];     /* out */
} EEDIDBlock_cdi;

/* DVIHDMI_GET_CAPS: the resolution bits the transmitter takes and the
 * sizes of the three lists of DVIHDMI_GET_CONNECTION_IDS. */
typedef struct DVIHDMICaps_cdi {
    uint32_t resolutions;
    uint8_t reserved;
    uint8_t connectionCounts[3];
} DVIHDMICaps_cdi;

/* The caller's buffers, one byte per id, as many as the counts say. */
typedef struct DVIHDMIConnectionIds_cdi {
    uint8_t* lists[3];
} DVIHDMIConnectionIds_cdi;

/* An id of the first list (the video source), the audio source, an id of
 * the third list; 0xFF: no source of that kind. */
#define DVIHDMI_NO_SOURCE 0xFFu

typedef struct DVIHDMIAttach_cdi {
    uint8_t bytes[3];
} DVIHDMIAttach_cdi;

/* DVIHDMI_GET_VIDEO_CAPS: four lists, each a count the caller sets and a
 * buffer of that many bytes; the first receives the CEA-861 video codes. */
typedef struct DVIHDMIVideoCapsList_cdi {
    uint32_t count;
    uint8_t* codes;
} DVIHDMIVideoCapsList_cdi;

typedef struct DVIHDMIVideoCaps_cdi {
    DVIHDMIVideoCapsList_cdi lists[4];
} DVIHDMIVideoCaps_cdi;

typedef struct DVIHDMIAudioConfiguration_cdi {
    uint8_t bytes[2];      /* passed through as the caller gives them */
} DVIHDMIAudioConfiguration_cdi;

typedef struct DVIHDMIExtendedCaps_cdi {
    uint32_t flags;            /* DVIHDMI_EXTCAP_* */
    uint32_t componentDepths;  /* DVIHDMI_DEPTH_* */
    uint8_t connectionCounts[3];
    uint8_t hdmiSpec;          /* byte 11 */
    uint8_t reserved0[2];
    uint8_t videoCapsCounts[4];   /* of the lists of DVIHDMI_GET_VIDEO_CAPS */
    uint8_t reserved1[2];
} DVIHDMIExtendedCaps_cdi;

/* Versions 4 and 8 answer the first 8 or 12 bytes of the record, of which
 * they fill the flags and, at byte 4, the first connection count. */
typedef struct DVIHDMIExtendedCapsRequest_cdi {
    uint32_t size;                     /* the version: 4, 8 or 16 */
    DVIHDMIExtendedCaps_cdi* answer;
    uint32_t answerSize;               /* 8, 12 or 20 */
} DVIHDMIExtendedCapsRequest_cdi;

typedef struct DVIHDMIAspect_cdi {
    uint8_t pictureAspect;     /* 0x10 4:3, 0x20 16:9, 0 none */
    uint8_t activeFormat;
    uint16_t bars[4];          /* 0 */
    uint8_t reserved0;         /* 0 */
    uint8_t scan;              /* 0x10 */
    uint8_t reserved1[2];      /* 0 */
} DVIHDMIAspect_cdi;

typedef struct DVIHDMIColorimetry_cdi {
    uint8_t colorimetry;
    uint8_t extended;
} DVIHDMIColorimetry_cdi;

/* The HDMI vendor-specific InfoFrame (IEEE identifier 0x000C03). */
#define DVIHDMI_IEEE_HDMI 0x000C03u

typedef struct DVIHDMIVendorInfoFrame_cdi {
    uint32_t ieee;
    const uint8_t* payload;    /* read during the call */
    uint32_t length;
} DVIHDMIVendorInfoFrame_cdi;

/* DVIHDMIHdrInfoFrame_cdi.kind is 1; the payload's first byte is its EOTF:
 * 0 SDR (a one-byte payload), 2 SMPTE ST 2084, 3 HLG (26 bytes: EOTF,
 * descriptor 0, twelve 16-bit little-endian values). */
#define DVIHDMI_INFOFRAME_DYNAMIC_RANGE 1u
#define DVIHDMI_HDR_PAYLOAD_SIZE 26u

typedef struct DVIHDMIHdrInfoFrame_cdi {
    uint8_t kind;
    uint8_t reserved[3];
    const uint8_t* payload;    /* read during the call */
    uint32_t length;
} DVIHDMIHdrInfoFrame_cdi;

typedef struct DVIHDMIConnectionStatus_cdi {
    uint8_t present;           /* non-zero: a sink is on the cable */
    uint8_t powered;           /* non-zero: the link is powered */
} DVIHDMIConnectionStatus_cdi;

/* One CEC message: the header holds the initiator's logical address in the
 * high nibble and the destination in the low one (15 broadcast); length
 * counts the data bytes used, the opcode first. A length of 0 is a poll. */
#define DVIHDMI_CEC_MAX_DATA 16u
#define DVIHDMI_CEC_BROADCAST 15u

typedef struct DVIHDMICECMessage {
    uint8_t header;
    uint8_t length;
    uint8_t data[DVIHDMI_CEC_MAX_DATA];
} DVIHDMICECMessage;

/* DVIHDMI_CEC_READ fills up to `capacity` received messages in order and
 * says how many; fails with EAGAIN when none waits. DVIHDMI_CEC_SEND fails
 * with ETIMEDOUT when no device acknowledges. */
typedef struct DVIHDMICECReadRequest_cdi {
    DVIHDMICECMessage* message;
    uint8_t capacity;
    uint8_t count;             /* out */
    uint8_t reserved[2];
} DVIHDMICECReadRequest_cdi;

#endif
