#ifndef GUI_HDL_HDVIDEO_H
#define GUI_HDL_HDVIDEO_H

/* The HD video configuration page, where the operator tries an output, a
 * video format and an HDMI pixel format on the TV, and the hooks of the
 * HDMI test page. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDVIDEO_CMD_SET_VIC 0x3410u
#define HDVIDEO_CMD_SET_PIXEL_FORMAT 0x3416u
#define HDVIDEO_LOOK_MS 10000u

void HDVIDEO_Enter(MENU_Menu* menu);
void HDVIDEO_OnRun(MENU_Entry* entry);
void HDVIDEO_OnIncVIC(MENU_Entry* entry);
void HDVIDEO_OnDecVIC(MENU_Entry* entry);
void HDVIDEO_OnIncOutput(MENU_Entry* entry);
void HDVIDEO_OnDecOutput(MENU_Entry* entry);
void HDVIDEO_OnIncPixelFormat(MENU_Entry* entry);
void HDVIDEO_OnDecPixelFormat(MENU_Entry* entry);
void HDVIDEO_OnToggleKeep(MENU_Entry* entry);
/* The capability flags are asked once per run of the program; tests start
 * afresh. */
void HDVIDEO_ForgetCapabilities(void);

void HDMI_Enter(MENU_Menu* menu);
void HDMI_Stop(void);

#ifdef __cplusplus
}
#endif

#endif
