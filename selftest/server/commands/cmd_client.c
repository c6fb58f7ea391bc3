#include "server/commands/cmd_common.h"

/* The Client module (number 0x14): the commands that answer without the
 * hardware. */

u32 CMD_CLIENT_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = NULL;
    table->count = 0;
    return 0;
}
