/*
 * Answers the build query from marker files, moves the self test between run levels and launches
 * the menu program in the background. The handlers keep no state of their own: a run level is
 * applied by calling the main, audio, video and key modules directly.
 */
#include "server/commands/cmd_common.h"

#include "server/main.h"
#include "server/main_client.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"

#include <stdio.h>
#include <string.h>

/* The Control module (number 0x18): how the self test was built and
 * started, its run level, and the start of the menu program. */

static u32 controlCapBuild(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u8 values[3] = {2, 0, 0};
    values[1] = OSAL_FILE_Exists("/tmp/bistglobal/production") == BIST_OK;
    /* The nfs marker is tested first and wins when both exist; a production box with only the usb
       marker answers 2, 1, 1. */
    if (OSAL_FILE_Exists("/tmp/bistglobal/nfs") == BIST_OK)
        values[2] = 2;
    else if (OSAL_FILE_Exists("/tmp/bistglobal/usb") == BIST_OK)
        values[2] = 1;
    return CMD_AddBytes(e, values, 3);
}

static u32 controlSetRunLevel(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 run = (u32)p[1], av = (u32)p[2], keys = (u32)p[3];
    /* The ranges of av and keys are checked even for run 0, which then ignores them. Parameters 1,
       2, 0 bring audio and video up muted and close the keys. */
    if (run > 1 || av > 2 || keys > 1)
        return BIST_ERR_PARAMETER;
    if (run == 0) {
        MAIN_CLIENT_RequestStop();
        MAIN_RequestStop();
        return BIST_OK;
    }
    if (av == 0) {
        MAIN_AVTerm(1);
    } else {
        MAIN_AVInit(1);
        LOGIC_AUDIO_SetMuteState(0, av == 2);
        LOGIC_VIDEO_SetMuteState(0, av == 2);
    }
    if (keys)
        CMD_KEY_Init();
    else
        CMD_KEY_Term();
    return BIST_OK;
}

static u32 controlRunGui(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    char program[OSAL_FILE_PATH_MAX + 1];
    char path[OSAL_BOX_PATH_MAX];
    snprintf(program, sizeof program, "%s/bin/selftest_gui", APP_GetPath());
    /* The path stands in single quotes on the shell line, so a quote inside it would end the
       quoting early. */
    if (OSAL_BOX_Path(program, path, sizeof path) != BIST_OK || strchr(path, '\''))
        return BIST_ERR_PARAMETER;
    return OSAL_CMD_SystemCommand(0, "'%s' &", path);
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x1800, controlCapBuild, 0, 0),                                 /* ControlCapBuild */
    CMD_ENTRY(0x1810, controlSetRunLevel, 3, PARSER_U8, PARSER_U8, PARSER_U8), /* ControlSetRunLevel */
    CMD_ENTRY(0x1831, controlRunGui, 0, 0),                                   /* ControlRunGUI */
    CMD_ENTRY(0x1834, CMD_RunNotSupported, 1, PARSER_U8),                     /* ControlMWPurgeCache */
};

u32 CMD_CONTROL_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
