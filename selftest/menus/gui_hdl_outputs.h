/*
 * Handlers for several hardware test pages, in three shapes: page hooks that take the menu, line
 * handlers that take the chosen entry, and a stop hook without arguments that ends a running light
 * test.
 */
#ifndef GUI_HDL_OUTPUTS_H
#define GUI_HDL_OUTPUTS_H

/* The front-panel lights, USB, temperature and analogue video output
 * pages. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The CMD values are passed along with each recorded error to tell which request it belongs to. */
#define OUTPUTS_CMD_LED_PATTERN 0x3C12u
#define OUTPUTS_CMD_TEMPERATURE 0x7C20u
#define OUTPUTS_CMD_USB_LOOPBACK 0x8430u
#define OUTPUTS_CMD_USB_MEMORY 0x8431u
#define OUTPUTS_CMD_VIDEO_MUTE 0x8C11u
#define OUTPUTS_VIDEO_START_FAILED 0x8C01u
#define OUTPUTS_USB_NOT_FOUND 0x8400u

void LED_Stop(void);
void LED_OnRun(MENU_Entry* entry);
void USB_OnRun(MENU_Entry* entry);
void TEMPERATURE_Enter(MENU_Menu* menu);
void TEMPERATURE_OnExecCPU(MENU_Entry* entry);
void TEMPERATURE_OnExecCase(MENU_Entry* entry);
void TEMPERATURE_OnExecFrontend(MENU_Entry* entry);
void TEMPERATURE_OnExecCard(MENU_Entry* entry);
void TEMPERATURE_OnExecWiFi(MENU_Entry* entry);
void TEMPERATURE_OnExecDDR(MENU_Entry* entry);
void TEMPERATURE_OnExecNAND(MENU_Entry* entry);
/* Has to run before the toggles and VIDEOOUT_OnRun, which work on the table it sets up. */
void VIDEOOUT_Enter(MENU_Menu* menu);
void VIDEOOUT_OnToggleComponent(MENU_Entry* entry);
void VIDEOOUT_OnToggleComposite(MENU_Entry* entry);
void VIDEOOUT_OnRun(MENU_Entry* entry);

#ifdef __cplusplus
}
#endif

#endif
