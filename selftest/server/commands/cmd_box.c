#include "server/commands/cmd_common.h"

/* The Box module (number 0x08): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0800, CMD_RunPass, 0, 0),   /* BoxCapAVS */
};

u32 CMD_BOX_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
