/* The stress run: starts the contents, then reads every enabled value pass
 * after pass until the operator stops it (or, when so configured, until
 * the first error), with the server's flash and memory tests running in
 * the background between the first pass and the end. */

#include "menus/gui_hdl_stress.h"

#include "menus/gui_draw.h"
#include "menus/gui_hdl_moca.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/dpl.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"
#include "library/usb.h"

#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define TEXT_DOWNLOADING 23u
#define TEXT_FAIL 28u
#define TEXT_LINK_DOWN 44u
#define TEXT_PASSED 70u
#define TEXT_STARTED 98u
#define TEXT_UNCOMPRESSING 116u

#define ITEMS 20u
#define ITEM_FLASH 12u
#define ITEM_SDRAM 13u
#define ITEM_FAN 15u
#define ITEM_MOCA 16u
#define ITEM_AVS 17u
#define ITEM_WIFI 18u
#define ITEM_CPU 19u
/* Sensor 1 is item 4 and sensor 7 is item 10, which keeps them clear of ITEM_FLASH at 12. */
#define SENSOR_ITEM(sensor) (3u + (sensor))
#define SENSORS 8u
#define SENSOR_WIFI 4u

#define ROW_HEIGHT GUI_DRAW_ROW_SPACING
/* One row above the first usable one, because layout moves down a row before it draws. */
#define LAYOUT_TOP (GUI_DRAW_TEMPLATE_TOP - GUI_DRAW_ROW_SPACING)
#define GRID_X 52u
#define GRID_WIDTH 636u
#define FAIL_Y 440u
#define FAIL_WIDTH 620u
#define COLOUR_VIDEO 9u
#define SLEEP_MS 100u
#define START_WAIT_MS 8000u
#define CHECK_WAIT_MS 1000u
#define MOCA_GRACE_MS 79999u
#define UNPACK_FAILED 6u
#define DOWNLOAD_WAIT_MS 600000u
/* Room for a file name of the stick with the unpacked copy's prefix and
 * suffix; longer names are refused, not cut. */
#define PATH_BUFFER (OSAL_FILE_PATH_MAX + 33u)

static u8 gStop;   /* set by the stop hook on the control task */
/* The coax link may still be coming up on the first run of the program;
 * later runs count a down link at once. */
static u8 gMocaGrace = 1;
/* When the first pass noted the link as started; the grace time counts from here. */
static u32 gMocaStartMs;
/* The latest failure of the run. Good readings do not clear it, so it also becomes the result of
   the run. */
static u32 gError;
/* The y of each item's row. 0 means that the item is not on screen: value then draws nothing, and
   passes skips such a sensor. */
static u16 gRows[ITEMS];
/* Indexed by sensor number, not by item; 0 marks a sensor the box does not have. */
static u8 gSensors[SENSORS];

/* Only raises the flag. The run notices it between two readings or sleep slices and cleans up on
   its own thread. */
void STRESS_RequestStop(void)
{
    GUI_RT_SetFlag(&gStop, 1);
}

void STRESS_ForgetRun(void)
{
    gMocaGrace = 1;
    GUI_RT_SetFlag(&gStop, 0);
}

/* The arguments are evaluated twice, so they must have no side effects. */
#define PRINT_BOTH(...)                                                                                        \
    do {                                                                                                       \
        DEBUG_PRINT(__VA_ARGS__);                                                                              \
        OSAL_SYSLOG_Print(__VA_ARGS__);                                                                        \
    } while (0)

/* --- starting a stream */

static u8 compressed(const char* name)
{
    /* Matches anywhere in the name, not just at its end. */
    return strstr(name, ".btz") || strstr(name, ".atz") || strstr(name, ".gz");
}

