/*
 * Answers the version and identity commands. The handlers fetch a value from the client image,
 * flash, hardware layer, platform or a file, and add it to the response of their parser entry;
 * when fetching fails they return that status and add nothing. The two logs and the single tags
 * come from a shell script, which runVersionsScript puts in place if needed and runs.
 * CMD_VERSION_GetESNDigits is also open to other modules. gEntries maps command numbers to
 * handlers, with several numbers sharing one.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_flash.h"
#include "server/hal/hal_smalldevices.h"
#include "server/main.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/platform.h"

#include <stdio.h>
#include <string.h>

/* The Version module (number 0x88, and the legacy numbers of the first
 * boxes): the versions of the self test, the client image, the boot loader,
 * the board, the drivers and the installed components, and the receiver
 * id. */

#define VERSION_NODE "/dev/vaz/versioninformation"
#define VERSION_GLOBALS_SCRIPT "/tmp/bistscripts/bist_globals.sh"
#define VERSION_TAGS_LOG "/tmp/bistlog/versionTags.log"
#define VERSION_COMPONENTS_LOG "/tmp/bistlog/versionComponents.log"
/* Longest text that addText answers. The buffers handed to it are one byte larger, for the
   terminator. */
#define VERSION_TEXT_MAX 79u

/* The self test's own version, 8.18. */
static u32 versionGetBIST(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    static const u8 kVersion[] = {8, 18};
    return CMD_AddBytes(e, kVersion, sizeof kVersion);
}

/* The two version bytes followed by a 16-bit zero as the candidate number, so 8, 18 and then 0. */
static u32 versionGetBISTCandidate(PARSER_ENTRY* e, uintptr_t* parameters)
{
    const u32 status = versionGetBIST(e, parameters);
    return status == BIST_OK ? MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, 0, 0, 2) : status;
}

/* Reads the ESN tag from the version node and turns its characters into values 0 to 9, so '7'
   becomes 7. On a bad character the digits before it are already written, so the array may be used
   only after BIST_OK. */
u32 CMD_VERSION_GetESNDigits(u8 digits[CMD_VERSION_ESN_DIGITS])
{
    if (!digits)
        return BIST_ERR_PARAMETER;
    char esn[CMD_VERSION_ESN_DIGITS + 1] = "";
    const u32 status = OSAL_FILE_GetTagString(VERSION_NODE, "ESN", esn, sizeof esn);
    if (status != BIST_OK)
        return status;
    /* A short or mistyped ESN is no receiver id: its "digits" would be
     * whatever the characters' codes give, and the MAC made from them. */
    for (u32 i = 0; i < CMD_VERSION_ESN_DIGITS; ++i) {
        /* A short ESN fails here as well: its terminator is below '0'. */
        if (esn[i] < '0' || esn[i] > '9') {
            DEBUG_PRINT("VERSION: the ESN \"%s\" is not %u decimal digits\n", esn, CMD_VERSION_ESN_DIGITS);
            return HAL_ERR_DRV_UNEXPECTED;
        }
        digits[i] = (u8)(esn[i] - '0');
    }
    return BIST_OK;
}

/* Adds the first line of the text, at most 79 characters, without a terminator. The text is cut in
   place, so the caller has to pass a writable buffer. */
static u32 addText(PARSER_ENTRY* e, char* text)
{
    /* strcspn gives the full length when there is no line end; the write then just replaces the
       terminator with itself. */
    text[strcspn(text, "\r\n")] = 0;
    if (strlen(text) > VERSION_TEXT_MAX)
        text[VERSION_TEXT_MAX] = 0;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)text, 0, (u32)strlen(text));
}

static u32 versionGetMW(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 version = 0;
    const u32 status = CMD_CLIENT_GetBootedMinorVersion(&version);
    return status == BIST_OK ? MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, version, 0, 4) : status;
}

static u32 versionGetMWName(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    char text[VERSION_TEXT_MAX + 1] = "";
    const u32 status = CMD_CLIENT_GetBootedBuildId(text, sizeof text);
    return status == BIST_OK ? addText(e, text) : status;
}

/* Reads four bytes from the place the memory map gives for the boot loader's version. The first
   three go out as one 24-bit number, highest byte first, and the fourth as a byte of its own: 01
   02 03 04 gives 0x010203 and then 4. */
