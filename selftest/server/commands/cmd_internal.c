#include "server/commands/cmd_common.h"

/* The Internal module (number 0x02): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0210, CMD_RunNotSupported, 1, PARSER_U8),   /* InternalSetCUIWait */
};

u32 CMD_INTERNAL_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
