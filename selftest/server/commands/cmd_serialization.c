#include "server/commands/cmd_common.h"

#include "server/hal/cdi.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_syslog.h"
#include "library/platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The Serialization module (number 0x74): the box's identity in the maker's
 * non-volatile area (MAC address, ESN and the maker's other items), read,
 * written, checked and, for the MAC address, mended from the ESN. */

#define SERIAL_ITEMS 12u
#define SERIAL_MAC_ITEM 3u
#define SERIAL_ESN_ITEM 11u
#define SERIAL_MAC_LENGTH 6u
#define SERIAL_ESN_LENGTH 12u
/* Every check reads at least this much, so a short section shows as
 * invalid (erased bytes) instead of a read past its buffer. */
#define SERIAL_CHECK_MIN 12u

#define SERIAL_ERR_INVALID_MAC 29696u   /* "Invalid MAC" */
#define SERIAL_MAC_REPAIRED 29697u      /* "MAC repaired" */
#define SERIAL_ERR_INVALID_ESN 29708u   /* "Invalid ESN" */
#define SERIAL_ERR_FLASH_VERIFY 10244u  /* "Flash verify" */

MODULE_RECORD MODULE_LL_SERIALIZATION = {0, "LOGIC_SERIALIZATION"};

/* The memory-map section of each item; 0 for the items these commands do
 * not serve. */
static const u8 kSections[SERIAL_ITEMS + 1] = {0, 4, 3, 6, 7, 0, 0, 12, 11, 16, 17, 27, 8};

static int notServed(u32 item)
{
    return item == 5 || item == 6;
}

/* Codes that leave the overall result of an all-items run alone: passes,
 * items without a check and items the box does not have. */
static int passedOver(u32 code)
{
    return code == BIST_OK || code == BIST_ERR_PARAMETER || code == BIST_ERR_NOT_SUPPORTED ||
           code == BIST_ERR_HW_RESTRICTION || code == BIST_ERR_DRV_NOT_SUPPORTED;
}

static void report(const char* format, ...) BIST_PRINTF(1, 2);
static void report(const char* format, ...)
{
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DEBUG_PRINT("%s", line);
    OSAL_SYSLOG_Print("%s", line);
}

u32 CMD_SERIALIZATION_Init(void)
{
    MODULE_LL_SERIALIZATION.initialised = 1;
    return BIST_OK;
}

u32 CMD_SERIALIZATION_Term(void)
{
    MODULE_LL_SERIALIZATION.initialised = 0;
    return BIST_OK;
}

/* The item's bytes (size: at least its section's length), erased-flash
 * 0xFF, or zeros for a get, where the section is not stored. */
static u32 readItem(u32 item, u8 fill, u8** bytes, u32* length)
{
    MEMMAP_SECTION section;
    u32 status = MEMMAP_GetSection(kSections[item], &section);
    if (status != BIST_OK)
        return status;
    const u32 size = section.length > SERIAL_CHECK_MIN ? section.length : SERIAL_CHECK_MIN;
    u8* buffer = OSAL_MEM_Alloc(size);
    if (!buffer)
        return BIST_ERR_NO_MEMORY;
    memset(buffer, fill, size);
    if (section.stored && section.length)
        status = LOGIC_FLASH_Read(section.offset, section.length, buffer);
    if (status != BIST_OK) {
        OSAL_MEM_Free(&buffer);
        return status;
    }
    *bytes = buffer;
    *length = section.length;
    return BIST_OK;
}

static u32 checkMac(const u8* b)
{
    const int valid = !(b[0] & 0x03u) && (b[0] | b[1] | b[2]);
    report("MAC%u         - current is %02X:%02X:%02X:%02X:%02X:%02X - %s\n", 0u, b[0], b[1], b[2], b[3], b[4],
           b[5], valid ? "VALID" : "INVALID");
    return valid ? BIST_OK : SERIAL_ERR_INVALID_MAC;
}

static u32 checkEsn(const u8* b)
{
    char hex[2 * SERIAL_ESN_LENGTH + 1];
    int valid = 1;
    u32 sum = 0;
    for (u32 i = 0; i < SERIAL_ESN_LENGTH; ++i) {
        snprintf(hex + 2 * i, 3, "%02X", b[i]);
        if (b[i] < '0' || b[i] > '9')
            valid = 0;
    }
    for (u32 i = 0; valid && i < SERIAL_ESN_LENGTH - 1; ++i) {
        u32 d = (u32)(b[i] - '0');
        if (i % 2 == 0)
            d = 2 * d > 9 ? 2 * d - 9 : 2 * d;
        sum += d;
    }
    if (valid)
        valid = (u32)(b[SERIAL_ESN_LENGTH - 1] - '0') == (10 - sum % 10) % 10;
    report("%-12s - current is %-17s - %s\n", "ESN", hex, valid ? "VALID" : "INVALID");
    return valid ? BIST_OK : SERIAL_ERR_INVALID_ESN;
}

static u32 checkItem(u32 item)
{
    if (notServed(item) || item == 10)
        return BIST_ERR_NOT_SUPPORTED;
    u8* bytes = NULL;
    u32 length = 0;
    u32 status = readItem(item, 0xFF, &bytes, &length);
    if (status != BIST_OK)
        return status;
    if (item == SERIAL_MAC_ITEM)
        status = checkMac(bytes);
    else if (item == SERIAL_ESN_ITEM)
        status = checkEsn(bytes);
    else
        status = BIST_ERR_PARAMETER;   /* nothing to check */
    OSAL_MEM_Free(&bytes);
    return status;
}

/* A new MAC address from the maker's OUI and the last six ESN digits. */
static u32 repairItem(u32 item)
{
    if (item != SERIAL_MAC_ITEM)
        return BIST_ERR_NOT_SUPPORTED;
    const u8* oui = PLATFORM_GetMACOUI();
    if (!oui)
        return BIST_ERR_NOT_SUPPORTED;
    MEMMAP_SECTION section;
    u32 status = MEMMAP_GetSection(MEMMAP_SECTION_MAC0, &section);
    if (status != BIST_OK)
        return status;
    if (section.length != SERIAL_MAC_LENGTH)
        return BIST_ERR_HW_RESTRICTION;
    u8 digits[CMD_VERSION_ESN_DIGITS];
    status = CMD_VERSION_GetESNDigits(digits);
    if (status != BIST_OK) {
        report("\tNo MAC address from an ESN that is not %u digits\n", CMD_VERSION_ESN_DIGITS);
        return status;
    }
    const u8 mac[SERIAL_MAC_LENGTH] = {oui[0], oui[1], oui[2], (u8)(digits[6] * 16 + digits[7]),
                                       (u8)(digits[8] * 16 + digits[9]), (u8)(digits[10] * 16 + digits[11])};
    status = LOGIC_FLASH_Write(section.offset, SERIAL_MAC_LENGTH, mac);
    if (status != BIST_OK) {
        report("\tProgramming new value (%02X%02X%02X%02X%02X%02X) - FAILED WRITE\n", mac[0], mac[1], mac[2], mac[3],
               mac[4], mac[5]);
        return status;
    }
    u8 back[SERIAL_MAC_LENGTH];
    status = LOGIC_FLASH_Read(section.offset, SERIAL_MAC_LENGTH, back);
    if (status != BIST_OK)
        return status;
    const int same = memcmp(mac, back, sizeof mac) == 0;
    report("\tProgramming new value (%02X%02X%02X%02X%02X%02X) - %s\n", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5], same ? "REPAIRED" : "FAILED VALIDATION");
    return same ? SERIAL_MAC_REPAIRED : SERIAL_ERR_FLASH_VERIFY;
}

