#ifndef GUI_HDL_KEYS_H
#define GUI_HDL_KEYS_H

/* The key-test pages: the IR remote test asks for "1", "2" and "3" on an
 * infrared remote; the front-panel test asks for the panel's buttons one
 * after the other and shows what the panel reports as held. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEYS_CMD_KEY_WAIT 0x3811u
#define KEYS_CMD_FP_MASK 0x3820u
#define KEYS_ASK_TIMEOUT_MS 10000u

void KEYIR_Enter(MENU_Menu* menu);
void KEYIR_OnExecIR(MENU_Entry* entry);
void KEYFP_Enter(MENU_Menu* menu);
void KEYFP_OnRun(MENU_Entry* entry);

#ifdef __cplusplus
}
#endif

#endif
