#include "server/commands/cmd_common.h"

/* The LED module (number 0x3C): the commands that answer without the
 * hardware. */

u32 CMD_LED_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = NULL;
    table->count = 0;
    return 0;
}
