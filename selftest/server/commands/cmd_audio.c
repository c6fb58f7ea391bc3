#include "server/commands/cmd_common.h"

/* The Audio module (number 0x04): the commands that answer without the
 * hardware. */

static u32 audioCapOutputs(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kOutputs[] = {1, 1, 1, 0, 0};
    return CMD_AddBytes(e, kOutputs, sizeof kOutputs);
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0401, audioCapOutputs, 0, 0),   /* AudioCapOutputs */
};

u32 CMD_AUDIO_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
