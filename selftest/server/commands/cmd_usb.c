#include "server/commands/cmd_common.h"

/* The USB module (number 0x84): the commands that answer without the
 * hardware. */

static u32 usbCapCount(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 1, 0, 1);
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x8400, usbCapCount, 0, 0),   /* USBCapCount */
};

u32 CMD_USB_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
