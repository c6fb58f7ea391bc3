#ifndef GUI_HDL_RF4CE_H
#define GUI_HDL_RF4CE_H

/* The user-settings reset page (flash file system and RF4CE configuration,
 * one after the other or each alone) and the RF4CE pages: pairing, key
 * test with a count of keys per paired remote, and reset. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RF4CE_CMD_CAP 0x6400u
#define RF4CE_CMD_SET_ANTENNA 0x6410u
#define RF4CE_CMD_DEVICE_COUNT 0x6420u
#define RF4CE_CMD_PAIRING_TABLE 0x6421u
#define RF4CE_CMD_RESET 0x6430u
#define RF4CE_CMD_PAIR 0x6431u
#define RF4CE_OUTCOME_NO_DEVICE 0x6402u
#define RF4CE_OUTCOME_NO_KEY 0x6404u
#define RF4CE_KEY_ROWS 6u

void RESET_Enter(MENU_Menu* menu);
void RESET_OnExecEverything(MENU_Entry* entry);
void RESET_OnExecFlash(MENU_Entry* entry);
void RESET_OnExecRF4CE(MENU_Entry* entry);

void RF4CEKEY_Enter(MENU_Menu* menu);
void RF4CEKEY_OnRun(MENU_Entry* entry);
void RF4CEKEY_OnIncAntenna(MENU_Entry* entry);
void RF4CEKEY_OnDecAntenna(MENU_Entry* entry);

void RF4CEPAIR_OnRun(MENU_Entry* entry);
void RF4CERESET_OnRun(MENU_Entry* entry);

#ifdef __cplusplus
}
#endif

#endif
