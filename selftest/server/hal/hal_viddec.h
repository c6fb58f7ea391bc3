#ifndef BIST_HAL_VIDDEC_H
#define BIST_HAL_VIDDEC_H

/* Video decoder 0 and its clock sync for the playback tests: set-up,
 * start and stop, counting decoded pictures and reading the decoded
 * picture's size and format. The box has one video decoder.
 *
 * Threads: no lock; the calls come from the command that plays. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_VIDDEC;

typedef struct HAL_VIDDEC_VideoParams {
    u16 width;
    u16 height;
    u32 aspect;      /* 1 to 4, else 0 */
    u32 scan;        /* 2 progressive, 1 interlaced, 0 unknown */
    u32 frameRate;   /* 1 to 8, else 0 */
} HAL_VIDDEC_VideoParams;

u32 videodecoderInit(void);
u8 HAL_VIDDEC_HasSecondDecoder(void);
u32 HAL_VIDDEC_Term(void);
/* kind 0 to 5, format 0 (MPEG-2) to 3 (HEVC); clock: follow the clock sync. */
u32 HAL_VIDDEC_Start(u32 decoder, u32 kind, u32 format, u8 clock);
u32 HAL_VIDDEC_Stop(u32 decoder);
u32 HAL_VIDDEC_WaitFrames(u32 decoder, u32 count, u32 timeoutMs);
u32 HAL_VIDDEC_GetVideoParams(u32 decoder, HAL_VIDDEC_VideoParams* params);

#ifdef __cplusplus
}
#endif

#endif
