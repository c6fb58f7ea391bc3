/*
 * Drives one shell script and reads back the tag files it leaves under /tmp/bistglobal. Every
 * script call goes through runScript, which puts the script in place if needed and turns three of
 * its codes into client errors. CMD_CLIENT_Init requests the information of the booted and the
 * writable image and hands the flash commands a writer; the image query and the version getters
 * then read those files. An update started by the flash module arrives through writeImage and ends
 * in CMD_CLIENT_ImageUpdate.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/cdi.h"
#include "server/hal/hal_smalldevices.h"

#include "library/bist_status.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_path.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* The Client module (number 0x14): the headers of the client software
 * images, the booted flag and the image update, all through the box's
 * updater, which the module's own script drives. */

#define CLIENT_SCRIPT "/tmp/bistscripts/bist_client.sh"
#define CLIENT_INFO_BOOTED "/tmp/bistglobal/clientVersionInfoBooted"
#define CLIENT_INFO_WRITABLE "/tmp/bistglobal/clientVersionInfoWritable"
#define CLIENT_PROGRESS "/tmp/bistglobal/clientUpdateProgress"

#define CLIENT_ERR_FLASH_WRITE 5120u   /* "Client flash write" */
#define CLIENT_ERR_BOOTVAR 5121u       /* "Client boot variables" */
#define CLIENT_ERR_INVALID_IMAGE 5122u /* "Client invalid image" */

#define CLIENT_TEXT_SIZE 100u

extern const unsigned char CMD_CLIENT_Script[];
extern const unsigned CMD_CLIENT_ScriptLength;

MODULE_RECORD MODULE_LL_CLIENT = {0, "LOGIC_CLIENT"};

/* The client's field number is the index into this table, so the order is part of the command's
   interface; number picks integer or text reading. A new row needs the field limit in
   clientGetImageInfo raised with it. */
static const struct {
    const char* tag;
    int number;
} kFields[13] = {
    {"image_num", 1},      {"header_version", 1}, {"header_length", 1},    {"bss_offset", 1}, {"bss_length", 1},
    {"sw_build_date", 0},  {"hw_make", 0},        {"hw_model", 0},         {"mfg_build_id", 0},
    {"mfg_info", 0},       {"sw_build_id", 0},    {"sw_major_version", 1}, {"sw_minor_version", 1},
};

/* Leaves the box path of the script in path for the caller's argument list. A script already there
   is kept as it is, so new built-in contents take effect only once the old file is gone. */
static u32 writeScriptIfMissing(char* path, u32 size)
{
    if (OSAL_BOX_Path(CLIENT_SCRIPT, path, size) != BIST_OK)
        return BIST_ERR_PARAMETER;
    if (OSAL_FILE_Exists(CLIENT_SCRIPT) == BIST_OK)
        return BIST_OK;
    const u32 status = OSAL_FILE_Replace(CLIENT_SCRIPT, CMD_CLIENT_Script, CMD_CLIENT_ScriptLength);
    /* chmod is a plain libc call and gets the mapped path, while the OSAL_FILE calls take the
       unmapped name. */
    if (status == BIST_OK)
        chmod(path, 0700);
    return status;
}

/* Codes other than these three pass through unchanged, 0 included, so success stays BIST_OK. */
static u32 mapped(u32 code)
{
    switch (code) {
    case 32:
        return CLIENT_ERR_FLASH_WRITE;
    case 33:
        return CLIENT_ERR_BOOTVAR;
    case 34:
        return CLIENT_ERR_INVALID_IMAGE;
    default:
        return code;
    }
}

/* The script with its function and up to two parameters, each an argument
 * of its own: a file name never becomes part of a shell line. */
static u32 runScript(const char* function, const char* first, const char* second)
{
    char script[OSAL_BOX_PATH_MAX];
    const u32 status = writeScriptIfMissing(script, sizeof script);
    if (status != BIST_OK)
        return status;
    /* The first null ends the list: when first is null, as for setBootedFlag, the script gets only
       its function name. */
    const char* const argv[] = {"/bin/bash", script, function, first, second, NULL};
    return mapped(OSAL_CMD_Execute(0, argv));
}

