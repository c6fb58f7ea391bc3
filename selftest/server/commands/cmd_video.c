#include "server/commands/cmd_common.h"

/* The Video module (number 0x8C): the commands that answer without the
 * hardware. */

static u32 videoCapDecoders(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 1, 0, 1);
}

static u32 videoCapOutputs(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kOutputs[] = {1, 0, 1, 1, 0};
    return CMD_AddBytes(e, kOutputs, sizeof kOutputs);
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x8C00, videoCapDecoders, 0, 0),   /* VideoCapDecoders */
    CMD_ENTRY(0x8C01, videoCapOutputs, 0, 0),   /* VideoCapOutputs */
    CMD_ENTRY(0x8C15, CMD_RunHwRestriction, 1, PARSER_U8),   /* VideoSetRFConfiguration */
    CMD_ENTRY(0x8C21, CMD_RunHwRestriction, 0, 0),   /* VideoGetHasPIP */
    CMD_ENTRY(0x8C22, CMD_RunHwRestriction, 0, 0),   /* VideoGetRFChannel */
};

u32 CMD_VIDEO_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
