#include "server/commands/cmd_common.h"

/* The Control module (number 0x18): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x1834, CMD_RunNotSupported, 1, PARSER_U8),   /* ControlMWPurgeCache */
};

u32 CMD_CONTROL_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
