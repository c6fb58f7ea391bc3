#ifndef BIST_HAL_HDMI_H
#define BIST_HAL_HDMI_H

/* The HDMI transmitter: its capabilities, the sources attached to it, the
 * TV's E-EDID (formats it takes, its name), the video configuration and
 * audio, CEC vendor queries and the hot-plug counters. An event task
 * follows plugs, unplugs and CEC messages and configures the output again
 * when a TV comes.
 *
 * Threads: callers serialise on the module's protection semaphore; the
 * event task takes it only to configure after a plug. */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_HDMI;

#define HAL_HDMI_KEEP 255u
#define HAL_HDMI_FORMATS 25u

#define HAL_HDMI_ERR_CHIP 4101u
#define HAL_HDMI_ERR_ENABLE 13328u
#define HAL_HDMI_ERR_NO_EEDID 13330u
#define HAL_HDMI_ERR_NO_NAME 13331u
#define HAL_HDMI_ERR_NOT_ATTACHED 13332u
#define HAL_HDMI_ERR_CEC_NO_ACK 13333u

u32 HAL_HDMI_Init(void);
u32 HAL_HDMI_Term(void);
u32 HAL_HDMI_Probe(void);
u32 HAL_HDMI_I2CTest(void);
/* format 0 to 24, pixel format 0 to 4 (4 automatic), depth 0 or 1,
 * colorimetry 0 to 5 (5 automatic); HAL_HDMI_KEEP keeps the current one. */
u32 HAL_HDMI_SetVideoConfiguration(u32 format, u32 pixelFormat, u32 depth, u32 colorimetry);
u32 HAL_HDMI_GetVideoFormat(u32* format);
/* 0 when the transmitter (and the TV's list, in VIC list mode) takes the
 * format, else 259. */
u32 hdmiIsFormatSupported(u32 format);
u32 HAL_HDMI_GetPixelFormat(u32* pixelFormat);
u32 HAL_HDMI_GetComponentDepth(u32* depth);
u32 HAL_HDMI_GetColorimetry(u32* colorimetry);
/* One flag per format, HAL_HDMI_FORMATS bytes. */
u32 HAL_HDMI_GetTVVIC(u8* formats);
u32 HAL_HDMI_GetTVName(char* name, u32 size);
u32 HAL_HDMI_GetCECVendorID(u32* index, u32* vendorId);
u32 HAL_HDMI_SetOutputEnable(u32 disable);
u32 HAL_HDMI_SetAudioMute(u32 mute);
u32 HAL_HDMI_SetAudioSource(u8 source);
u32 HAL_HDMI_ResetHotplugCounters(void);
u32 HAL_HDMI_GetHotplugCounters(u8* connects, u8* disconnects);

#ifdef __cplusplus
}
#endif

#endif
