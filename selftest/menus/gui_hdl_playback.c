/*
 * Lets the operator pick a configuration and a content from the AV maps, then plays it while a
 * memory test runs. The selection lives in gPlay: stepping changes the indexes, contentCheck
 * resolves the new content and showSelection draws it. A run passes the selected entry through
 * startPlayback, which fetches and starts it, and then watchPlayback, which holds the screen until
 * a stop or an error. PLAYBACK_Enter must come first, as it sets the rows and the first map. After
 * a good run the selection moves on to the next playable content.
 */
#include "menus/gui_hdl_playback.h"

#include "menus/gui_draw.h"
#include "menus/gui_hdl_moca.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/dpl.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/platform.h"
#include "library/usb.h"

#include <stdio.h>
#include <string.h>

/* Configurations 0 to 2 come from AVMAP_GetMap. Number 3 stands for all the platform's own maps,
   told apart by platformIndex. */
#define CONFIG_PLATFORM 3u
#define CONFIGS 4u
#define DECODERS_BOTH 2u
#define SOURCE_MAX 40u
#define CONTENT_NAME_MAX 19u
#define VALUE_MAX 39u
#define TEXT_DOWNLOADING 23u
#define TEXT_LOCAL_FILE 46u
#define COLOUR_VIDEO 9u
#define OVERLAY_SOURCE_Y 74u
#define OVERLAY_PARAMS_Y 20u
#define WATCH_MS 100u
#define RUNNING_WAIT_MS 8000u
#define LIVE_RUNNING_WAIT_MS 1000u

/* source and resolved describe the content that contentCheck last looked at, so every change of
   map or content must be followed by a new check. Otherwise a run would use the path kind of
   another entry. map is borrowed and not freed here. */
static struct {
    u8 stop;
    u16 statusRow;
    u16 configRow;
    u16 contentRow;
    u8 config;
    u8 platformIndex;
    const AVMAP* map;
    u8 content;
    char source[SOURCE_MAX + 1];
    OSAL_PATH_Data resolved;
    u8 decoderChoice;
    u8 pip;
} gPlay;

