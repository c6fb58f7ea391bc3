#ifndef BIST_HAL_AUDIO_H
#define BIST_HAL_AUDIO_H

/* The audio hardware: the decoders, the mixer, the S/PDIF formatter, the
 * analogue output and its outlet. Test tones, audio from a transport
 * stream the demux feeds or from an elementary-stream file fed here in a
 * loop, muting and the analogue volume.
 *
 * Threads: the public operations but set-up, shutdown and the decoder
 * choice serialise on the module's semaphore; a feeder task writes the
 * elementary stream while it plays. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_AUDIO;

#define HAL_AUDIO_MODE_TS 0u
#define HAL_AUDIO_MODE_ES 1u
#define HAL_AUDIO_MODE_TONE 2u

/* Outputs of HAL_AUDIO_SetMuteState. */
#define HAL_AUDIO_OUTPUT_ALL 0u
#define HAL_AUDIO_OUTPUT_ANALOG 1u
#define HAL_AUDIO_OUTPUT_SPDIF 2u

#define HAL_AUDIO_ERR_UNSUPPORTED 0x103u

u32 HAL_AUDIO_Init(void);
u32 HAL_AUDIO_Term(void);
/* outputMode 0 to 3, mode HAL_AUDIO_MODE_*, codec 0 to 8, type 0 to 5. */
u32 HAL_AUDIO_FindDecoder(u32 outputMode, u32 mode, u32 codec, u32 type, u32 clockSync, u32* instance);
u32 HAL_AUDIO_SetMuteState(u32 output, u32 mute);
/* Percent of full volume per channel, 0 to 100. */
u32 HAL_AUDIO_SetAnalogVolume(u32 leftPercent, u32 rightPercent);
u32 HAL_AUDIO_ToneStart(u32 frequency, u32 outputMode);
u32 HAL_AUDIO_ToneStop(void);
u32 HAL_AUDIO_PlayTS(u32 outputMode, u32 codec, u32 type, u32 decoder, u32 clockSync, u32 setClockSource,
                     u32 clockSourceWanted);
u32 HAL_AUDIO_PlayES(u32 outputMode, u32 codec, const char* path);
u32 HAL_AUDIO_PlayStop(u32 decoder);

#ifdef __cplusplus
}
#endif

#endif
