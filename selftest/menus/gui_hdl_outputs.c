/*
 * Runs the hardware checks behind several menu pages and puts each outcome on the page and in the
 * records. The line handlers share one pattern: call the hardware, record an error if there is
 * one, draw the result, refresh, then record the status for the entry. The light test blocks until
 * LED_Stop sets its flag, so the stop has to come from another task. The video page keeps state
 * between calls: VIDEOOUT_Enter sets up gVideo, the toggles change it, and VIDEOOUT_OnRun judges
 * it.
 */
#include "menus/gui_hdl_outputs.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/dpl.h"
#include "library/osal_time.h"

#include <string.h>

#define LED_POLL_MS 100u
#define LED_PATTERN_RAMP 5u
#define TEXT_OBSERVE_LIGHTS 42u
#define TEXT_NO 58u
#define TEXT_YES 133u
#define SENSORS 8u
#define VIDEO_OUTPUTS 6u
#define VIDEO_COMPOSITE 1u
#define VIDEO_COMPONENT 3u

static u8 gLedStop;   /* set by the stop hook on the control task */

static struct {
    /* Indexed by output number, which is one higher than the index in the list
       DPL_VIDEO_CapOutputs fills. */
    u8 confirmed[VIDEO_OUTPUTS];   /* 1: absent, or seen by the operator */
    u32 capStatus;
} gVideo;

/* --- lights */

void LED_Stop(void)
{
    GUI_RT_SetFlag(&gLedStop, 1);
}

/* The entry must be an element of its menu's entries array, as its index is worked out from the
   two pointers. The operator's stop is the normal end, so a run whose pattern was accepted is
   recorded as BIST_OK. */
void LED_OnRun(MENU_Entry* entry)
{
    if (!entry || !entry->menu)
        return;
    /* Without this a stop from an earlier run would end the wait below at once. */
    GUI_RT_SetFlag(&gLedStop, 0);
    const MENU_Menu* menu = entry->menu;
    const u32 index = (u32)(entry - menu->entries);
    /* The hint goes on the line above this entry. The first entry has no line above it, and
       without the test index - 1 would wrap. */
    if (index > 0 && index < menu->entryCount)
        GUI_DRAW_Result(menu->entries[index - 1].row, 6, GUI_TEXT_Get(TEXT_OBSERVE_LIGHTS));
    GUI_DRAW_Refresh();
    const u32 status = DPL_LED_SetPattern(LED_PATTERN_RAMP);
    if (status == BIST_OK) {
        /* The lights run until the operator stops the test. */
        while (!GUI_RT_Flag(&gLedStop))
            OSAL_TIME_SleepMs(LED_POLL_MS);
    } else {
        GUI_RES_RecordError(OUTPUTS_CMD_LED_PATTERN, status, NULL);
    }
    GUI_RES_Show(entry->row, status);
    GUI_DRAW_Refresh();
    /* Both calls are made after a failed pattern as well as after a stopped one. */
    DPL_LED_SetState(0, 0);
    DPL_LED_SetState(20, 2);
    GUI_RT_Record(entry, "onRun", status);
}

/* --- USB */

void USB_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    const u32 loopback = DPL_USB_RS232Loopback();
    u32 outcome = BIST_OK;
    if (loopback != BIST_OK) {
        const u32 memory = DPL_USB_MemoryFSTest();
        if (memory != BIST_OK) {
            /* The error that tells most: a stick that failed rather than a
             * plug that is not there. */
            if (loopback == OUTPUTS_USB_NOT_FOUND && memory != OUTPUTS_USB_NOT_FOUND) {
                outcome = memory;
                GUI_RES_RecordError(OUTPUTS_CMD_USB_MEMORY, outcome, NULL);
            } else {
                outcome = loopback;
                GUI_RES_RecordError(OUTPUTS_CMD_USB_LOOPBACK, outcome, NULL);
            }
        }
    }
    GUI_RES_Show(entry->row, outcome);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", outcome);
}

/* --- temperature */

static u32 readSensor(u8 sensor, u16 row)
{
    u8 value = 0;
    const u32 status = DPL_TEMPERATURE_GetCurrent_Sensor(sensor, &value);
    if (status != BIST_OK) {
        GUI_RES_RecordError(OUTPUTS_CMD_TEMPERATURE, status, NULL);
        GUI_RES_Show(row, status);
    } else {
        /* The byte holds a signed temperature: 0xF6 is shown as -10 C, where an unsigned reading
           would give 246 C. */
        GUI_DRAW_ResultF(row, 3, "%i C", (int)(signed char)value);
    }
    return status;
}

/* A sensor without a line on this page is not shown. */
static u8 hasEntry(const MENU_Menu* menu, const char* id)
{
    const u32 index = MENU_FindEntry(menu, id);
    return index < menu->entryCount && strcmp(menu->entries[index].id, id) == 0;
}

/* Reads the sensors that are both reported as present and have a line on this page. One failing
   sensor is shown on its own row and does not keep the others from being read. */
