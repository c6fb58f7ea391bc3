#ifndef GUI_HDL_PLAYBACK_H
#define GUI_HDL_PLAYBACK_H

/* The AV decoders test: the operator chooses an AV map and a test content
 * in it; a run plays it on the decoders while the server's memory test
 * runs in the background, and shows what the decoder makes of the
 * picture. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAYBACK_CMD_DOWNLOAD 0x5430u
#define PLAYBACK_CMD_PLAY_FILE 0x5C32u
#define PLAYBACK_CMD_GET_RUNNING 0x5C20u
#define PLAYBACK_CMD_PLAY_STOP 0x5C30u
#define PLAYBACK_CMD_SDRAM 0x6C30u
#define PLAYBACK_CMD_VIDEO_PARAMS 0x8C20u
#define PLAYBACK_DOWNLOAD_WAIT_MS 600000u

void PLAYBACK_Enter(MENU_Menu* menu);
void PLAYBACK_Stop(void);
void PLAYBACK_OnRun(MENU_Entry* entry);
void PLAYBACK_OnIncConfig(MENU_Entry* entry);
void PLAYBACK_OnDecConfig(MENU_Entry* entry);
void PLAYBACK_OnIncContent(MENU_Entry* entry);
void PLAYBACK_OnDecContent(MENU_Entry* entry);

/* The overlay line of the decoded picture's size, scan, frame rate and
 * aspect ratio codes. */
void PLAYBACK_FormatParams(char* text, u32 size, u32 width, u32 height, u32 scan, u32 frameRate, u32 aspect);

#ifdef __cplusplus
}
#endif

#endif
