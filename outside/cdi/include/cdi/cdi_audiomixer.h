#ifndef CDI_AUDIOMIXER_H
#define CDI_AUDIOMIXER_H

/* The audio mixer "/dev/vaz/audiomixer<n>": audio decoders attach to its
 * input ports (numbered from 0); it feeds the analogue audio output and the
 * S/PDIF formatter. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_AUDIO_MIXER CDI_NODE_ROOT "/audiomixer"

#define AUDIO_MIXER_GET_AUDIO_DECODER_CONNECTION_IDS CDI_IO('F', 0, 4)   /* address of 32-bit ids to fill */
#define AUDIO_MIXER_GET_CAPS CDI_IOR('F', 1, 16)
#define AUDIO_MIXER_ATTACH CDI_IOW('F', 2, 2)
#define AUDIO_MIXER_SET_ATTENUATION CDI_IOW('F', 3, 2)

/* Other names of the same requests. */
#define AUDIO_MIXER_ATTACH_AUDIO_DECODER AUDIO_MIXER_ATTACH
#define AUDIO_MIXER_SET_PORT_ATTENUATION AUDIO_MIXER_SET_ATTENUATION

/* Byte 1 of the record: the number of decoder connection ids; byte 12
 * repeats it. */
typedef struct AudioMixerCaps_cdi {
    uint32_t word0;             /* the driver's; byte 1 the decoder connections */
    uint32_t maxAttenuation;
    uint32_t attenuationStep;
    uint32_t word3;             /* the driver's */
} AudioMixerCaps_cdi;

typedef struct AudioMixerAttach_cdi {
    uint8_t port;
    uint8_t decoder;            /* the audio decoder's device index */
} AudioMixerAttach_cdi;

typedef struct AudioMixerAttenuation_cdi {
    uint8_t port;
    uint8_t attenuation;        /* a multiple of the step, at most the maximum */
} AudioMixerAttenuation_cdi;

#endif