static const char* infoFile(u32 image)
{
    return image == 0 ? CLIENT_INFO_BOOTED : CLIENT_INFO_WRITABLE;
}

static u32 writeImage(const OSAL_PATH_Data* resource, void* memory, u32 memorySize)
{
    if (!resource)
        return BIST_ERR_PARAMETER;
    return CMD_CLIENT_ImageUpdate(resource->localPath, memory, memorySize);
}

u32 CMD_CLIENT_Init(void)
{
    if (MODULE_LL_CLIENT.initialised)
        return BIST_OK;
    CMD_FLASH_SetImageWriter(writeImage);
    /* Both results are dropped: a failed imageInfo does not stop the start, and clientGetImageInfo
       checks later whether the file exists. */
    runScript("imageInfo", "booted", NULL);
    runScript("imageInfo", "writable", NULL);
    MODULE_LL_CLIENT.initialised = 1;
    return BIST_OK;
}

u32 CMD_CLIENT_Term(void)
{
    CMD_FLASH_SetImageWriter(NULL);
    MODULE_LL_CLIENT.initialised = 0;
    return BIST_OK;
}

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

u32 CMD_CLIENT_ImageUpdate(const char* localPath, const void* buffer, u32 size)
{
    if (!localPath)
        return BIST_ERR_PARAMETER;
    u32 status = BIST_OK;
    /* Without a buffer the image is taken to be at localPath already, as after a download to the
       RAM disk. A failed write skips the script but still reaches the release below. */
    if (buffer)
        status = OSAL_FILE_Write(localPath, buffer, 0, size);
    if (status == BIST_OK) {
        char path[OSAL_BOX_PATH_MAX];
        status = OSAL_BOX_Path(localPath, path, sizeof path);
        if (status == BIST_OK)
            status = runScript("imageUpdate", path, NULL);
    }
    /* Whatever the result: the image's room is given back. */
    OSAL_PATH_Unmount(OSAL_PATH_RAMDISK);
    HAL_CONTIG_Release();
    return status;
}

u32 CMD_CLIENT_UpdateProgress(u8* percent)
{
    if (!percent)
        return BIST_ERR_PARAMETER;
    char progress[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(CLIENT_PROGRESS, progress, sizeof progress) != BIST_OK)
        return BIST_ERR_PARAMETER;
    u32 status = runScript("updateProgress", progress, NULL);
    if (status != BIST_OK)
        return status;
    s32 value = 0;
    status = OSAL_FILE_GetTagInt(CLIENT_PROGRESS, "Progress", &value);
    /* Clamped before narrowing to u8: 130 gives 100 and -1 gives 0, where a bare cast would turn
       300 into 44. */
    if (status == BIST_OK)
        *percent = (u8)(value < 0 ? 0 : value > 100 ? 100 : value);
    return status;
}

static u32 clientSetBootedFlag(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return runScript("setBootedFlag", NULL, NULL);
}

static u32 clientGetImageInfo(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 image = (u32)p[1], field = (u32)p[2];
    if (image > 1 || field > 12)
        return BIST_ERR_PARAMETER;
    const char* file = infoFile(image);
    u32 status = OSAL_FILE_Exists(file);
    if (status != BIST_OK)
        return status;
    /* Image 1 with field 11 reads sw_major_version from the writable file as a u32; field 10 reads
       sw_build_id as text. The two branches report a failed read with different codes. */
    if (kFields[field].number) {
        s32 value = 0;
        status = OSAL_FILE_GetTagInt(file, kFields[field].tag, &value);
        if (status != BIST_OK)
            return BIST_ERR_NOT_SUPPORTED;
        return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, (u32)value, 0, 4);
    }
    char text[CLIENT_TEXT_SIZE] = "";
    status = OSAL_FILE_GetTagString(file, kFields[field].tag, text, sizeof text);
    if (status != BIST_OK)
        return BIST_ERR_DRV_NOT_SUPPORTED;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)text, 0, (u32)strlen(text));
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x1410, clientSetBootedFlag, 0, 0),                  /* ClientSetBootedFlag */
    CMD_ENTRY(0x1420, clientGetImageInfo, 2, PARSER_U8, PARSER_U8), /* ClientGetImageInfo */
};

u32 CMD_CLIENT_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
