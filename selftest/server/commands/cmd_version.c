#include "server/commands/cmd_common.h"

#include "library/bist_status.h"

/* The Version module (number 0x88): the commands that answer without the
 * hardware. */

/* The self test's own version, 8.18. */
static u32 versionGetBIST(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kVersion[] = {8, 18};
    return CMD_AddBytes(e, kVersion, sizeof kVersion);
}

static u32 versionGetBISTCandidate(PARSER_ENTRY* e, uintptr_t* parameters)
{
    const u32 status = versionGetBIST(e, parameters);
    return status == BIST_OK ? MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, 0, 0, 2) : status;
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0006, versionGetBIST, 0, 0),   /* LegacyVersionGetBIST */
    CMD_ENTRY(0x0009, versionGetBIST, 0, 0),   /* LegacyVersionGetSpec */
    CMD_ENTRY(0x8820, versionGetBIST, 0, 0),   /* VersionGetBIST */
    CMD_ENTRY(0x8828, versionGetBIST, 0, 0),   /* VersionGetSpec */
    CMD_ENTRY(0x882A, versionGetBISTCandidate, 0, 0),   /* VersionGetBISTCandidate */
};

u32 CMD_VERSION_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
