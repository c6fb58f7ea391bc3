#ifndef BIST_HAL_VIDOUT_H
#define BIST_HAL_VIDOUT_H

/* The analogue video outputs: the SD encoder with its A/V mixer and the
 * composite outlet, and the HD DAC with the component outlet. SD standard,
 * component format, CGMS and muting by letting go of an outlet.
 *
 * Threads: the setters serialise on the module's semaphore; set-up and
 * shutdown run on the calling task. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_VIDOUT;

/* Outlets of HAL_VIDOUT_SetMuteState. */
#define HAL_VIDOUT_OUTLET_COMPOSITE 1u
#define HAL_VIDOUT_OUTLET_COMPONENT 3u

u32 HAL_VIDOUT_Probe(void);
/* standard 0 to 2 */
u32 HAL_VIDOUT_Init(u32 standard);
u32 HAL_VIDOUT_Term(void);
u32 HAL_VIDOUT_GetStandard(u32* standard);
u32 HAL_VIDOUT_GetYUVResolution(u32* format);
u32 HAL_VIDOUT_SetStandard(u32 standard);
/* format: the self test's video format 0 to 24 */
u32 HAL_VIDOUT_SetYUVResolution(u32 format);
u32 HAL_VIDOUT_SetCGMSControl(u32 value);
u32 HAL_VIDOUT_SetMuteState(u32 outlet, u32 mute);

#ifdef __cplusplus
}
#endif

#endif
