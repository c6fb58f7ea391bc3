#include "server/commands/cmd_common.h"

/* The GFX module (number 0x2C): the commands that answer without the
 * hardware. */

u32 CMD_GFX_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = NULL;
    table->count = 0;
    return 0;
}
