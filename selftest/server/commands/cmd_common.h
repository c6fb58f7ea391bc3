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
/* The AUDIO group and the tone state; term ends a tone that plays. */
u32 CMD_AUDIO_Init(void);
u32 CMD_AUDIO_Term(void);
/* output 0 all, 1 analogue, 2 digital; mute 0 or 1. */
u32 LOGIC_AUDIO_SetMuteState(u32 output, u32 mute);
u32 CMD_BOX_GetTable(PARSER_TABLE* table);
u32 CMD_CHIP_GetTable(PARSER_TABLE* table);
u32 CMD_CLIENT_GetTable(PARSER_TABLE* table);
/* Makes the image information files (through the updater when needed). */
u32 CMD_CLIENT_Init(void);
u32 CMD_CLIENT_Term(void);
/* "sw_minor_version" and "sw_build_id" of the booted image's information. */
u32 CMD_CLIENT_GetBootedMinorVersion(u32* version);
u32 CMD_CLIENT_GetBootedBuildId(char* text, u32 size);
/* Writes the image at localPath (from buffer first, when one is given) into
 * the writable bank; the RAM disk is unmounted afterwards in every case. */
u32 CMD_CLIENT_ImageUpdate(const char* localPath, const void* buffer, u32 size);
/* The percentage of the running image update. */
u32 CMD_CLIENT_UpdateProgress(u8* percent);
u32 CMD_CONTROL_GetTable(PARSER_TABLE* table);
u32 CMD_FLASH_GetTable(PARSER_TABLE* table);
/* The FLASH group; term ends it. */
u32 CMD_FLASH_Init(void);
u32 CMD_FLASH_Term(void);
/* Writes a client image from a resource (memory: the contiguous buffer
 * behind a mem:// resource, else null); given by the client image commands,
 * without one an update answers 6. */
struct OSAL_PATH_Data;
typedef u32 (*CMD_FLASH_ImageWriter)(const struct OSAL_PATH_Data* resource, void* memory, u32 memorySize);
void CMD_FLASH_SetImageWriter(CMD_FLASH_ImageWriter writer);
/* Flash access of the other modules, each under the FLASH group. */
u32 LOGIC_FLASH_Read(u32 offset, u32 length, void* buffer);
u32 LOGIC_FLASH_Write(u32 offset, u32 length, const void* buffer);
u32 LOGIC_FLASH_FSMount(void);
u32 LOGIC_FLASH_FSUnmount(void);
u32 CMD_GFX_GetTable(PARSER_TABLE* table);
u32 CMD_HD_GetTable(PARSER_TABLE* table);
/* output 0 component and HDMI, 1 HDMI, 2 component; format 0 to 24. */
u32 LOGIC_HD_SetFormat(u32 output, u32 format);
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
/* Downloads the http:// resource of the record on the port with the address
 * it has (no address step, so no wait for MoCA), waiting for it: the record
 * then tells where it went (a file in /tmp, or from 1 MiB on the RAM disk,
 * the kind then mem://). 1 (the running flag) while another download runs. */
struct OSAL_PATH_Data;
u32 CMD_NETWORK_Download(struct OSAL_PATH_Data* resource);
/* Called by a NetworkDownloadFile task once its result is out, just before
 * it ends; null in the server. Lets a test start the next download at that
 * very moment. */
typedef void (*CMD_NETWORK_DownloadEndHook)(void);
void CMD_NETWORK_SetDownloadEndHook(CMD_NETWORK_DownloadEndHook hook);
/* Waits for a download in flight and stops the file server. */
u32 CMD_NETWORK_Term(void);
u32 CMD_PLAY_GetTable(PARSER_TABLE* table);
/* Stops what plays. */
u32 CMD_PLAY_Term(void);
u32 CMD_RF4CE_GetTable(PARSER_TABLE* table);
/* The RF4CE group, set up and ended by the key module. */
u32 CMD_RF4CE_GroupInit(void);
u32 CMD_RF4CE_GroupTerm(void);
/* Ends the radio before flash is erased, and starts it again after. */
u32 LOGIC_RF4CE_Stop(void);
u32 LOGIC_RF4CE_Start(void);
u32 CMD_SDRAM_GetTable(PARSER_TABLE* table);
/* Ends the SDRAM group. */
u32 CMD_SDRAM_Term(void);
u32 CMD_SECURITY_GetTable(PARSER_TABLE* table);
u32 CMD_SERIALIZATION_GetTable(PARSER_TABLE* table);
u32 CMD_SERIALIZATION_Init(void);
u32 CMD_SERIALIZATION_Term(void);
u32 CMD_TEMPERATURE_GetTable(PARSER_TABLE* table);
u32 CMD_USB_GetTable(PARSER_TABLE* table);
u32 CMD_VERSION_GetTable(PARSER_TABLE* table);
/* The twelve digits of the box's ESN, each 0 to 9; 261 when the ESN is
 * not twelve decimal digits. */
#define CMD_VERSION_ESN_DIGITS 12u
u32 CMD_VERSION_GetESNDigits(u8 digits[CMD_VERSION_ESN_DIGITS]);
u32 CMD_VIDEO_GetTable(PARSER_TABLE* table);
/* output 0 composite, component and HDMI; 1, 2, 3, 5 the analogue outlets;
 * 4 HDMI. mute 0 or 1. */
u32 LOGIC_VIDEO_SetMuteState(u32 output, u32 mute);

#ifdef __cplusplus
}
#endif

#endif