/* The pattern covers only copies with the bist_ prefix, so the other files on the stick stay. */
static void removeUnpacked(void)
{
    char pattern[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(OSAL_PATH_USB_MOUNT "/bist_*.ts", pattern, sizeof pattern) != 0)
        return;
    glob_t found;
    if (glob(pattern, GLOB_NOSORT, NULL, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            unlink(found.gl_pathv[i]);
    globfree(&found);
}

/* The stream's name reaches the unpacker only as an argument: nothing in it
 * is read by a shell. */
static u32 gunzip(const char* packed, const char* unpacked)
{
    char from[OSAL_BOX_PATH_MAX], to[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(packed, from, sizeof from) != 0 || OSAL_BOX_Path(unpacked, to, sizeof to) != 0)
        return BIST_ERR_PARAMETER;
    /* The word after the script becomes $0, so the two paths arrive as $1 and $2, and the quotes
       keep a name with spaces in one piece. The redirection creates the target even if gzip fails,
       which is why the caller deletes it then. */
    const char* const argv[] = {"sh", "-c", "gzip -dc < \"$1\" > \"$2\"", "sh", from, to, NULL};
    const u32 status = OSAL_CMD_Execute(1, argv);
    /* Writes the copy out before the caller unmounts the stick. */
    sync();
    return status;
}

/* A compressed stream on the stick is played from its unpacked copy, made
 * once; the copy of another stream is removed first (the stick is small). */
static u32 unpackFromStick(const OSAL_PATH_Data* data, char* path, u32 size, u16 statusRow)
{
    /* Once the mount has succeeded, every way out passes the unmount at the end. */
    u32 status = USB_Mount();
    if (status != BIST_OK)
        return status;
    status = OSAL_FILE_Exists(data->localPath);
    if (status == BIST_OK) {
        char unpacked[PATH_BUFFER];
        const int n = snprintf(unpacked, sizeof unpacked, "%s/bist_%s.ts", OSAL_PATH_USB_MOUNT, data->fileName);
        if (n < 0 || (u32)n > OSAL_FILE_PATH_MAX || strlen(data->fileName) + 16u > OSAL_FILE_PATH_MAX) {
            status = BIST_ERR_PARAMETER;
        } else if (OSAL_FILE_Exists(unpacked) == BIST_OK) {
            snprintf(path, size, "usb://bist_%s.ts", data->fileName);
        } else {
            removeUnpacked();
            GUI_DRAW_Result(statusRow, 9, GUI_TEXT_Get(TEXT_UNCOMPRESSING));
            GUI_DRAW_Refresh();
            const u32 unpackedStatus = gunzip(data->localPath, unpacked);
            if (unpackedStatus == BIST_OK && OSAL_FILE_Exists(unpacked) == BIST_OK) {
                snprintf(path, size, "usb://bist_%s.ts", data->fileName);
            } else {
                DEBUG_PRINT("selftest_gui: %s does not unpack (%u)\n", data->fileName, unpackedStatus);
                /* A partial copy left behind would be taken for a finished one by the next run. */
                OSAL_FILE_Delete(unpacked);
                status = UNPACK_FAILED;
            }
        }
    }
    USB_Umount();
    return status;
}

/* Finds out what the player is to open (the resource itself, a file already at hand, or an
   unpacked copy), fetches it if needed and starts it on the given decoder. Failures of the link,
   the download and the player are recorded here, so the caller just passes the code on. */
static u32 startStream(u8 decoder, const AVMAP_ENTRY* e, u16 statusRow)
{
    char resource[AVMAP_RESOURCE_SIZE + 1];
    /* The precision keeps the copy inside the field even if its text fills it without a
       terminator. */
    snprintf(resource, sizeof resource, "%.*s", (int)AVMAP_RESOURCE_SIZE, e->resource);
    char path[PATH_BUFFER];
    snprintf(path, sizeof path, "%s", resource);
    OSAL_PATH_Data data;
    memset(&data, 0, sizeof data);
    u32 status = OSAL_PATH_GetData(resource, &data);
    if (status != BIST_OK)
        return status;
    if (data.kind == OSAL_PATH_KIND_HTTP) {
        char found[PATH_BUFFER];
        /* A file already at hand needs neither the coax link nor a download. */
        if (OSAL_FILE_Find(data.fileName, found) == BIST_OK) {
            snprintf(path, sizeof path, "%s", found);
        } else {
            /* Only this kind of source brings up the coax link, and only if it is down. The wait
               is given the stop flag, so the operator can end it. */
            if (e->sourceKind == AVMAP_SOURCE_RESOURCE && DPL_MOCA_GetLinkStatus() != BIST_OK) {
                status = DPL_MOCA_Start();
                if (status != BIST_OK) {
                    GUI_RES_RecordError(STRESS_CMD_MOCA_START, status, NULL);
                    return status;
                }
                status = MOCA_WaitLink(statusRow, &gStop);
                if (status != BIST_OK) {
                    GUI_RES_RecordError(STRESS_CMD_MOCA_LINK, status, NULL);
                    return status;
                }
            }
            /* A value other than 0 skips the download. Either way the player is given the resource
               name. */
            if (e->params[0] == 0) {
                GUI_DRAW_Result(statusRow, 9, GUI_TEXT_Get(TEXT_DOWNLOADING));
                GUI_DRAW_Refresh();
                status = DPL_NETWORK_DownloadFile(DOWNLOAD_WAIT_MS, (u8)e->sourceKind, resource);
                if (status != BIST_OK) {
                    GUI_RES_RecordError(STRESS_CMD_DOWNLOAD, status, NULL);
                    return status;
                }
            }
        }
    } else if (data.kind == OSAL_PATH_KIND_USB && compressed(data.fileName)) {
        status = unpackFromStick(&data, path, sizeof path, statusRow);
        if (status != BIST_OK)
            return status;
    }
    /* Both PIDs share one word, video in the low half and audio in the high: video 0x31 with audio
       0x34 gives 0x00340031. */
    status = DPL_PLAY_File(path, decoder, (u8)e->flag, (u8)e->videoType, (u8)e->audioType,
                           (e->videoPid & 0xFFFFu) | (e->audioPid & 0xFFFFu) << 16, (u16)e->pcrPid);
    if (status != BIST_OK)
        GUI_RES_RecordError(STRESS_CMD_PLAY_FILE, status, NULL);
    return status;
}

static u32 checkDecoder(u8 decoder, u8 a, u32 b)
{
    const u32 status = DPL_PLAY_GetRunning(decoder, a, b);
    /* Still in progress counts as running. Other codes are recorded here, so callers need only
       keep them. */
    if (status == BIST_OK || status == BIST_IN_PROGRESS)
        return BIST_OK;
    GUI_RES_RecordError(STRESS_CMD_GET_RUNNING, status, NULL);
    return status;
}

/* --- the screen */

static void cell(u16 y, u32 columns, u32 first, u32 span, u32 style, const char* text)
{
    /* A grid of 4 columns has cells 159 wide. A cell that starts at column 1 and spans 2 lies at x
       211 and is 314 wide, the 4 taken off leaving a gap to its neighbour. */
    const u32 width = GRID_WIDTH / columns;
    GUI_DRAW_TextBox(y, (u16)(GRID_X + first * width), (u16)(span * width - 4u), style, GUI_ALIGN_LEFT, text);
}

/* The cell of a reading, in the block it belongs to. */
static void value(u32 item, u32 style, const char* text)
{
    if (!gRows[item])
        return;
    /* Temperatures sit in the last of 8 columns, the other readings in the middle half of the
       line. */
    if (item >= SENSOR_ITEM(1) && item <= SENSOR_ITEM(7))
        cell(gRows[item], 8, 7, 1, style, text);
    else
        cell(gRows[item], 4, 1, 2, style, text);
}

/* Blanks the cell and shows that at once, so an old value does not stand there while a slow
   reading is under way. */
static void clearValue(u32 item)
{
    value(item, 9, " ");
    GUI_DRAW_Refresh();
}

static void showError(u32 item, u32 code)
{
    char text[16];
    /* Only the low 16 bits are shown, so code 6 reads (0006). */
    snprintf(text, sizeof text, "(%04X)", code & 0xFFFFu);
    value(item, 8, text);
}

static u8 hasVideo(const STRESS_Stream* s)
{
    return !s->disablePlayback && s->content && s->content->videoType != 0;
}

/* Draws the labels and gives each shown item its row in gRows, which the passes depend on. Items
   that are switched off leave no gap. */
static void layout(const STRESS_Config* c)
{
    u16 y = LAYOUT_TOP;
    char name[AVMAP_ENTRY_NAME_SIZE + 1];
    /* There is one name line at most, and the main stream comes before the second picture. */
    const STRESS_Stream* named = c->main.showName ? &c->main : c->pip.showName ? &c->pip : NULL;
    if (named && named->content) {
        y = (u16)(y + ROW_HEIGHT);
        snprintf(name, sizeof name, "%.*s", (int)AVMAP_ENTRY_NAME_SIZE, named->content->name);
        GUI_DRAW_FullLine(y, name);
        y = (u16)(y + ROW_HEIGHT);
    }
    if (!c->disableTemperature) {
        static const struct {
            const char* label;
            u8 sensor;
        } kSensors[] = {{"CASE", 1}, {"CARD", 5}, {"CPU", 2}, {"TUNER", 3}, {"WIFI", 4}, {"DDR", 6}, {"NAND", 7}};
        /* The temperatures count their rows apart from y, so their heading stands level with the
           first row of the left block. */
        u16 t = (u16)(y + ROW_HEIGHT);
        cell(t, 4, 3, 1, 1, "Temperature");
        for (u32 i = 0; i < sizeof kSensors / sizeof kSensors[0]; ++i) {
            const u8 s = kSensors[i].sensor;
            /* The row stays 0, which keeps the sensor out of the passes too. The WiFi sensor also
               goes when WiFi is switched off. */
            if (!gSensors[s] || (s == SENSOR_WIFI && c->disableWifi))
                continue;
            t = (u16)(t + ROW_HEIGHT);
            gRows[SENSOR_ITEM(s)] = t;
            cell(t, 8, 6, 1, 1, kSensors[i].label);
            cell(t, 8, 7, 1, 3, "-");
        }
    }
    const struct {
        const char* label;
        u8 item;
        u8 disabled;
    } left[] = {{"MoCA ping", ITEM_MOCA, c->disableMoca}, {"Flash", ITEM_FLASH, c->disableFlash},
                {"Fan speed", ITEM_FAN, c->disableFan},   {"AVS voltage", ITEM_AVS, c->disableAvs},
                {"WiFi", ITEM_WIFI, c->disableWifi},      {"SDRAM", ITEM_SDRAM, c->disableSdram},
                {"CPU usage", ITEM_CPU, c->disableCpu}};
    for (u32 i = 0; i < sizeof left / sizeof left[0]; ++i) {
        if (left[i].disabled)
            continue;
        y = (u16)(y + ROW_HEIGHT);
        gRows[left[i].item] = y;
        cell(y, 4, 0, 1, 1, left[i].label);
        cell(y, 4, 1, 2, 2, "-");
    }
    GUI_DRAW_Refresh();
}

/* --- the passes */

static void fail(u32 item, u32 command, u32 code)
{
    /* Log, screen and gError get the same code; ends then decides whether the run goes on. */
    GUI_RES_RecordError(command, code, NULL);
    showError(item, code);
    gError = code;
}

/* An operator's stop ends the run in any case, an error only if so configured. It is asked after
   each reading that can fail, so a stop does not wait for the whole pass. */
static u8 ends(const STRESS_Config* c)
{
    return (gError != BIST_OK && c->stopOnError) || GUI_RT_Flag(&gStop);
}

static void readSensor(u8 sensor)
{
    const u32 item = SENSOR_ITEM(sensor);
    clearValue(item);
    u8 celsius = 0;
    const u32 status = DPL_TEMPERATURE_GetCurrent_Sensor(sensor, &celsius);
    char text[16];
    if (status == BIST_OK) {
        /* The byte is read as signed, so 0xF6 shows as -10C. */
        snprintf(text, sizeof text, "%iC", (int)(s8)celsius);
        value(item, 7, text);
        return;
    }
    GUI_RES_RecordError(STRESS_CMD_TEMPERATURE, status, NULL);
    snprintf(text, sizeof text, "%04X", status & 0xFFFFu);
    value(item, 8, text);
    gError = status;
}

/* The first pass only starts the link if it is down and notes the time; later passes judge it, and
   show the address of the DHCP server once it is up. */
static void readMoca(u8 first)
{
    clearValue(ITEM_MOCA);
    u32 status = DPL_MOCA_GetLinkStatus();
    if (first) {
        if (status != BIST_OK) {
            status = DPL_MOCA_Start();
            if (status != BIST_OK) {
                fail(ITEM_MOCA, STRESS_CMD_MOCA_START, status);
                return;
            }
        }
        gMocaStartMs = OSAL_TIME_CurrentMs();
        value(ITEM_MOCA, 3, GUI_TEXT_Get(TEXT_STARTED));
        return;
    }
    if (status == BIST_OK) {
        /* The link has been up, so from now on a drop is an error at once. */
        gMocaGrace = 0;
        u8 address[4] = {0};
        status = DPL_NETWORK_GetDHCPServerIP_Port(1, address);
        if (status != BIST_OK) {
            fail(ITEM_MOCA, STRESS_CMD_DHCP_SERVER, status);
            return;
        }
        char text[20];
        snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
        value(ITEM_MOCA, 7, text);
        return;
    }
    /* A link started at 5000 ms may still be down at 84999 ms; at 85000 ms it counts as an error. */
    if (status == MOCA_LINK_DOWN && gMocaGrace && OSAL_TIME_CurrentMs() - gMocaStartMs <= MOCA_GRACE_MS) {
        value(ITEM_MOCA, 3, GUI_TEXT_Get(TEXT_LINK_DOWN));
        return;
    }
    /* The grace ends for later runs as well, until STRESS_ForgetRun restores it. */
    gMocaGrace = 0;
    fail(ITEM_MOCA, STRESS_CMD_MOCA_LINK, status);
}

static void readFlash(u8 first)
{
    clearValue(ITEM_FLASH);
    if (first) {
        const u32 status = DPL_FLASH_BlockTest_PatternCount(0, 0, 10, 0xFFFFFFFFu);
        /* Starting the test in the background must answer in progress; even a plain success is
           treated as a failure here. */
        if (status == BIST_IN_PROGRESS)
            value(ITEM_FLASH, 3, GUI_TEXT_Get(TEXT_STARTED));
        else
            fail(ITEM_FLASH, STRESS_CMD_FLASH, status);
        return;
    }
    u16 progress = 0;
    const u32 status = DPL_FLASH_BlockTest_Read(&progress);
    /* Running without an error so far counts as passed, and so does a test that has finished. */
    if (status == BIST_IN_PROGRESS || status == BIST_OK)
        value(ITEM_FLASH, 7, GUI_TEXT_Get(TEXT_PASSED));
    else
        fail(ITEM_FLASH, STRESS_CMD_FLASH, status);
}

static void readAvs(void)
{
    clearValue(ITEM_AVS);
    u32 millivolts = 0;
    const u32 status = DPL_BOX_GetAVSVoltage(&millivolts);
    if (status != BIST_OK) {
        fail(ITEM_AVS, STRESS_CMD_AVS, status);
        return;
    }
    char text[20];
    snprintf(text, sizeof text, "%u mV", millivolts);
    value(ITEM_AVS, 7, text);
}

static void readSdram(u8 first)
{
    clearValue(ITEM_SDRAM);
    if (first) {
        const u32 status = DPL_SDRAM_Test_Advanced(0, 0, 1, 0xFFFFFFFFu, 16, 80, 10);
        if (status == BIST_IN_PROGRESS)
            value(ITEM_SDRAM, 3, GUI_TEXT_Get(TEXT_STARTED));
        else
            fail(ITEM_SDRAM, STRESS_CMD_SDRAM, status);
        return;
    }
    u16 progress = 0;
    u32 count = 0, timeMs = 0;
    const u32 status = DPL_SDRAM_Test_Read(&progress, &count, &timeMs);
    if (status != BIST_IN_PROGRESS && status != BIST_OK) {
        fail(ITEM_SDRAM, STRESS_CMD_SDRAM, status);
        return;
    }
    /* With no time measured yet the rate cannot be divided, and the cell stays blank. A count of
       500 in 250 ms shows 2000.00 MB/s. */
    if (timeMs != 0) {
        char text[32];
        snprintf(text, sizeof text, "%1.02f MB/s", (double)count * 1000.0 / (double)timeMs);
        value(ITEM_SDRAM, 3, text);
    }
}

static void readCpu(void)
{
    clearValue(ITEM_CPU);
    u8 usage = 0;
    /* A failed reading shows 0% and is not counted as an error. */
    if (DPL_BOX_GetCPUUsage(&usage) != BIST_OK)
        usage = 0;
    char text[8];
    snprintf(text, sizeof text, "%u%%", usage);
    value(ITEM_CPU, 3, text);
}

/* Repeats the readings until ends says so, and has no other way out. In the first pass the link,
   flash and memory readings start their work; the later ones read how it goes. */
static void passes(const STRESS_Config* c, u8 pip)
{
    static const u8 kTemperatureOrder[] = {5, 1, 2, 3, 4, 6, 7};
    for (u8 first = 1;; first = 0) {
        if (!c->disableCpu) {
            u8 ignored = 0;
            /* This reading is thrown away; the one on screen is taken by readCpu at the end of the
               pass. */
            DPL_BOX_GetCPUUsage(&ignored);
        }
        if (!c->main.disableVerify && hasVideo(&c->main)) {
            const u32 status = checkDecoder(0, 5, CHECK_WAIT_MS);
            /* The decoders have no cell of their own, so an error here shows only through the fail
               box below. */
            if (status != BIST_OK)
                gError = status;
            if (ends(c))
                return;
        }
        if (pip && !c->pip.disableVerify && hasVideo(&c->pip)) {
            const u32 status = checkDecoder(1, 1, CHECK_WAIT_MS);
            if (status != BIST_OK)
                gError = status;
            if (ends(c))
                return;
        }
        if (!c->disableTemperature)
            for (u32 i = 0; i < sizeof kTemperatureOrder; ++i) {
                const u8 s = kTemperatureOrder[i];
                /* Row 0: the box lacks this sensor, or layout left it out. */
                if (!gRows[SENSOR_ITEM(s)])
                    continue;
                readSensor(s);
                if (ends(c))
                    return;
            }
        if (!c->disableMoca) {
            readMoca(first);
            if (ends(c))
                return;
        }
        if (!c->disableFlash) {
            readFlash(first);
            if (ends(c))
                return;
        }
        if (!c->disableAvs) {
            readAvs();
            if (ends(c))
                return;
        }
        if (!c->disableSdram) {
            readSdram(first);
            if (ends(c))
                return;
        }
        if (!c->disableCpu)
            readCpu();
        if (ends(c))
            return;
        /* As gError is not cleared, the box is drawn in each pass from the first failure on. It is
           centred on 720, which puts it at x 50. */
        if (gError != BIST_OK)
            GUI_DRAW_TextBox(FAIL_Y, (u16)((720u - FAIL_WIDTH) / 2u), FAIL_WIDTH, 6, GUI_ALIGN_CENTRE,
                             GUI_TEXT_Get(TEXT_FAIL));
        if (first)
            PRINT_BOTH("Stress test: end of first loop\n");
        GUI_DRAW_Refresh();
        /* The pause is rounded up past the configured time: 250 ms become 3 sleeps of 100, and 0
           means no pause. A stop during the pause cuts it short and takes effect at the next check
           of ends. */
        const u32 sleeps = c->refreshMs ? c->refreshMs / SLEEP_MS + 1u : 0u;
        for (u32 i = 0; i < sleeps && !GUI_RT_Flag(&gStop); ++i)
            MOCA_Sleep(SLEEP_MS, &gStop);
    }
}

/* Starts what the record plays and sets the output; 0, or the code that
 * ends the run. */
static u32 start(STRESS_Config* c, u8 pip, u16 statusRow)
{
    if (!c->main.disablePlayback && c->main.content) {
        /* Content with another tuning type is not started from here, but its decoder is still
           checked below. */
        if (c->main.content->tuningType == 0) {
            const u32 status = startStream(0, c->main.content, statusRow);
            if (status != BIST_OK)
                return status;
        }
        /* A stop is no error, so it returns BIST_OK; STRESS_Run looks at the flag again and skips
           the passes. */
        if (GUI_RT_Flag(&gStop))
            return BIST_OK;
        if (c->main.content->videoType != 0) {
            const u32 status = checkDecoder(0, 2, START_WAIT_MS);
            if (status != BIST_OK)
                return status;
        }
        if (GUI_RT_Flag(&gStop))
            return BIST_OK;
    }
    if (pip && !c->pip.disablePlayback && c->pip.content) {
        if (c->pip.content->tuningType == 0) {
            const u32 status = startStream(1, c->pip.content, statusRow);
            if (status != BIST_OK)
                return status;
        }
        if (c->main.content && c->main.content->videoType != 0) {
            const u32 status = checkDecoder(1, 2, START_WAIT_MS);
            if (status != BIST_OK)
                return status;
        }
        if (GUI_RT_Flag(&gStop))
            return BIST_OK;
    }
    if (hasVideo(&c->main) || (pip && hasVideo(&c->pip)))
        GUI_DRAW_ScreenColour(COLOUR_VIDEO);
    else
        GUI_DRAW_Header();
    if (c->changeVic) {
        /* Comes after the streams have started, and a refused timing ends the run before the clock
           starts. */
        const u32 status = DPL_HIGHDEF_SetVIC((u8)c->vic);
        if (status != BIST_OK) {
            GUI_RES_RecordError(STRESS_CMD_SET_VIC, status, NULL);
            return status;
        }
    }
    GUI_DRAW_Refresh();
    /* Last, so that downloading and unpacking do not count in the elapsed time. */
    GUI_DRAW_ElapsedStart();
    return BIST_OK;
}

/* Also runs after a start that failed halfway, so it goes by the configuration and not by what was
   really started. */
static void end(const STRESS_Config* c)
{
    if (!c->disableSdram)
        DPL_SDRAM_Test_Stop();
    if (!c->disableFlash)
        DPL_FLASH_BlockTest_Stop();
    GUI_DRAW_ElapsedStop();
    if (!(c->main.disablePlayback && c->pip.disablePlayback))
        DPL_PLAY_Stop();
    if (c->changeVic) {
        /* The default timing comes back even if the configured one was refused. */
        const u32 status = DPL_HIGHDEF_SetVIC(STRESS_VIC_DEFAULT);
        if (status != BIST_OK)
            GUI_RES_RecordError(STRESS_CMD_SET_VIC, status, NULL);
    }
}

/* Returns the code that kept the run from starting, or else the last error of the passes. A stop
   by the operator alone gives BIST_OK. */
u32 STRESS_Run(STRESS_Config* c, u16 statusRow)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    const u8 pip = STRESS_HasPip();
    memset(gSensors, 0, sizeof gSensors);
    if (DPL_TEMPERATURE_CapSensors(gSensors) != BIST_OK)
        memset(gSensors, 0, sizeof gSensors);
    STRESS_Finish(c);
    STRESS_Report(c);
    /* A stop left over from the previous run would end this one before its first reading. */
    GUI_RT_SetFlag(&gStop, 0);
    gError = BIST_OK;
    /* Rows of an earlier layout would let value draw items that this configuration leaves out. */
    memset(gRows, 0, sizeof gRows);
    u32 status;
    if (c->changeVic && c->vic >= STRESS_VIC_COUNT) {
        /* An unknown timing starts nothing. */
        status = BIST_ERR_PARAMETER;
    } else {
        status = start(c, pip, statusRow);
        if (status == BIST_OK && !GUI_RT_Flag(&gStop)) {
            layout(c);
            /* Asked again because the stop may come while the page is being drawn. */
            if (!GUI_RT_Flag(&gStop))
                passes(c, pip);
            status = gError;
        }
    }
    /* Reached in every case, even if the start failed or the timing was unknown. */
    end(c);
    return status == BIST_IN_PROGRESS ? BIST_OK : status;
}
