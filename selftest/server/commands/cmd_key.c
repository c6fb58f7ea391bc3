#include "server/commands/cmd_common.h"

/* The Key module (number 0x38): the commands that answer without the
 * hardware. */

static u32 keyCapFrontPanel(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kKeys[12] = {1};
    return CMD_AddBytes(e, kKeys, sizeof kKeys);
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x3800, keyCapFrontPanel, 0, 0),   /* KeyCapFPKeys */
    CMD_ENTRY(0x3801, CMD_RunHwRestriction, 0, 0),   /* KeyCapFPCableTest */
    CMD_ENTRY(0x3802, keyCapFrontPanel, 0, 0),   /* KeyCapFPKeyIndex */
    CMD_ENTRY(0x3810, CMD_RunHwRestriction, 1, PARSER_U8),   /* KeySetRFPairing */
    CMD_ENTRY(0x3821, CMD_RunHwRestriction, 0, 0),   /* KeyGetRFValidPairing */
    CMD_ENTRY(0x3832, CMD_RunHwRestriction, 0, 0),   /* KeyFPCableTest */
    CMD_ENTRY(0x3833, CMD_RunHwRestriction, 3, PARSER_U8, PARSER_U8, PARSER_U8),   /* KeyFPCapSenseTest */
};

u32 CMD_KEY_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