static u32 versionGetBSL(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    MEMMAP_SECTION section;
    u32 status = MEMMAP_GetSection(MEMMAP_SECTION_BSLVERSION, &section);
    if (status != BIST_OK)
        return status;
    u8 bytes[4] = {0};
    status = HAL_FLASH_ReadNVRAM(section.offset, sizeof bytes, bytes);
    if (status != BIST_OK)
        return status;
    const u32 version = (u32)bytes[0] << 16 | (u32)bytes[1] << 8 | bytes[2];
    status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U24, version, 0, 3);
    return status == BIST_OK ? CMD_AddBytes(e, &bytes[3], 1) : status;
}

/* Major and minor are bytes in the hardware layer but go out as 16-bit values, major first. The
   minor is added only when the major went in. */
static u32 versionGetHW(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 major = 0, minor = 0;
    u32 status = HAL_VERSION_GetHardwareRevision(&major, &minor);
    if (status == BIST_OK)
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, major, 0, 2);
    return status == BIST_OK ? MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, minor, 0, 2) : status;
}

/* The receiver id goes out as one byte per digit with the values 0 to 9, not as characters. */
static u32 versionGetRID(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 digits[CMD_VERSION_ESN_DIGITS];
    const u32 status = CMD_VERSION_GetESNDigits(digits);
    return status == BIST_OK ? CMD_AddBytes(e, digits, CMD_VERSION_ESN_DIGITS) : status;
}

/* Model first, then manufacturer, each cut to its low byte. */
static u32 versionGetModelManufacturer(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    const u8 values[2] = {(u8)PLATFORM_GetBISTModelID(), (u8)PLATFORM_GetBISTManufacturerID()};
    return CMD_AddBytes(e, values, 2);
}

/* The platform string goes out whole; it does not pass through addText, so neither the 79
   character limit nor the cut at a line end applies. */
static u32 versionGetModelString(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)PLATFORM_GetPlatformString(), 0,
                                   (u32)strlen(PLATFORM_GetPlatformString()));
}

static u32 versionGetDriver(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    char text[VERSION_TEXT_MAX + 1] = "";
    const u32 status = HAL_VERSION_GetDriverVersion(text, sizeof text);
    return status == BIST_OK ? addText(e, text) : status;
}

/* Collects the version tags and the components' versions into their logs. */
static u32 runVersionsScript(void)
{
    /* The script is written from the built-in text only when it is not there yet; a copy already
       in place is run as it stands. */
    if (OSAL_FILE_Exists(VERSION_GLOBALS_SCRIPT) != BIST_OK &&
        OSAL_FILE_Replace(VERSION_GLOBALS_SCRIPT, MAIN_GlobalsScript, MAIN_GlobalsScriptLength) != BIST_OK)
        return BIST_ERR_OS;
    char script[OSAL_BOX_PATH_MAX];
    /* bash gets the path that OSAL_BOX_Path writes out, while the OSAL_FILE calls above take the
       plain one. */
    if (OSAL_BOX_Path(VERSION_GLOBALS_SCRIPT, script, sizeof script) != BIST_OK)
        return BIST_ERR_PARAMETER;
    const char* const argv[] = {"/bin/bash", script, "versions", NULL};
    const u32 status = OSAL_CMD_Execute(0, argv);
    if (status != BIST_OK)
        DEBUG_PRINT("VERSION: %s versions: %u\n", VERSION_GLOBALS_SCRIPT, status);
    return status;
}

/* Looks one tag up in the tags log. The parameter's text pointer is in p[1], as the parameters
   count from 1. */
static u32 versionGetTag(PARSER_ENTRY* e, uintptr_t* p)
{
    const char* tag = (const char*)p[1];
    /* The script runs only when the log is missing, so repeated tag queries read the same log
       until a log command runs the script again. Its result is dropped; the lookup below decides
       the answer. */
    if (OSAL_FILE_Exists(VERSION_TAGS_LOG) != BIST_OK)
        runVersionsScript();
    char value[VERSION_TEXT_MAX + 1] = "";
    const u32 status = OSAL_FILE_GetTagString(VERSION_TAGS_LOG, tag, value, sizeof value);
    return status == BIST_OK ? addText(e, value) : status;
}

/* A whole log as it is; the script's own failure shows as a missing or
 * stale log rather than in the answer. */
