#include "server/commands/cmd_common.h"

/* The MoCA module (number 0x4C): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x4C00, CMD_RunPass, 0, 0),   /* MoCACapPresent */
};

u32 CMD_MOCA_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
