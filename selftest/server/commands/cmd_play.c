#include "server/commands/cmd_common.h"

/* The Play module (number 0x5C): the commands that answer without the
 * hardware. */

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x5C00, CMD_RunHwRestriction, 0, 0),   /* PlayCapMPEGH */
    CMD_ENTRY(0x5C31, CMD_RunHwRestriction, 8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U16, PARSER_U16, PARSER_U16),   /* PlayLive */
};

u32 CMD_PLAY_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