static u32 addLog(PARSER_ENTRY* e, const char* log)
{
    runVersionsScript();
    OSAL_FILE_Record file = {0, 0, NULL};
    u32 status = OSAL_FILE_Open(log, &file);
    if (status != BIST_OK)
        return status;
    status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_RAW, (uintptr_t)file.data, 0, file.length);
    /* Closed only after the response call, which is handed file.data. */
    OSAL_FILE_Close(&file);
    return status;
}

static u32 versionGetTagsLog(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return addLog(e, VERSION_TAGS_LOG);
}

static u32 versionGetComponentsLog(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return addLog(e, VERSION_COMPONENTS_LOG);
}

/* Answers the first line of a component's version file; the name abc leads to
   /opt/abc/VERSION.TXT. An empty name, one with a slash and one with two dots in a row, such as
   a..b, are refused. */
static u32 versionGetComponent(PARSER_ENTRY* e, uintptr_t* p)
{
    const char* name = (const char*)p[1];
    /* The name picks a folder under /opt, never a file elsewhere. */
    if (!name[0] || strchr(name, '/') || strstr(name, ".."))
        return BIST_ERR_PARAMETER;
    char path[OSAL_FILE_PATH_MAX + 1];
    /* snprintf returns the length the whole path would need, so a value that reaches the buffer
       size means a cut path, which could name another file. */
    if (snprintf(path, sizeof path, "/opt/%s/VERSION.TXT", name) >= (int)sizeof path)
        return BIST_ERR_PARAMETER;
    OSAL_FILE_Record file = {0, 0, NULL};
    u32 status = OSAL_FILE_Open(path, &file);
    if (status != BIST_OK)
        return status;
    char* text = (char*)file.data;
    /* The line is cut inside the file's own buffer, so the record has to stay open until the
       response is added. Unlike addText, there is no limit of 79 characters. */
    text[strcspn(text, "\r\n")] = 0;
    status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)text, 0, (u32)strlen(text));
    OSAL_FILE_Close(&file);
    return status;
}

/* The numbers 0x0006, 0x0009, 0x8820 and 0x8828 share versionGetBIST, so the "spec" commands
   answer the self test's version too; 0x0004 and 0x8826 share the model and manufacturer. The two
   rows with PARSER_TEXT take one text, which their handlers read from p[1]. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x0004, versionGetModelManufacturer, 0, 0),   /* LegacyVersionGetModelManufacturer */
    CMD_ENTRY(0x0006, versionGetBIST, 0, 0),   /* LegacyVersionGetBIST */
    CMD_ENTRY(0x0009, versionGetBIST, 0, 0),   /* LegacyVersionGetSpec */
    CMD_ENTRY(0x8820, versionGetBIST, 0, 0),   /* VersionGetBIST */
    CMD_ENTRY(0x8821, versionGetMW, 0, 0),   /* VersionGetMW */
    CMD_ENTRY(0x8822, versionGetMWName, 0, 0),   /* VersionGetMWName */
    CMD_ENTRY(0x8823, versionGetBSL, 0, 0),   /* VersionGetBSL */
    CMD_ENTRY(0x8824, versionGetHW, 0, 0),   /* VersionGetHW */
    CMD_ENTRY(0x8825, versionGetRID, 0, 0),   /* VersionGetRID */
    CMD_ENTRY(0x8826, versionGetModelManufacturer, 0, 0),   /* VersionGetModelManufacturer */
    CMD_ENTRY(0x8827, versionGetModelString, 0, 0),   /* VersionGetModelString */
    CMD_ENTRY(0x8828, versionGetBIST, 0, 0),   /* VersionGetSpec */
    CMD_ENTRY(0x8829, versionGetDriver, 0, 0),   /* VersionGetDriver */
    CMD_ENTRY(0x882A, versionGetBISTCandidate, 0, 0),   /* VersionGetBISTCandidate */
    CMD_ENTRY(0x882C, versionGetTag, 1, PARSER_TEXT),   /* VersionGetTag */
    CMD_ENTRY(0x882D, versionGetTagsLog, 0, 0),   /* VersionGetTagsLog */
    CMD_ENTRY(0x882E, versionGetComponent, 1, PARSER_TEXT),   /* VersionGetComponent */
    CMD_ENTRY(0x882F, versionGetComponentsLog, 0, 0),   /* VersionGetComponentsLog */
};

/* Hands out a pointer to the static array, not a copy; a null table answers 1. */
u32 CMD_VERSION_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
