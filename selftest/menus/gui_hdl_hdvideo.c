/*
 * Lets the operator pick an output, a video format and a pixel format, and tries them on the TV.
 * Entering the page loads the box's settings into gHd.applied and copies them to gHd.edited; the
 * keys change only the edited copy, and nothing is sent until HDVIDEO_OnRun. A run then either
 * makes the edited settings the applied ones or sends the applied ones back after a pause. The
 * HDMI page at the end keeps its rows and its stop flag apart from this state.
 */
#include "menus/gui_hdl_hdvideo.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/dpl.h"
#include "library/osal_time.h"

#include <string.h>

#define OUTPUT_ALL 0u
#define OUTPUT_HDMI 1u
#define OUTPUT_COMPONENT 2u
#define OUTPUTS 3u
/* Highest index a format may have; it also serves as an index into the capability flags. */
#define LAST_FORMAT 24u
#define LAST_PIXEL_FORMAT 3u
#define TEXT_NO 58u
#define TEXT_YES 133u

typedef struct HD_SETTINGS {
    /* One format for each output, indexed by the OUTPUT_ values. */
    u8 format[OUTPUTS];
    u8 pixelFormat;
    u8 unused[2];
} HD_SETTINGS;

static struct {
    u16 outputRow;
    u16 pixelFormatRow;
    u16 vicRow;
    u16 keepRow;
    u8 output;
    /* What a trial run returns to. */
    HD_SETTINGS applied;
    /* What the keys change and a run sends. */
    HD_SETTINGS edited;
    u8 keep;
} gHd;

static struct {
    u8 flags[DPL_HD_FORMATS];
    u32 status;
    /* Set only by a successful answer, so after a failure the next format key asks again. */
    u8 known;
} gCaps;

static struct {
    u16 i2cRow;
    u16 edidRow;
    u16 cecRow;
    u8 stop;
} gHdmi;

static u16 rowOf(const MENU_Menu* menu, const char* id)
{
    const u32 index = MENU_FindEntry(menu, id);
    return index < menu->entryCount ? menu->entries[index].row : 0;
}

static void showValue(u16 row, const char* text)
{
    GUI_DRAW_Value(row, text ? text : "");
}

/* The format belongs to the selected output, so both rows are redrawn together. */
static void showOutput(void)
{
    showValue(gHd.outputRow, STRING_HDOutput(gHd.output));
    showValue(gHd.vicRow, STRING_HDVIC(gHd.edited.format[gHd.output]));
}

static void showKeep(void)
{
    showValue(gHd.keepRow, GUI_TEXT_Get(gHd.keep ? TEXT_YES : TEXT_NO));
}

void HDVIDEO_ForgetCapabilities(void)
{
    memset(&gCaps, 0, sizeof gCaps);
}

void HDVIDEO_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    gHd.outputRow = rowOf(menu, "output");
    gHd.pixelFormatRow = rowOf(menu, "pixelFormat");
    gHd.vicRow = rowOf(menu, "vic");
    gHd.keepRow = rowOf(menu, "keepSettings");
    /* Format 3 and pixel format 3 are the starting values, and stand wherever the queries below
       fill nothing in. */
    memset(&gHd.applied, 0, sizeof gHd.applied);
    for (u32 o = 0; o < OUTPUTS; ++o)
        gHd.applied.format[o] = 3;
    gHd.applied.pixelFormat = 3;
    gHd.output = OUTPUT_ALL;
    gHd.keep = 0;
    /* The server answers the component output's format first. */
    DPL_HIGHDEF_GetVIC(&gHd.applied.format[OUTPUT_COMPONENT], &gHd.applied.format[OUTPUT_HDMI]);
    DPL_HIGHDEF_GetPixelFormat(&gHd.applied.pixelFormat);
    showValue(gHd.pixelFormatRow, STRING_HDPixelFormat(gHd.applied.pixelFormat));
    showValue(gHd.vicRow, STRING_HDVIC(gHd.applied.format[gHd.output]));
    showKeep();
    /* With different formats on HDMI and component, one format cannot describe all outputs, so the
       page opens on HDMI instead. */
    if (gHd.applied.format[OUTPUT_COMPONENT] != gHd.applied.format[OUTPUT_HDMI] && gHd.output == OUTPUT_ALL)
        gHd.output = OUTPUT_HDMI;
    /* Copied after the queries, so editing starts from what the box reported. */
    gHd.edited = gHd.applied;
    showOutput();
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

static void finishKey(MENU_Entry* entry, const char* handler, u32 outcome)
{
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, outcome);
}

void HDVIDEO_OnToggleKeep(MENU_Entry* entry)
{
    gHd.keep = !gHd.keep;
    showKeep();
    finishKey(entry, "onToggleKeep", 0);
}

/* Steps within 0 to 3 and wraps: up from 3 gives 0, down from 0 gives 3. A reported value above 3
   is brought back into range by the first press, to 0 going up or 3 going down. */
static void stepPixelFormat(MENU_Entry* entry, int up, const char* handler)
{
    u8* p = &gHd.edited.pixelFormat;
    if (up)
        *p = *p >= LAST_PIXEL_FORMAT ? 0 : (u8)(*p + 1);
    else
        *p = *p == 0 || *p > LAST_PIXEL_FORMAT ? LAST_PIXEL_FORMAT : (u8)(*p - 1);
    showValue(gHd.pixelFormatRow, STRING_HDPixelFormat(*p));
    finishKey(entry, handler, 0);
}

void HDVIDEO_OnIncPixelFormat(MENU_Entry* entry)
{
    stepPixelFormat(entry, 1, "onIncPixelFormat");
}

