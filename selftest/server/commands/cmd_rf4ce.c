#include "server/commands/cmd_common.h"

/* The RF4CE module (number 0x64): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x6400, CMD_RunPass, 0, 0),   /* RF4CECapPresent */
};

u32 CMD_RF4CE_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
