#include "server/commands/cmd_common.h"

/* The Network module (number 0x54): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x5400, CMD_RunPass, 0, 0),   /* NetworkCapPresent */
    CMD_ENTRY(0x5401, CMD_RunHwRestriction, 0, 0),   /* NetworkCapSwitch */
};

u32 CMD_NETWORK_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
