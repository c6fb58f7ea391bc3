#ifndef CDI_IFRAMEDECODER_H
#define CDI_IFRAMEDECODER_H

/* The I-frame decoder "/dev/vaz/iframedecoder<n>": the bytes of one still
 * picture are written to it, START decodes them into the surface that has
 * the decoder attached (SURFACE_ATTACH_DECODER), scaled to that surface, and
 * raises DECODED or ERROR. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_IFRAME_DECODER CDI_NODE_ROOT "/iframedecoder"

#define IFRAME_DECODER_SUBSCRIBE_EVENTS CDI_IO('E', 80, 4)   /* mask by value */
#define IFRAME_DECODER_GET_EVENTS CDI_IO('E', 81, 4)         /* address of a word to fill */
#define IFRAME_DECODER_GET_CAPS CDI_IOR('E', 82, 12)
#define IFRAME_DECODER_CONFIGURE CDI_IOW('E', 83, 4)         /* stream format */
#define IFRAME_DECODER_START CDI_IO('E', 84, 0)
#define IFRAME_DECODER_ABORT CDI_IO('E', 85, 0)
#define IFRAME_DECODER_GET_PARAMETERS CDI_IOR('E', 86, 16)

/* Event bits. */
#define IFRAME_DECODER_EVENT_ERROR 0x1u
#define IFRAME_DECODER_EVENT_DECODED 0x2u

/* Stream formats. */
#define IFRAME_STREAM_FORMAT_MPEG2 1u

typedef struct IframeDecoderCaps_cdi {
    uint32_t streamFormats;   /* mask of the formats CONFIGURE takes */
    uint32_t maxWidth;
    uint32_t maxHeight;
} IframeDecoderCaps_cdi;

/* The last picture decoded. */
typedef struct IframeParameters_cdi {
    uint32_t width;
    uint32_t height;
    uint32_t aspectRatio;     /* as VideoParams_cdi.aspectRatio */
    uint32_t word3;           /* the driver's */
} IframeParameters_cdi;

#endif
