#ifndef GUI_HDL_FLASH_H
#define GUI_HDL_FLASH_H

/* The flash pages: identification, file-system verification and bad
 * blocks; the read-verify-write block test with the operator's pattern,
 * delay and count; the file-system reset; and the software updater that
 * writes an image from the USB stick. */

#include "menus/menu_doc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_CMD_BLOCK_DATA 0x2820u
#define FLASH_CMD_GET_ID 0x2821u
#define FLASH_CMD_UPDATE 0x2831u
#define FLASH_CMD_BLOCK_TEST 0x2832u
#define FLASH_CMD_FS_RESET 0x2833u
#define FLASH_CMD_FS_TEST 0x2834u
/* What a run of the updater without a chosen file ends with. */
#define FLASH_OUTCOME_NO_FILE 0x2821u
/* A declined file-system reset. */
#define FLASH_OUTCOME_DECLINED 15u

void FLASHMEM_OnExecManID(MENU_Entry* entry);
void FLASHMEM_OnExecChipID(MENU_Entry* entry);
void FLASHMEM_OnExecFSTest(MENU_Entry* entry);
void FLASHMEM_OnExecBadBlocks(MENU_Entry* entry);

void FLASHBLOCK_Enter(MENU_Menu* menu);
void FLASHBLOCK_Stop(void);
void FLASHBLOCK_OnInputPattern(MENU_Entry* entry);
void FLASHBLOCK_OnInputDelay(MENU_Entry* entry);
void FLASHBLOCK_OnInputCount(MENU_Entry* entry);
void FLASHBLOCK_OnRun(MENU_Entry* entry);

void FLASHRESET_OnRun(MENU_Entry* entry);

void FLASHUPDATE_Enter(MENU_Menu* menu);
void FLASHUPDATE_OnIncFile(MENU_Entry* entry);
void FLASHUPDATE_OnDecFile(MENU_Entry* entry);
void FLASHUPDATE_OnRun(MENU_Entry* entry);
/* Forgets both positions in the stick's file list (program start). */
void FLASHUPDATE_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
