#include "server/commands/cmd_common.h"

#include "library/bist_status.h"
#include "library/osal_file.h"

#include <stdio.h>

/* The Client module (number 0x14): the headers of the client software
 * images, read from the information files the client script makes. */

#define CLIENT_INFO_BOOTED "/tmp/bistglobal/clientVersionInfoBooted"
#define CLIENT_INFO_WRITABLE "/tmp/bistglobal/clientVersionInfoWritable"

u32 CMD_CLIENT_GetBootedMinorVersion(u32* version)
{
    if (!version)
        return BIST_ERR_PARAMETER;
    s32 value = 0;
    const u32 status = OSAL_FILE_GetTagInt(CLIENT_INFO_BOOTED, "sw_minor_version", &value);
    if (status == BIST_OK)
        *version = (u32)value;
    return status;
}

u32 CMD_CLIENT_GetBootedBuildId(char* text, u32 size)
{
    if (!text || size == 0)
        return BIST_ERR_PARAMETER;
    return OSAL_FILE_GetTagString(CLIENT_INFO_BOOTED, "sw_build_id", text, size);
}

u32 CMD_CLIENT_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = NULL;
    table->count = 0;
    return 0;
}
