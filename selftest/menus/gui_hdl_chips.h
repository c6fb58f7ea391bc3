#ifndef GUI_HDL_CHIPS_H
#define GUI_HDL_CHIPS_H

/* The audio tone page, the internal chip and SDRAM tests, and the details
 * of the two client images in flash. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHIPS_CMD_TONE 0x0431u
#define CHIPS_CMD_CHIP_TEST 0x1030u
#define CHIPS_CMD_IMAGE_INFO 0x1420u
#define CHIPS_CMD_SDRAM_TEST 0x6C30u
#define CHIPS_SEVERAL_FAILED 0x1000u

void AUDIO_Enter(MENU_Menu* menu);
void AUDIO_Stop(void);
void AUDIO_OnRun(MENU_Entry* entry);
void CHIP_Stop(void);
void CHIP_OnExecChip(MENU_Entry* entry);
void CHIP_OnExecSDRAM(MENU_Entry* entry);
void SWDETAILS_Enter(MENU_Menu* menu);

#ifdef __cplusplus
}
#endif

#endif