void TEMPERATURE_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    static const struct {
        const char* id;
        u8 sensor;
    } kOrder[] = {{"cpu", 2}, {"case", 1}, {"card", 5}, {"frontend", 3}, {"wifi", 4}, {"ddr", 6}, {"nand", 7}};
    /* Indexed directly by sensor number, so the numbers in kOrder must stay below SENSORS. */
    u8 present[SENSORS];
    memset(present, 0, sizeof present);
    /* A failed call may have filled part of the array, so it is cleared again and no sensor is
       read. */
    if (DPL_TEMPERATURE_CapSensors(present) != BIST_OK)
        memset(present, 0, sizeof present);
    for (u32 i = 0; i < sizeof kOrder / sizeof kOrder[0]; ++i) {
        if (!present[kOrder[i].sensor])
            continue;
        /* The page names the front end's line after its tuner. */
        const char* id = kOrder[i].sensor == 3 && !hasEntry(menu, kOrder[i].id) ? "tuner" : kOrder[i].id;
        if (hasEntry(menu, id))
            readSensor(kOrder[i].sensor, menu->entries[MENU_FindEntry(menu, id)].row);
    }
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* The sensor numbers passed in by the handlers below must match those in kOrder, or a line would
   show another sensor's value after a key press than on entry. The list of present sensors is not
   consulted here. */
static void execSensor(MENU_Entry* entry, u8 sensor, const char* handler)
{
    if (!entry)
        return;
    const u32 status = readSensor(sensor, entry->row);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, status);
}

void TEMPERATURE_OnExecCPU(MENU_Entry* entry)
{
    execSensor(entry, 2, "onExecCPU");
}

void TEMPERATURE_OnExecCase(MENU_Entry* entry)
{
    execSensor(entry, 1, "onExecCase");
}

void TEMPERATURE_OnExecFrontend(MENU_Entry* entry)
{
    execSensor(entry, 3, "onExecFrontend");
}

void TEMPERATURE_OnExecCard(MENU_Entry* entry)
{
    execSensor(entry, 5, "onExecCard");
}

void TEMPERATURE_OnExecWiFi(MENU_Entry* entry)
{
    execSensor(entry, 4, "onExecWiFi");
}

void TEMPERATURE_OnExecDDR(MENU_Entry* entry)
{
    execSensor(entry, 6, "onExecDDR");
}

void TEMPERATURE_OnExecNAND(MENU_Entry* entry)
{
    execSensor(entry, 7, "onExecNAND");
}

/* --- analogue video outputs */

void VIDEOOUT_Enter(MENU_Menu* menu)
{
    /* Starts with nothing left to confirm; the list then reopens the outputs that exist. With
       present[0] set, confirmed[1] becomes 0 and composite waits for the operator. Outputs 0 and 4
       are not taken from the list and stay at 1. */
    memset(gVideo.confirmed, 1, sizeof gVideo.confirmed);
    u8 present[5] = {0};
    gVideo.capStatus = DPL_VIDEO_CapOutputs(present);
    if (gVideo.capStatus == BIST_OK) {
        gVideo.confirmed[1] = present[0] ? 0 : 1;
        gVideo.confirmed[2] = present[1] ? 0 : 1;
        gVideo.confirmed[3] = present[2] ? 0 : 1;
        gVideo.confirmed[5] = present[4] ? 0 : 1;
    }
    if (menu)
        GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* Each press flips the answer, so a second press takes back the first. output indexes the table
   unchecked and must be below VIDEO_OUTPUTS. */
static void toggle(MENU_Entry* entry, u32 output, const char* handler)
{
    if (!entry)
        return;
    gVideo.confirmed[output] = !gVideo.confirmed[output];
    GUI_DRAW_Value(entry->row, GUI_TEXT_Get(gVideo.confirmed[output] ? TEXT_YES : TEXT_NO));
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, 0);
}

void VIDEOOUT_OnToggleComponent(MENU_Entry* entry)
{
    toggle(entry, VIDEO_COMPONENT, "onToggleComponent");
}

void VIDEOOUT_OnToggleComposite(MENU_Entry* entry)
{
    toggle(entry, VIDEO_COMPOSITE, "onToggleComposite");
}

void VIDEOOUT_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    u32 outcome = BIST_OK;
    /* Without the list of outputs nothing was checked: no pass. */
    if (gVideo.capStatus != BIST_OK) {
        outcome = gVideo.capStatus;
        GUI_RES_RecordError(OUTPUTS_CMD_VIDEO_MUTE, outcome, NULL);
    }
    /* Each unconfirmed output gets its own error record with its name, though the entry carries
       just one code for all of them. */
    for (u32 o = 0; o < VIDEO_OUTPUTS; ++o)
        if (!gVideo.confirmed[o]) {
            GUI_RES_RecordError(OUTPUTS_CMD_VIDEO_MUTE, OUTPUTS_VIDEO_START_FAILED, STRING_VideoOutput(o));
            outcome = OUTPUTS_VIDEO_START_FAILED;
        }
    GUI_RES_Show(entry->row, outcome);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", outcome);
}
