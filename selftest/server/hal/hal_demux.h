#ifndef BIST_HAL_DEMUX_H
#define BIST_HAL_DEMUX_H

/* The demultiplexer path of the playback test, per input (0 or 1): a TS
 * channel, its transport PID filters, elementary filters towards the
 * decoders and, for live input, a clock filter feeding a clock sync. An
 * injected input also owns the demux input ring, which a task fills chunk
 * by chunk from a file, a memory buffer or an HTTP stream.
 *
 * Threads: the calls come from the command thread; each input's inject
 * task touches only its own record and its own stop flag. */

#include "server/hal/cdi.h"

#include "library/osal_path.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_DEMUX;

#define HAL_DEMUX_INPUTS 2u
#define HAL_DEMUX_STATE_LIVE 0u
#define HAL_DEMUX_STATE_INJECTED 1u
#define HAL_DEMUX_STATE_NONE 2u

/* What the playback command asks to be played. */
typedef struct HAL_DEMUX_PlayRequest {
    OSAL_PATH_Data resource;
    u8* memoryBuffer;   /* the stream of a RAM-disk resource */
    u32 memoryLength;
    u8 decoder;
    u8 playOnce;        /* 0: play in a loop */
    u8 streamType;      /* 0 to 5; 3 an audio elementary stream */
    u8 videoCodec;      /* 0 none, up to 3 */
    u8 audioCodec;      /* 0 none, up to 8 */
    u16 videoPid;
    u16 audioPid;
    u16 pcrPid;
    u8 audioDecoder;
    u32 inject;         /* 1 through the demux input ring, 0 live */
} HAL_DEMUX_PlayRequest;

u32 HAL_DEMUX_Init(void);
u32 HAL_DEMUX_Term(void);
u32 HAL_DEMUX_Configure(u32 input, const HAL_DEMUX_PlayRequest* request);
u32 HAL_DEMUX_Start(u32 input);
/* interface: the network interface an HTTP source is read through. */
u32 HAL_DEMUX_InjectStart(u32 input, const char* interfaceName);
u32 HAL_DEMUX_Stop(u32 input);
/* The input's set-up state (HAL_DEMUX_STATE_*); 2 for a bad input. */
u32 HAL_DEMUX_GetState(u32 input);
/* Whether the input's inject task is running. */
u8 HAL_DEMUX_IsInjecting(u32 input);

#ifdef __cplusplus
}
#endif

#endif
