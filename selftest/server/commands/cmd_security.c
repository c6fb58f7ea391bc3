#include "server/commands/cmd_common.h"

#include "server/signature/signature.h"

#include "library/bist_status.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_path.h"

#include <stdio.h>
#include <string.h>

/* The Security module (number 0x70): the makers' signature on a file that
 * an operator downloaded. A verified file in /tmp gets a marker beside it
 * holding the digest that was verified, which the scripts that run such
 * files check again right before they run them. */

/* Markers go beside files in /tmp only: a name that climbs out of it with
 * ".." must not leave one elsewhere. */
static int markedPlace(const char* path)
{
    if (strncmp(path, "/tmp/", 5) != 0)
        return 0;
    for (const char* at = strstr(path, ".."); at; at = strstr(at + 2, ".."))
        if (at[-1] == '/' && (at[2] == '/' || at[2] == 0))
            return 0;
    return 1;
}

static u32 securitySignatureTest(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u8 signature[SIGNATURE_LENGTH];
    for (u32 i = 0; i < SIGNATURE_LENGTH; ++i)
        signature[i] = (u8)p[1 + i];
    const char* resource = (const char*)p[1 + SIGNATURE_LENGTH];
    if (!resource)
        return BIST_ERR_PARAMETER;
    if (strcmp(resource, "mem://iperf") == 0)
        resource = "/tmp/iperf";

    OSAL_PATH_Data where;
    u32 status = OSAL_PATH_GetData(resource, &where);
    if (status != BIST_OK)
        return status;
    /* The bytes exactly as stored: the whole-file loader turns a last line
     * feed into the text's end, which would change what is hashed. */
    u32 length = 0;
    status = OSAL_FILE_Length(where.localPath, &length);
    if (status != BIST_OK)
        return status;
    u8* data = OSAL_MEM_Alloc(length);
    if (!data)
        return BIST_ERR_NO_MEMORY;
    status = OSAL_FILE_Read(where.localPath, data, 0, length);
    if (status == BIST_OK) {
        status = SIGNATURE_VerifyData(data, length, signature);
        u8 digest[20];
        if (status == BIST_OK && markedPlace(where.localPath) && SIGNATURE_Sha1(data, length, digest) == BIST_OK) {
            char marker[sizeof where.localPath + 8];
            snprintf(marker, sizeof marker, "%s.signed", where.localPath);
            char text[2 * sizeof digest + 2];
            for (u32 i = 0; i < sizeof digest; ++i)
                snprintf(text + 2 * i, 3, "%02x", digest[i]);
            text[2 * sizeof digest] = '\n';
            text[2 * sizeof digest + 1] = 0;
            OSAL_FILE_Replace(marker, text, 2 * sizeof digest + 1);
        }
    }
    OSAL_MEM_Free(&data);
    return status;
}

/* 40 signature bytes, then the file's resource name. */
#define U8X10 PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8, PARSER_U8

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x7030, securitySignatureTest, SIGNATURE_LENGTH + 1, U8X10, U8X10, U8X10, U8X10,
              PARSER_TEXT),   /* SecuritySignatureTest */
};

u32 CMD_SECURITY_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
