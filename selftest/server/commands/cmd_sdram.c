#include "server/commands/cmd_common.h"

/* The SDRAM module (number 0x6C): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x6C00, CMD_RunNotSupported, 0, 0),   /* SDRAMCapAVTest */
};

u32 CMD_SDRAM_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
