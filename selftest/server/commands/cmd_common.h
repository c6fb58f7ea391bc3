#ifndef BIST_CMD_COMMON_H
#define BIST_CMD_COMMON_H

/* What the command modules share: the table getters the registry calls at
 * start, the run operations of commands that answer without touching the
 * hardware, and the shorthand for a table entry. */

#include "server/main_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An entry of one parameter form: CMD_ENTRY(id, run, count, types...). */
#define CMD_ENTRY(id, runFn, count, ...)                                                    \
    {                                                                                       \
        .command = (id), .run = (runFn), .formCount = 1,                                    \
        .forms = {{.paramCount = (count), .paramTypes = {__VA_ARGS__}}},                    \
    }
#define CMD_COUNT(table) ((u32)(sizeof(table) / sizeof((table)[0])))

u32 CMD_RunPass(PARSER_ENTRY* e, uintptr_t* parameters);           /* 0, no values */
u32 CMD_RunNotSupported(PARSER_ENTRY* e, uintptr_t* parameters);   /* 6 */
u32 CMD_RunHwRestriction(PARSER_ENTRY* e, uintptr_t* parameters);  /* 8 */
/* Appends count u8 values. */
u32 CMD_AddBytes(PARSER_ENTRY* e, const u8* values, u32 count);

u32 CMD_INTERNAL_GetTable(PARSER_TABLE* table);
u32 CMD_AUDIO_GetTable(PARSER_TABLE* table);
u32 CMD_BOX_GetTable(PARSER_TABLE* table);
u32 CMD_CHIP_GetTable(PARSER_TABLE* table);
u32 CMD_CLIENT_GetTable(PARSER_TABLE* table);
u32 CMD_CONTROL_GetTable(PARSER_TABLE* table);
u32 CMD_FLASH_GetTable(PARSER_TABLE* table);
u32 CMD_GFX_GetTable(PARSER_TABLE* table);
u32 CMD_HD_GetTable(PARSER_TABLE* table);
u32 CMD_KEY_GetTable(PARSER_TABLE* table);
/* The key module's state and the key nodes; its term closes them. */
u32 CMD_KEY_Init(void);
u32 CMD_KEY_Term(void);
/* Keys are no longer forwarded to a client that has gone. */
void CMD_KEY_ClientGone(u32 pid);
u32 CMD_LED_GetTable(PARSER_TABLE* table);
/* Ends a running pattern and frees the built-in ones. */
u32 CMD_LED_Term(void);
u32 CMD_LOG_GetTable(PARSER_TABLE* table);
u32 CMD_MOCA_GetTable(PARSER_TABLE* table);
/* The MoCA diagnostics log, the module set up first when needed. */
u32 CMD_MOCA_WriteDiagLog(void);
/* Stops MoCA when it runs. */
u32 CMD_MOCA_Term(void);
u32 CMD_NETWORK_GetTable(PARSER_TABLE* table);
/* The address of an interface (1) after mode 0 (read), 1 (DHCP) or 2 (DHCP
 * unless a static address was set); 10 until MoCA has started. */
u32 CMD_NETWORK_AddressStep(u32 interface, u32 mode, u8 address[4]);
u32 CMD_NETWORK_GetMACText(char text[18]);
/* Downloads an http:// resource on the port, waiting for it: the record
 * tells where it went. 1 (the running flag) while another download runs. */
struct OSAL_PATH_Data;
u32 CMD_NETWORK_Download(const char* resource, struct OSAL_PATH_Data* record);
/* Waits for a download in flight and stops the file server. */
u32 CMD_NETWORK_Term(void);
u32 CMD_PLAY_GetTable(PARSER_TABLE* table);
u32 CMD_RF4CE_GetTable(PARSER_TABLE* table);
u32 CMD_SDRAM_GetTable(PARSER_TABLE* table);
u32 CMD_SECURITY_GetTable(PARSER_TABLE* table);
u32 CMD_SERIALIZATION_GetTable(PARSER_TABLE* table);
u32 CMD_TEMPERATURE_GetTable(PARSER_TABLE* table);
u32 CMD_USB_GetTable(PARSER_TABLE* table);
u32 CMD_VERSION_GetTable(PARSER_TABLE* table);
u32 CMD_VIDEO_GetTable(PARSER_TABLE* table);

#ifdef __cplusplus
}
#endif

#endif
