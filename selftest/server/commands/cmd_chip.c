#include "server/commands/cmd_common.h"

/* The Chip module (number 0x10): the commands that answer without the
 * hardware. */

u32 CMD_CHIP_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = NULL;
    table->count = 0;
    return 0;
}