static u16 rowOf(const MENU_Menu* menu, const char* id, const char* other)
{
    u32 index = MENU_FindEntry(menu, id);
    if (other && (index >= menu->entryCount || strcmp(menu->entries[index].id, id) != 0))
        index = MENU_FindEntry(menu, other);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

static const AVMAP_ENTRY* currentContent(void)
{
    /* A count above AVMAP_MAX_ENTRIES marks the map as unusable, so the index cannot run beyond
       that limit. */
    if (!gPlay.map || gPlay.content >= gPlay.map->count || gPlay.map->count > AVMAP_MAX_ENTRIES)
        return NULL;
    return gPlay.map->entries[gPlay.content];
}

static const AVMAP* fetchMap(u8 config, u8 platformIndex)
{
    return config == CONFIG_PLATFORM ? PLATFORM_GetAVMap(platformIndex) : AVMAP_GetMap(config);
}

/* 0 when the current content can be played from here. */
static u32 contentCheck(void)
{
    const AVMAP_ENTRY* e = currentContent();
    /* Live entries are refused, which makes the stepping keys pass over them. */
    if (!e || e->tuningType != 0)
        return BIST_ERR_PARAMETER;
    char resource[AVMAP_RESOURCE_SIZE + 1];
    /* The precision bounds the read, so a resource that fills its field without a terminator is
       still copied correctly. */
    snprintf(resource, sizeof resource, "%.*s", (int)AVMAP_RESOURCE_SIZE, e->resource);
    const u32 status = OSAL_PATH_GetData(resource, &gPlay.resolved);
    if (status != BIST_OK)
        return status;
    switch (gPlay.resolved.kind) {
    case OSAL_PATH_KIND_LOCAL:
        snprintf(gPlay.source, sizeof gPlay.source, "%s", GUI_TEXT_Get(TEXT_LOCAL_FILE));
        return BIST_OK;
    case OSAL_PATH_KIND_USB: {
        /* Without a stick the content stays selectable; the run reports
         * what the server finds. */
        if (USB_Mount() != BIST_OK)
            return BIST_OK;
        const u32 exists = OSAL_FILE_Exists(gPlay.resolved.localPath);
        if (exists == BIST_OK)
            snprintf(gPlay.source, sizeof gPlay.source, "USB");
        /* Pairs with the mount above and comes before either answer is returned, so the stick does
           not stay mounted after the check. */
        USB_Umount();
        return exists;
    }
    case OSAL_PATH_KIND_HTTP:
        snprintf(gPlay.source, sizeof gPlay.source, "%s", e->params[0] ? "HTTP streaming" : "HTTP download");
        return BIST_OK;
    default:
        return BIST_ERR_PARAMETER;
    }
}

static void showSelection(void)
{
    const AVMAP_ENTRY* e = currentContent();
    char text[AVMAP_NAME_SIZE + SOURCE_MAX + 8];
    if (gPlay.map) {
        snprintf(text, sizeof text, "%.*s", (int)(AVMAP_NAME_SIZE - 1), gPlay.map->name);
        text[VALUE_MAX] = 0;
        GUI_DRAW_Value(gPlay.configRow, text);
    }
    if (e) {
        /* The longest name with the longest HTTP text gives 19 + 3 + 14 = 36 characters, which
           fits the 39 the row takes. A longer local file text is cut there. */
        snprintf(text, sizeof text, "%.*s - %s", (int)CONTENT_NAME_MAX, e->name, gPlay.source);
        text[VALUE_MAX] = 0;
        GUI_DRAW_Value(gPlay.contentRow, text);
    }
    GUI_DRAW_Refresh();
}

void PLAYBACK_Enter(MENU_Menu* menu)
{
    memset(&gPlay, 0, sizeof gPlay);
    gPlay.decoderChoice = DECODERS_BOTH;
    gPlay.pip = DPL_VIDEO_GetHasPIP() == BIST_OK;
    if (!menu)
        return;
    gPlay.statusRow = rowOf(menu, "status", NULL);
    gPlay.configRow = rowOf(menu, "configuration", "config");
    gPlay.contentRow = rowOf(menu, "content", NULL);
    gPlay.map = AVMAP_GetMap(0);
    /* Falls back to configuration 1 and moves config along with it, so that later steps start from
       the map really shown. */
    if (!gPlay.map) {
        gPlay.config = 1;
        gPlay.map = AVMAP_GetMap(1);
    }
    /* The answer only decides on a second try. Content 0 stays selected even when it is refused,
       so a live entry can be the current one when the page is run. */
    if (contentCheck() == BIST_ERR_NOT_SUPPORTED)
        contentCheck();
    showSelection();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void PLAYBACK_Stop(void)
{
    GUI_RT_SetFlag(&gPlay.stop, 1);
}

static u32 stepContent(int forward)
{
    const u32 count = gPlay.map ? gPlay.map->count : 0;
    u32 answer = BIST_ERR_PARAMETER;
    /* Tries each content once at most. If none can be played, count steps have brought the index
       back to where it began, and nothing is redrawn. */
    for (u32 i = 0; i < count; ++i) {
        /* With count 5, forward takes 4 to 0 and backward takes 0 to (0 + 5 - 1) % 5 = 4. Adding
           count first keeps the unsigned value from wrapping below zero. */
        gPlay.content = (u8)(forward ? (gPlay.content + 1u) % count : (gPlay.content + count - 1u) % count);
        answer = contentCheck();
        if (answer == BIST_OK)
            break;
    }
    if (answer == BIST_OK)
        showSelection();
    return answer;
}

void PLAYBACK_OnIncContent(MENU_Entry* entry)
{
    GUI_RT_Record(entry, "onIncContent", stepContent(1));
}

void PLAYBACK_OnDecContent(MENU_Entry* entry)
{
    GUI_RT_Record(entry, "onDecContent", stepContent(0));
}

/* Treats the platform maps as extra stops inside configuration 3. With two of them, forward goes
   0, 1, 2, 3/0, 3/1 and back to 0; backward visits the same stops in reverse. */
static void advanceConfig(int forward, u32 platformCount)
{
    const u8 last = (u8)(platformCount ? platformCount - 1u : 0u);
    if (forward) {
        if (gPlay.config == CONFIG_PLATFORM && gPlay.platformIndex < last) {
            ++gPlay.platformIndex;
        } else {
            gPlay.platformIndex = 0;
            gPlay.config = (u8)((gPlay.config + 1u) % CONFIGS);
        }
        return;
    }
    if (gPlay.config == CONFIG_PLATFORM && gPlay.platformIndex > 0) {
        --gPlay.platformIndex;
    } else {
        gPlay.config = gPlay.config == 0 ? CONFIG_PLATFORM : (u8)(gPlay.config - 1u);
        /* Entering configuration 3 from 0 starts at its last map. For the other configurations the
           index has no effect, and forward steps reset it. */
        gPlay.platformIndex = last;
    }
}

/* Walks the configurations to the next one with a playable content. When
 * none qualifies the selection stays as it was. */
static u32 stepConfig(int forward)
{
    const u8 config = gPlay.config, platformIndex = gPlay.platformIndex, content = gPlay.content;
    const AVMAP* map = gPlay.map;
    const u32 platformCount = PLATFORM_GetAVMapCount();
    /* Each configuration is judged by its content 0 alone. */
    gPlay.content = 0;
    u32 answer = BIST_ERR_PARAMETER;
    /* Three fixed configurations plus the platform maps: with two platform maps, five steps make a
       full circle. */
    for (u32 i = 0; i < platformCount + 3u; ++i) {
        advanceConfig(forward, platformCount);
        gPlay.map = fetchMap(gPlay.config, gPlay.platformIndex);
        if (!gPlay.map || gPlay.map->count == 0)
            continue;
        answer = contentCheck();
        if (answer == BIST_ERR_NOT_SUPPORTED)
            answer = contentCheck();
        if (answer == BIST_OK) {
            showSelection();
            return BIST_OK;
        }
    }
    gPlay.config = config;
    gPlay.platformIndex = platformIndex;
    gPlay.content = content;
    gPlay.map = map;
    /* The failed tries have overwritten resolved and source, so the old content is checked again
       to bring them back in line with the restored selection. */
    contentCheck();
    return answer;
}

void PLAYBACK_OnIncConfig(MENU_Entry* entry)
{
    GUI_RT_Record(entry, "onIncConfig", stepConfig(1));
}

void PLAYBACK_OnDecConfig(MENU_Entry* entry)
{
    GUI_RT_Record(entry, "onDecConfig", stepConfig(0));
}

/* For example 1920, 1080, scan 1, rate 3 and aspect 3 give "1920x1080I 25 fps, 16:9". Codes
   outside the tables show question marks instead of reading past the arrays, and a text longer
   than size is cut. */
void PLAYBACK_FormatParams(char* text, u32 size, u32 width, u32 height, u32 scan, u32 frameRate, u32 aspect)
{
    static const char* const kRates[] = {"???", "23.97", "24", "25", "29.97", "30", "50", "59.94", "60"};
    static const char* const kAspects[] = {"?:?", "1:1", "4:3", "16:9", "21:9"};
    const char letter = scan == 1 ? 'I' : scan == 2 ? 'P' : '?';
    snprintf(text, size, "%ux%u%c %s fps, %s", width, height, letter, frameRate < 9 ? kRates[frameRate] : kRates[0],
             aspect < 5 ? kAspects[aspect] : kAspects[0]);
}

/* Whether the decoders play; with a second decoder both are asked. */
static u32 checkRunning(u8 b, u32 waitMs)
{
    u32 status = DPL_PLAY_GetRunning(0, b, waitMs);
    if (status == BIST_OK && gPlay.pip && gPlay.decoderChoice == DECODERS_BOTH)
        status = DPL_PLAY_GetRunning(1, b, waitMs);
    if (status != BIST_OK)
        GUI_RES_RecordError(PLAYBACK_CMD_GET_RUNNING, status, NULL);
    return status;
}

/* Fetches and starts the content; 0 when it plays. */
static u32 startPlayback(const AVMAP_ENTRY* e)
{
    char path[OSAL_FILE_PATH_MAX + 1];
    snprintf(path, sizeof path, "%.*s", (int)AVMAP_RESOURCE_SIZE, e->resource);
    u32 status;
    if (gPlay.resolved.kind == OSAL_PATH_KIND_HTTP) {
        char found[OSAL_FILE_PATH_MAX + 1];
        /* A copy found under the file name is played straight away, with no need for the link or a
           download. */
        if (OSAL_FILE_Find(gPlay.resolved.fileName, found) == BIST_OK) {
            snprintf(path, sizeof path, "%s", found);
        } else {
            /* Only this kind of source needs the coax link, and it is started only when it is not
               already up. */
            if (e->sourceKind == AVMAP_SOURCE_RESOURCE && DPL_MOCA_GetLinkStatus() != BIST_OK) {
                status = DPL_MOCA_Start();
                if (status != BIST_OK) {
                    GUI_RES_RecordError(MOCA_CMD_START, status, NULL);
                    return status;
                }
                /* With no stop flag given, this wait ends on an answer other than link-down or at
                   its time limit. */
                status = MOCA_WaitLink(gPlay.statusRow, NULL);
                if (status != BIST_OK) {
                    GUI_RES_RecordError(MOCA_CMD_LINK_STATUS, status, NULL);
                    return status;
                }
            }
            /* A nonzero params[0] means streaming: nothing is downloaded and path still holds the
               resource text for the player. */
            if (e->params[0] == 0) {
                GUI_DRAW_Result(gPlay.statusRow, 9, GUI_TEXT_Get(TEXT_DOWNLOADING));
                GUI_DRAW_Refresh();
                status = DPL_NETWORK_DownloadFile(PLAYBACK_DOWNLOAD_WAIT_MS, (u8)e->sourceKind, path);
                if (status != BIST_OK) {
                    GUI_RES_RecordError(PLAYBACK_CMD_DOWNLOAD, status, NULL);
                    return status;
                }
                snprintf(path, sizeof path, "%s", found);
            }
        }
    }
    /* The two PIDs share one argument, video in the low 16 bits and audio in the high ones: 0x100
       and 0x101 become 0x01010100. */
    status = DPL_PLAY_File(path, 0, (u8)e->flag, (u8)e->videoType, (u8)e->audioType,
                           (e->videoPid & 0xFFFFu) | (e->audioPid & 0xFFFFu) << 16, (u16)e->pcrPid);
    if (status != BIST_OK) {
        GUI_RES_RecordError(PLAYBACK_CMD_PLAY_FILE, status, NULL);
        return status;
    }
    /* Content without video is not asked whether it runs. When the check fails, playback is
       stopped here, because watchPlayback, which normally stops it, is not reached. */
    if (e->videoType != 0) {
        status = checkRunning(2, RUNNING_WAIT_MS);
        if (status != BIST_OK)
            DPL_PLAY_Stop();
    }
    return status;
}

/* Shows the video with its overlay lines and watches the memory test until
 * the operator stops; the last answer. */
static u32 watchPlayback(const AVMAP_ENTRY* e)
{
    DPL_GFX_Buffer(0);
    GUI_DRAW_ScreenColour(COLOUR_VIDEO);
    GUI_DRAW_Refresh();
    if (e->videoType != 0)
        GUI_DRAW_AllowSwitch(1);
    GUI_DRAW_ElapsedStart();
    char line[AVMAP_ENTRY_NAME_SIZE + SOURCE_MAX + 8];
    if (e->videoType != 0) {
        snprintf(line, sizeof line, "%.*s, %s", (int)AVMAP_ENTRY_NAME_SIZE, e->name, gPlay.source);
        GUI_DRAW_FullLine(OVERLAY_SOURCE_Y, line);
    }
    DPL_VIDEO_PARAMS params;
    memset(&params, 0, sizeof params);
    const u32 got = DPL_VIDEO_GetParams(0, &params);
    if (got != BIST_OK) {
        GUI_RES_RecordError(PLAYBACK_CMD_VIDEO_PARAMS, got, NULL);
    } else {
        PLAYBACK_FormatParams(line, sizeof line, params.first, params.second, params.fields[1], params.fields[2],
                              params.fields[0]);
        GUI_DRAW_FullLine(OVERLAY_PARAMS_Y, line);
    }
    GUI_DRAW_Refresh();

    /* BIST_IN_PROGRESS is the expected answer to the start. Another answer is recorded but does
       not end the watch; the reads in the loop decide that. */
    u32 status = DPL_SDRAM_Test_Options(0, 0, 1, 0xFFFFFFFFu);
    if (status != BIST_IN_PROGRESS)
        GUI_RES_RecordError(PLAYBACK_CMD_SDRAM, status, NULL);
    u32 liveFailures = 0;
    while (!GUI_RT_Flag(&gPlay.stop)) {
        GUI_DRAW_Refresh();
        u16 progress = 0;
        u32 x = 0, y = 0;
        status = DPL_SDRAM_Test_Read(&progress, &x, &y);
        if (status != BIST_IN_PROGRESS && status != BIST_OK) {
            GUI_RES_RecordError(PLAYBACK_CMD_SDRAM, status, NULL);
            break;
        }
        if (e->tuningType != 0) {
            const u32 running = checkRunning(5, LIVE_RUNNING_WAIT_MS);
            /* One lost answer is forgiven. */
            if (running != BIST_OK && ++liveFailures > 1) {
                status = running;
                break;
            }
        }
        MOCA_Sleep(WATCH_MS, &gPlay.stop);
    }

    /* Errors leave the loop by break, not by return, so this clean-up runs after a stop and after
       a failure alike. */
    GUI_DRAW_AllowSwitch(0);
    GUI_DRAW_SetUpdates(1);
    GUI_DRAW_ElapsedStop();
    DPL_SDRAM_Test_Stop();
    /* A failed stop is recorded but leaves the returned status as it was. */
    const u32 stopped = DPL_PLAY_Stop();
    if (stopped != BIST_OK)
        GUI_RES_RecordError(PLAYBACK_CMD_PLAY_STOP, stopped, NULL);
    DPL_GFX_Buffer(1);
    return status;
}

void PLAYBACK_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    GUI_RT_SetFlag(&gPlay.stop, 0);
    const AVMAP_ENTRY* e = currentContent();
    u32 status = BIST_ERR_PARAMETER;
    if (e) {
        /* A live preset is tuned by others; this page only watches it. */
        status = e->tuningType != 0 ? BIST_OK : startPlayback(e);
        if (status == BIST_OK)
            status = watchPlayback(e);
    }
    /* A stop normally arrives while the memory test is still going, so its last answer is in
       progress, and that counts as a pass. */
    if (status == BIST_IN_PROGRESS)
        status = BIST_OK;
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    /* After a failure the selection stays put, so the same content can be run again. The answer of
       the step is recorded separately and does not change this run's status. */
    if (status == BIST_OK) {
        PLAYBACK_OnIncContent(entry);
        GUI_DRAW_Refresh();
    }
    GUI_RT_Record(entry, "onRun", status);
}
