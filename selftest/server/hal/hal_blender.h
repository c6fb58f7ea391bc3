#ifndef BIST_HAL_BLENDER_H
#define BIST_HAL_BLENDER_H

/* The display path: an SD and an HD blender with their canvases, the video
 * surfaces attached to the decoder and placed in the blenders' z-lists with
 * the graphics surfaces, the video window, the SD standard and the HD
 * canvas. Canvas, standard and window changes are made while the z-lists
 * are empty (between Stop and Start).
 *
 * Threads: all but Init and Term hold "DEV_Data.semProtection". */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_BLENDER;

#define HAL_BLENDER_SD_NTSC_M 0u
#define HAL_BLENDER_SD_PAL_M 1u
#define HAL_BLENDER_SD_PAL_N 2u

u32 HAL_BLENDER_Init(void);
u32 HAL_BLENDER_Term(void);
u32 HAL_BLENDER_Start(void);
u32 HAL_BLENDER_Stop(void);
/* surface 0 primary, 1 secondary; config 0 to 7 (0: not shown). */
u32 HAL_BLENDER_SetVideoWindowConfig(u32 surface, u32 config);
u32 HAL_BLENDER_SetSDStandard(u32 standard);
u32 HAL_BLENDER_SetHDResolution(u32 format);
u32 HAL_BLENDER_GetHDCanvas(u16* width, u16* height);

#ifdef __cplusplus
}
#endif

#endif
