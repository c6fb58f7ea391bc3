#include "server/commands/cmd_common.h"

/* The HD module (number 0x34): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x3400, CMD_RunPass, 0, 0),   /* HDCapPresent */
};

u32 CMD_HD_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