void HDVIDEO_OnDecPixelFormat(MENU_Entry* entry)
{
    stepPixelFormat(entry, 0, "onDecPixelFormat");
}

void HDVIDEO_OnIncOutput(MENU_Entry* entry)
{
    gHd.output = (u8)((gHd.output + 1) % OUTPUTS);
    showOutput();
    finishKey(entry, "onIncOutput", 0);
}

void HDVIDEO_OnDecOutput(MENU_Entry* entry)
{
    /* Adding OUTPUTS - 1 steps back without going negative: from 0, (0 + 2) % 3 gives 2. */
    gHd.output = (u8)((gHd.output + OUTPUTS - 1) % OUTPUTS);
    showOutput();
    finishKey(entry, "onDecOutput", 0);
}

/* Steps to the next format the box offers. With no format allowed (or no
 * answer) one round ends where it began, so the key never loops for ever
 * and the shown format stays. */
static void stepFormat(MENU_Entry* entry, int up, const char* handler)
{
    if (!gCaps.known) {
        /* If the query fails the flags are wiped, so a partly filled answer cannot offer a format. */
        gCaps.status = DPL_HIGHDEF_CapVIC(gCaps.flags);
        gCaps.known = gCaps.status == BIST_OK;
        if (!gCaps.known)
            memset(gCaps.flags, 0, sizeof gCaps.flags);
    }
    u8* format = &gHd.edited.format[gHd.output];
    /* A format beyond the table starts the search from 0, which keeps the index into the flags in
       range. */
    u8 next = *format > LAST_FORMAT ? 0 : *format;
    /* The 25 tries visit each index from 0 to 24 once, the starting one last. With only 3 and 7
       offered, up from 3 stops at 7, and up from 7 wraps past 24 and stops at 3. */
    for (u32 tries = 0; tries <= LAST_FORMAT; ++tries) {
        if (up)
            next = next >= LAST_FORMAT ? 0 : (u8)(next + 1);
        else
            next = next == 0 ? LAST_FORMAT : (u8)(next - 1);
        if (gCaps.flags[next]) {
            *format = next;
            break;
        }
    }
    showValue(gHd.vicRow, STRING_HDVIC(*format));
    finishKey(entry, handler, gCaps.status);
}

void HDVIDEO_OnIncVIC(MENU_Entry* entry)
{
    stepFormat(entry, 1, "onIncVIC");
}

void HDVIDEO_OnDecVIC(MENU_Entry* entry)
{
    stepFormat(entry, 0, "onDecVIC");
}

/* The client call's parameters are named (format, output); the server
 * takes the output first, so the output goes first on the wire. */
static u32 setFormat(u8 output, u8 format)
{
    return DPL_HIGHDEF_SetVIC_Output(output, format);
}

/* Sleeps slice by slice until OSAL_TIME_NextSlice returns 0, and holds up the caller for that
   time. */
static void lookAtTheTv(void)
{
    const u32 start = OSAL_TIME_CurrentMs();
    for (u32 slice = OSAL_TIME_NextSlice(start, HDVIDEO_LOOK_MS); slice;
         slice = OSAL_TIME_NextSlice(start, HDVIDEO_LOOK_MS))
        OSAL_TIME_SleepMs(slice);
}

/* Sends the format first and the pixel format second, and stops at the first that fails. A kept
   success returns early; a trial and a failure both go on to the restoring calls at the end. */
void HDVIDEO_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    const u8 output = gHd.output;
    u32 outcome = setFormat(output, gHd.edited.format[output]);
    if (outcome != BIST_OK) {
        GUI_RES_RecordError(HDVIDEO_CMD_SET_VIC, outcome, NULL);
    } else {
        /* A format set for all outputs becomes the edited format of each, so switching the output
           afterwards shows the same one. */
        if (output == OUTPUT_ALL)
            gHd.edited.format[OUTPUT_HDMI] = gHd.edited.format[OUTPUT_COMPONENT] = gHd.edited.format[OUTPUT_ALL];
        /* The component output has no pixel format. */
        if (output != OUTPUT_COMPONENT) {
            outcome = DPL_HIGHDEF_SetPixelFormat(gHd.edited.pixelFormat);
            if (outcome != BIST_OK)
                GUI_RES_RecordError(HDVIDEO_CMD_SET_PIXEL_FORMAT, outcome, NULL);
        }
        /* Keeping takes effect only if the calls made succeeded. The edited settings then become
           the ones that later trials return to. */
        if (outcome == BIST_OK && gHd.keep) {
            gHd.applied = gHd.edited;
            GUI_RES_Show(entry->row, outcome);
            GUI_DRAW_Refresh();
            GUI_RT_Record(entry, "onRun", outcome);
            return;
        }
        /* Only a successful trial gets the viewing pause; after a failure the old settings are
           sent back at once. */
        if (outcome == BIST_OK)
            lookAtTheTv();
    }
    /* The same output that was tried gets its applied format back. The outcome shown and recorded
       is still that of the trial. */
    setFormat(output, gHd.applied.format[output]);
    DPL_HIGHDEF_SetPixelFormat(gHd.applied.pixelFormat);
    GUI_RES_Show(entry->row, outcome);
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", outcome);
}

/* --- HDMI test page */

void HDMI_Enter(MENU_Menu* menu)
{
    if (!menu)
        return;
    /* An id that is not in the menu leaves row 0 here. */
    gHdmi.i2cRow = rowOf(menu, "i2c");
    gHdmi.edidRow = rowOf(menu, "edid");
    gHdmi.cecRow = rowOf(menu, "cec");
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void HDMI_Stop(void)
{
    /* Raises the flag and returns without waiting for anything to end. */
    GUI_RT_SetFlag(&gHdmi.stop, 1);
}
