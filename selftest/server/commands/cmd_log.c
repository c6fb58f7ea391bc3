/*
 * Runs a shell script that packs the logs, after refreshing what it is to pack. logCopy settles
 * the destination, mounts the USB stick when that is the target, has scriptReady put the script in
 * place, takes the snapshots, runs the script and answers with the name it finds in LAST_LOG. Once
 * the stick is mounted, errors travel in status instead of returning early, so that the unmount at
 * the end is reached.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_gfx.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/usb.h"

#include <string.h>
#include <sys/stat.h>

/* The Log module (number 0x44): LogCopy gathers the self test's logs and a
 * snapshot of the box into one tar archive through "bist_logcopy.sh", on the
 * USB stick or where the client says. */

#define LOG_SCRIPT "/tmp/bistscripts/bist_logcopy.sh"
#define LAST_LOG "/tmp/bistglobal/lastLog.txt"
#define GUI_SCREENSHOT "/tmp/bistlog/gui_screenshot.bmp"

extern const unsigned char LOG_CopyScript[];
extern const unsigned LOG_CopyScriptLength;

MODULE_RECORD MODULE_LL_LOG = {1, "LOGIC_LOG"};

/* The destination reaches the script as one argument; it may still only
 * hold what a path of the box is made of. */
static int plainDestination(const char* text)
{
    for (const char* c = text; *c; ++c) {
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))
            continue;
        if (!strchr("._:=,/+-", *c))
            return 0;
    }
    /* Single dots have to pass for names such as a.tar, so the character test lets "/tmp/../a.tar"
       through; this test refuses it. */
    return strstr(text, "..") == NULL;
}

static u32 scriptReady(char* path, u32 size)
{
    if (OSAL_BOX_Path(LOG_SCRIPT, path, size) != BIST_OK)
        return BIST_ERR_PARAMETER;
    /* A script that is already there is kept as it is; the built-in bytes are written just when it
       is missing. */
    if (OSAL_FILE_Exists(LOG_SCRIPT) != BIST_OK) {
        OSAL_PATH_Create("/tmp/bistscripts");
        const u32 status = OSAL_FILE_Replace(LOG_SCRIPT, LOG_CopyScript, LOG_CopyScriptLength);
        if (status != BIST_OK) {
            DEBUG_PRINT("LOG_CMD_Copy: %s not written\n", LOG_SCRIPT);
            return status;
        }
    }
    chmod(path, 0700);
    return BIST_OK;
}

static u32 logCopy(PARSER_ENTRY* e, uintptr_t* p)
{
    OSAL_PATH_Data resource;
    /* The zeroed localPath matters in the form without a parameter: it stays empty, and the script
       then gets no destination argument. */
    memset(&resource, 0, sizeof resource);
    if (e->currentForm.paramCount == 1) {
        const char* destination = (const char*)p[1];
        if (!destination[0] || !strstr(destination, ".tar") || !plainDestination(destination))
            return BIST_ERR_PARAMETER;
        const u32 status = OSAL_PATH_GetData(destination, &resource);
        /* The archive need not exist yet, so a missing file is no error here. */
        if (status != BIST_OK && status != BIST_ERR_FILE_NOT_FOUND)
            return status;
    } else {
        resource.kind = OSAL_PATH_KIND_USB;
    }
    if (resource.kind == OSAL_PATH_KIND_USB) {
        const u32 status = USB_Mount();
        if (status != BIST_OK)
            return status;
    }
    char script[OSAL_BOX_PATH_MAX];
    u32 status = scriptReady(script, sizeof script);
    if (status == BIST_OK) {
        char tmp[OSAL_BOX_PATH_MAX];
        OSAL_BOX_Path("/tmp", tmp, sizeof tmp);
        const char* const remount[] = {"mount", "-oremount", "-osize=10M", "-ttmpfs", "tmpfs", tmp, NULL};
        /* The results of the remount, the screenshot and the MoCA log are not looked at: the
           archive is made from what could be gathered. */
        OSAL_CMD_Execute(0, remount);
        MAIN_PARSER_WriteCoverage();
        if (e->requesterType == APP_TYPE_GUI)
            HAL_GFX_ScreenSaveBMP(GUI_SCREENSHOT);
        CMD_MOCA_WriteDiagLog();
        /* With an empty localPath the first NULL already ends the argument list after "copy". */
        const char* argv[] = {"/bin/bash", script, "copy", resource.localPath[0] ? resource.localPath : NULL, NULL};
        status = OSAL_CMD_Execute(0, argv);
    }
    if (status == BIST_OK) {
        char name[256];
        memset(name, 0, sizeof name);
        u32 length = 0;
        status = OSAL_FILE_Length(LAST_LOG, &length);
        if (status == BIST_OK && length >= sizeof name)
            length = sizeof name - 1;
        if (status == BIST_OK && length)
            status = OSAL_FILE_Read(LAST_LOG, name, 0, length);
        if (status == BIST_OK) {
            /* Cuts at the first dot or newline: "a1.tar" is answered as "a1". Without either,
               strcspn gives the full length and the name stays whole. */
            name[strcspn(name, ".\n")] = 0;
            MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)name, 0, 0);
        }
    }
    if (resource.kind == OSAL_PATH_KIND_USB)
        USB_Umount();
    return status;
}

static PARSER_ENTRY gEntries[] = {
    {.command = 0x4430, .run = logCopy, .formCount = 2,   /* LogCopy */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {PARSER_TEXT}}}},
};

u32 CMD_LOG_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