static u32 serializationGet(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 item = (u32)p[1];
    if (item < 1 || item > SERIAL_ITEMS)
        return BIST_ERR_PARAMETER;
    if (notServed(item))
        return BIST_ERR_NOT_SUPPORTED;
    if (item == 10)
        return BIST_ERR_HW_RESTRICTION;
    u8* bytes = NULL;
    u32 length = 0;
    u32 status = readItem(item, 0x00, &bytes, &length);
    if (status != BIST_OK)
        return status;
    status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_DATA, (uintptr_t)bytes, 0, length);
    OSAL_MEM_Free(&bytes);
    return status;
}

static u32 serializationSet(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 item = (u32)p[1];
    const u8* value = (const u8*)p[2];
    if (item < 1 || item > SERIAL_ITEMS)
        return BIST_ERR_PARAMETER;
    if (notServed(item))
        return BIST_ERR_NOT_SUPPORTED;
    MEMMAP_SECTION section;
    const u32 status = MEMMAP_GetSection(kSections[item], &section);
    if (status != BIST_OK)
        return status;
    /* All of the item or nothing: a partial value would leave the rest of
     * the old one beside it. */
    if (e->requestLength < 1 || e->requestLength - 1 != section.length)
        return BIST_ERR_PARAMETER;
    if (!section.stored)
        return BIST_OK;
    return LOGIC_FLASH_Write(section.offset, section.length, value);
}

static u32 serializationVerify(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 item = (u32)p[1];
    if (item > SERIAL_ITEMS)
        return BIST_ERR_PARAMETER;
    if (item != 0)
        return checkItem(item);
    u32 overall = BIST_OK;
    for (u32 i = 1; i <= SERIAL_ITEMS; ++i) {
        const u32 code = checkItem(i);
        if (!passedOver(code))
            overall = code;
    }
    return overall;
}

static u32 serializationRepair(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 item = (u32)p[1];
    if (item > SERIAL_ITEMS)
        return BIST_ERR_PARAMETER;
    report("\n");
    if (item != 0) {
        const u32 code = checkItem(item);
        return passedOver(code) ? BIST_OK : repairItem(item);
    }
    u32 overall = BIST_OK;
    for (u32 i = 1; i <= SERIAL_ITEMS; ++i) {
        if (passedOver(checkItem(i)))
            continue;
        const u32 code = repairItem(i);
        if (overall != SERIAL_MAC_REPAIRED && code != BIST_OK)
            overall = code;
    }
    return overall;
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x7410, serializationSet, 2, PARSER_U8, PARSER_DATA),   /* SerializationSet */
    CMD_ENTRY(0x7420, serializationGet, 1, PARSER_U8),               /* SerializationGet */
    CMD_ENTRY(0x7430, serializationVerify, 1, PARSER_U8),            /* SerializationVerify */
    CMD_ENTRY(0x7431, serializationRepair, 1, PARSER_U8),            /* SerializationRepair */
};

u32 CMD_SERIALIZATION_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
