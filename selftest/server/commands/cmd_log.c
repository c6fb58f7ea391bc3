#include "server/commands/cmd_common.h"

/* The Log module (number 0x44): the commands that answer without the
 * hardware. */

u32 CMD_LOG_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = NULL;
    table->count = 0;
    return 0;
}
