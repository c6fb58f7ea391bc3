/*
 * Run operations that answer with a fixed status and add no values, and a helper that appends a
 * byte array to a response.
 */
#include "server/commands/cmd_common.h"

#include "library/bist_status.h"

u32 CMD_RunPass(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)e;
    (void)parameters;
    return BIST_OK;
}

u32 CMD_RunNotSupported(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)e;
    (void)parameters;
    return BIST_ERR_NOT_SUPPORTED;
}

u32 CMD_RunHwRestriction(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)e;
    (void)parameters;
    return BIST_ERR_HW_RESTRICTION;
}

/* Stops at the first value that cannot be added; a count of 0 gives BIST_OK. */
u32 CMD_AddBytes(PARSER_ENTRY* e, const u8* values, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, values[i], 0, 1);
        if (status != BIST_OK)
            return status;
    }
    return BIST_OK;
}
