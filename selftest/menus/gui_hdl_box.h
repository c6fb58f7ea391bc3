#ifndef GUI_HDL_BOX_H
#define GUI_HDL_BOX_H

/* The box's identity on the main page, the language page and the
 * utilities' factory-data repair. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOX_CMD_MODEL 0x8827u
#define BOX_CMD_RID 0x8825u
#define BOX_CMD_MW_VERSION 0x8821u
#define BOX_CMD_MW_NAME 0x8822u
#define BOX_CMD_BIST 0x882Au
#define BOX_CMD_BSL 0x8823u
#define BOX_CMD_HW 0x8824u
#define BOX_CMD_MAC 0x5423u
#define BOX_CMD_SERIALIZATION_REPAIR 0x7431u
#define BOX_SERIALIZATION_ITEMS 12u

/* Load hook of the main page: every identity line asked anew. */
void BOX_Details(MENU_Menu* menu);
void LANG_Enter(MENU_Menu* menu);
void LANG_OnToggleLanguage(MENU_Entry* entry);
void UTIL_OnExecSerializationRepair(MENU_Entry* entry);

#ifdef __cplusplus
}
#endif

#endif
