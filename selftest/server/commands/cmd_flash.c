#include "server/commands/cmd_common.h"

/* The Flash module (number 0x28): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x2800, CMD_RunPass, 0, 0),   /* FlashCapFSPresent */
    CMD_ENTRY(0x2801, CMD_RunPass, 0, 0),   /* FlashCapNAND */
    CMD_ENTRY(0x2810, CMD_RunHwRestriction, 1, PARSER_TEXT),   /* FlashSetUpdateFile */
};

u32 CMD_FLASH_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
