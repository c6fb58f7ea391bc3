#ifndef BIST_GFX_CDI_H
#define BIST_GFX_CDI_H

/* The graphics surfaces and the blitter behind the drawing buffer: surface
 * 1 is the buffer the server draws into, 3 the SD output surface and 2 the
 * HD output surface; an update blits the buffer onto both. Used only by
 * HAL_GFX, under its serialisation. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_GFX_CDI;

u32 GFX_CDI_Init(u32** bufferAddress, u32* bufferSize, u16 width, u16 height, u16 hdWidth, u16 hdHeight);
u32 GFX_CDI_Term(void);
u32 GFX_CDI_Update(void);
u32 GFX_CDI_SetHDSize(u16 width, u16 height);

#ifdef __cplusplus
}
#endif

#endif
