/*
 * Builds the stress test's configuration from numbered presets, lets the operator change it on two
 * menu pages and hands it to STRESS_Run. Both pages work on the one record in gStress, which
 * ensureConfigured fills on first use and STRESS_Enter rebuilds unless the page was loaded back.
 * Stepping to a preset replaces the whole record, while a change on the settings page marks it as
 * custom. STRESS_Finish brings dependent flags into line with the chosen contents and the decoders
 * present, and STRESS_Report writes a record to the debug output and system log.
 */
#include "menus/gui_hdl_stress.h"

#include "menus/gui_draw.h"
#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/debug.h"
#include "library/dpl.h"
#include "library/osal_syslog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define TEXT_DISABLED 19u
#define TEXT_ENABLED 24u
#define TEXT_INFO_HINT 78u
#define TEXT_NO_PLAYBACK 105u
#define TEXT_CUSTOM 106u

/* Replaceable source of the numbered maps; the platform map of preset 4 does not go through it.
   STRESS_ResetProgram leaves it as it is. */
static const AVMAP* (*gGetMap)(u32 index) = AVMAP_GetMap;
/* 0 not asked yet, 1 no second decoder, 2 a second decoder. */
static u8 gPip;

/* State shared by both pages. A row of 0 means that the page has no such entry, and the drawing
   helpers then skip it. The two entry pointers refer into the menu last given to STRESS_Enter, so
   that menu must outlive their use. */
static struct {
    u8 configured;
    STRESS_Config config;
    u16 statusRow;
    u16 configRow;
    u16 mainRow;
    u16 pipRow;
    MENU_Entry* mainEntry;
    MENU_Entry* pipEntry;
    u16 sdramRow, flashRow, mocaRow, avsRow, vicRow;
} gStress;

void STRESS_SetMapSource(const AVMAP* (*getMap)(u32 index))
{
    gGetMap = getMap ? getMap : AVMAP_GetMap;
}

/* Returns to the state before first use: the next STRESS_HasPip asks the hardware again and the
   next handler builds a new record. */
void STRESS_ResetProgram(void)
{
    gPip = 0;
    memset(&gStress, 0, sizeof gStress);
    STRESS_ForgetRun();
}

u8 STRESS_HasPip(void)
{
    /* Asked once and remembered. A failing query counts as no second decoder and is not repeated
       until STRESS_ResetProgram. */
    if (gPip == 0)
        gPip = DPL_VIDEO_GetHasPIP() == BIST_OK ? 2u : 1u;
    return gPip == 2u;
}

STRESS_Config* STRESS_Current(void)
{
    return &gStress.config;
}

/* --- the record */

static u32 mapCount(const AVMAP* map)
{
    /* A missing map and one whose count exceeds the table both count as empty, so callers may
       index entries below the result without a check of their own. */
    return map && map->count <= AVMAP_MAX_ENTRIES ? map->count : 0u;
}

/* The flags are mostly negative, so the zeroed ones leave their test on: flash, SDRAM, MoCA,
   temperature, CPU and playback run unless a preset says otherwise. */
static void defaults(STRESS_Config* c)
{
    memset(c, 0, sizeof *c);
    c->refreshMs = STRESS_REFRESH_DEFAULT_MS;
    c->vic = STRESS_VIC_DEFAULT;
    c->disableCard = 1;
    c->disableFan = 1;
    c->disableAvs = 1;
    c->disableWifi = 1;
    c->main.disableTuning = 1;
    c->pip.disableTuning = 1;
}

/* The first content of a map as the main stream; 1 when there is none. */
static u32 mainFromMap(STRESS_Config* c, u32 source, const AVMAP* map)
{
    /* An empty first slot also counts as no content, even if the map reports entries. The record
       is untouched on failure. */
    if (mapCount(map) == 0 || !map->entries[0])
        return BIST_ERR_PARAMETER;
    c->main.mapSource = source;
    c->main.map = map;
    c->main.contentIndex = 0;
    c->main.content = map->entries[0];
    return BIST_OK;
}

/* Works on a local record and copies it out only on success, so a preset that cannot be built
   leaves the caller's record as it was. stepConfig relies on this when it skips such presets. */
u32 STRESS_Configure(u32 number, STRESS_Config* config)
{
    if (!config)
        return BIST_ERR_PARAMETER;
    STRESS_Config c;
    defaults(&c);
    switch (number) {
    case STRESS_CONFIG_AUTO:
        /* The nested calls store their own number, so the record says 2, 3 or the empty preset and
           never the automatic one. */
        if (STRESS_Configure(2, config) == BIST_OK || STRESS_Configure(3, config) == BIST_OK)
            return BIST_OK;
        return STRESS_Configure(STRESS_CONFIG_NONE, config);
    case STRESS_CONFIG_NONE:
        break;
    case 2:
    case 3:
    case 4: {
        /* Preset 2 reads map 0, preset 3 reads map 1, and preset 4 takes the platform's own map. */
        const u32 source = number == 2 ? 0u : number == 3 ? 1u : STRESS_MAP_PLATFORM;
        const AVMAP* map = source == STRESS_MAP_PLATFORM ? PLATFORM_GetAVMap(0) : gGetMap(source);
        if (mainFromMap(&c, source, map) != BIST_OK)
            return BIST_ERR_PARAMETER;
        if (number != 2 && c.main.content->tuningType == 0) {
            c.disableSdram = 1;
            c.main.disableTuning = 1;
        }
        /* Copied after the adjustments above, so that the second stream starts with the same
           content and flags as the main one. */
        c.pip = c.main;
        break;
    }
    case 5:
    case 6: {
        /* Presets 5 and 6 differ only in the stored number. They play map 2 with tuning,
           verification and the listed background tests off; temperature is not among those. */
        c.main.disableTuning = 1;
        c.main.disableVerify = 1;
        c.main.disablePlayback = 0;
        c.main.showName = 1;
        c.disableMoca = c.disableFlash = c.disableSdram = c.disableCard = 1;
        c.disableFan = c.disableAvs = c.disableWifi = c.disableCpu = 1;
        const AVMAP* map = gGetMap(2);
        if (mainFromMap(&c, 2, map) != BIST_OK)
            return BIST_ERR_PARAMETER;
        c.pip = c.main;
        c.pip.content = NULL;
        /* One past the last entry stands for playing nothing, the same position that stepContent
           uses. With 3 entries the index is 3. */
        c.pip.contentIndex = (u8)mapCount(map);
        break;
    }
    default:
        return BIST_ERR_PARAMETER;
    }
    c.number = number;
    *config = c;
    return BIST_OK;
}

void STRESS_CommandLine(STRESS_Config* config)
{
    if (!config)
        return;
    /* Preset 0 falls back to preset 1, so it always yields a record. */
    STRESS_Configure(STRESS_CONFIG_AUTO, config);
    /* Set after the call, because STRESS_Configure overwrites the whole record. */
    config->commandLine = 1;
}

/* Derives the flags that depend on the content. With tuningType 0 there is nothing to tune and the
   name is shown; without content, playback is off too. Verification needs both tuning and
   playback, so a stream of tuningType 0 ends up unverified even while it plays. */
static void fixStream(STRESS_Stream* s)
{
    s->showName = 0;
    if (s->content && s->content->tuningType == 0) {
        s->disableTuning = 1;
        s->showName = 1;
    }
    if (!s->content) {
        s->disableTuning = 1;
        s->disablePlayback = 1;
    }
    if (s->disableTuning || s->disablePlayback)
        s->disableVerify = 1;
}

void STRESS_Finish(STRESS_Config* c)
{
    if (!c)
        return;
    /* Has to come before fixStream, which turns verification off for a stream that does not play. */
    if (!STRESS_HasPip())
        c->pip.disablePlayback = 1;
    if (c->main.disablePlayback)
        c->displayInputFormat = 0;
    fixStream(&c->main);
    fixStream(&c->pip);
    /* Two streams with the same content show the name once. The test follows both fixStream calls
       because they set showName afresh. */
    if (c->main.content == c->pip.content)
        c->pip.showName = 0;
}

void STRESS_Name(const STRESS_Config* c, char* name, u32 size)
{
    if (!name || size == 0)
        return;
    /* The number is tested before the map: a custom record may still hold a preset's map, whose
       name would no longer describe it. */
    if (!c)
        snprintf(name, size, "-");
    else if (c->number == STRESS_CONFIG_NONE)
        snprintf(name, size, "%s", GUI_TEXT_Get(TEXT_NO_PLAYBACK));
    else if (c->number == STRESS_CONFIG_CUSTOM)
        snprintf(name, size, "%s", GUI_TEXT_Get(TEXT_CUSTOM));
    else if (c->main.map)
        snprintf(name, size, "%.*s", (int)AVMAP_NAME_SIZE, c->main.map->name);
    else
        snprintf(name, size, "-");
}

/* Adds formatted text at the end of a string that must already be terminated. Text that does not
   fit is cut, and a full buffer stays unchanged: with size 10 and 9 characters used, the call
   returns at once. */
static void append(char* text, u32 size, const char* format, ...) BIST_PRINTF(3, 4);
static void append(char* text, u32 size, const char* format, ...)
{
    const size_t used = strlen(text);
    if (used + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(text + used, size - used, format, args);
    va_end(args);
}

static const char* yes(u8 flag)
{
    return flag ? "TRUE" : "FALSE";
}

void STRESS_ReportText(const STRESS_Config* c, char* text, u32 size)
{
    if (!text || size == 0)
        return;
    /* Gives append a valid empty string to start from, and is also the whole result for a null
       record. */
    text[0] = 0;
    if (!c)
        return;
    char name[AVMAP_NAME_SIZE + 64];
    STRESS_Name(c, name, sizeof name);
    append(text, size, "Stress test configuration:\n");
    append(text, size, "\tName:                       %s\n", name);
    append(text, size, "\tRefresh delay:              %ums\n", c->refreshMs);
    append(text, size, "\tDisplay input format:       %s\n", yes(c->displayInputFormat));
    append(text, size, "\tChange VIC:                 %s\n", yes(c->changeVic));
    if (c->changeVic)
        append(text, size, "\tVIC:                        %s\n",
               c->vic < STRESS_VIC_COUNT ? STRING_HDVIC(c->vic) : "-");
    append(text, size, "\tStop on first error:        %s\n", yes(c->stopOnError));
    append(text, size, "\tDisable MoCA:               %s\n", yes(c->disableMoca));
    append(text, size, "\tDisable tuning MAIN:        %s\n", yes(c->main.disableTuning));
    append(text, size, "\tDisable playback MAIN:      %s\n", yes(c->main.disablePlayback));
    append(text, size, "\tDisable verify video MAIN:  %s\n", yes(c->main.disableVerify));
    if (c->main.content) {
        append(text, size, "\tContent MAIN:               %.*s\n", (int)AVMAP_ENTRY_NAME_SIZE, c->main.content->name);
        if (c->main.content->tuningType == 0)
            append(text, size, "\tFilename MAIN:              %.*s\n", (int)AVMAP_RESOURCE_SIZE,
                   c->main.content->resource);
    }
    append(text, size, "\tDisable tuning Secondary:   %s\n", yes(c->pip.disableTuning));
    append(text, size, "\tDisable playback Secondary: %s\n", yes(c->pip.disablePlayback));
    append(text, size, "\tDisable verify video Sec.:  %s\n", yes(c->pip.disableVerify));
    /* The second stream's content is listed only if it will be played, whereas the main content is
       listed whenever it is set. */
    if (c->pip.content && !c->pip.disablePlayback) {
        append(text, size, "\tContent Secondary:          %.*s\n", (int)AVMAP_ENTRY_NAME_SIZE, c->pip.content->name);
        append(text, size, "\tFilename Secondary:         %.*s\n", (int)AVMAP_RESOURCE_SIZE, c->pip.content->resource);
    }
    append(text, size, "\tDisable Flash test:         %s\n", yes(c->disableFlash));
    append(text, size, "\tDisable SDRAM test:         %s\n", yes(c->disableSdram));
    append(text, size, "\tDisable Card test:          %s\n", yes(c->disableCard));
    append(text, size, "\tDisable temperature:        %s\n", yes(c->disableTemperature));
    append(text, size, "\tDisable fan speed test:     %s\n", yes(c->disableFan));
    append(text, size, "\tDisable AVS test:           %s\n", yes(c->disableAvs));
    append(text, size, "\tDisable CPU usage info:     %s\n", yes(c->disableCpu));
}

void STRESS_Report(const STRESS_Config* c)
{
    char text[STRESS_REPORT_MAX];
    STRESS_ReportText(c, text, sizeof text);
    /* Line by line, so that each line of the log keeps its own stamp. */
    for (char* line = text; *line;) {
        char* end = strchr(line, '\n');
        /* The length takes in the newline, so the next round starts on the following line; a last
           line without one runs to the end. "ab\ncd" is printed as 3 and then 2 characters. */
        const int length = end ? (int)(end - line + 1) : (int)strlen(line);
        DEBUG_PRINT("%.*s", length, line);
        OSAL_SYSLOG_Print("%.*s", length, line);
        line += length;
    }
}

/* --- the stress page */

static MENU_Entry* entryOf(MENU_Menu* menu, const char* id, const char* other)
{
    /* Menus may name the same entry differently, so the first id is tried and then the
       alternative, which may be NULL. */
    for (u32 pass = 0; pass < 2; ++pass) {
        const char* wanted = pass == 0 ? id : other;
        if (!wanted)
            continue;
        const u32 i = MENU_FindEntry(menu, wanted);
        /* An index in range is not accepted by itself; the entry's id must really match. */
        if (i < menu->entryCount && strcmp(menu->entries[i].id, wanted) == 0)
            return &menu->entries[i];
    }
    return NULL;
}

static u16 rowOf(MENU_Menu* menu, const char* id, const char* other)
{
    const MENU_Entry* e = entryOf(menu, id, other);
    return e ? e->row : 0;
}

static void showContent(u16 row, const STRESS_Stream* s)
{
    if (!row)
        return;
    char text[AVMAP_ENTRY_NAME_SIZE + 1];
    if (s->content)
        snprintf(text, sizeof text, "%.*s", (int)AVMAP_ENTRY_NAME_SIZE, s->content->name);
    else
        snprintf(text, sizeof text, "-");
    /* Cuts at the smaller of the two limits, so the write stays inside text whichever constant is
       larger. */
    text[STRESS_NAME_MAX < AVMAP_ENTRY_NAME_SIZE ? STRESS_NAME_MAX : AVMAP_ENTRY_NAME_SIZE] = 0;
    GUI_DRAW_Value(row, text);
}

static void setSelectable(MENU_Entry* e, u8 selectable)
{
    /* An unchanged state returns early, which spares a redraw of the label. Otherwise the label is
       drawn again in the style that matches the new state. */
    if (!e || e->selectable == selectable)
        return;
    e->selectable = selectable;
    GUI_DRAW_EntryText(e->blocks[MENU_ON_LOAD].text, e->row, selectable ? 2 : 1);
}

static void showSelection(void)
{
    const STRESS_Config* c = &gStress.config;
    char name[AVMAP_NAME_SIZE + 64];
    STRESS_Name(c, name, sizeof name);
    /* Shortens the name to the column width. STRESS_NAME_MAX must stay below the size of the name
       array. */
    name[STRESS_NAME_MAX] = 0;
    if (gStress.configRow)
        GUI_DRAW_Value(gStress.configRow, name);
    showContent(gStress.mainRow, &c->main);
    /* The content can be stepped only if its map has entries, so the empty preset makes this line
       unselectable. */
    setSelectable(gStress.mainEntry, mapCount(c->main.map) > 0);
    if (STRESS_HasPip()) {
        showContent(gStress.pipRow, &c->pip);
        setSelectable(gStress.pipEntry, mapCount(c->pip.map) > 0);
    }
}

static void ensureConfigured(void)
{
    if (gStress.configured)
        return;
    /* The result can be ignored, as the automatic preset ends with the empty one, which always
       succeeds. */
    STRESS_Configure(STRESS_CONFIG_AUTO, &gStress.config);
    gStress.configured = 1;
}

void STRESS_Enter(MENU_Menu* menu)
{
    /* Coming back to the page keeps the operator's changes; any other entry starts again from the
       automatic preset. */
    if (!GUI_RT_LoadedBack())
        gStress.configured = 0;
    ensureConfigured();
    if (!menu)
        return;
    gStress.statusRow = rowOf(menu, "status", NULL);
    gStress.configRow = rowOf(menu, "configuration", "config");
    gStress.mainEntry = entryOf(menu, "mainContent", "content");
    gStress.mainRow = gStress.mainEntry ? gStress.mainEntry->row : 0;
    gStress.pipEntry = entryOf(menu, "pipContent", "secondary");
    gStress.pipRow = gStress.pipEntry ? gStress.pipEntry->row : 0;
    showSelection();
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

void STRESS_Stop(void)
{
    STRESS_RequestStop();
}

/* Walks the presets as a ring that leaves out the automatic one. Up from the last goes to the
   empty preset, and down from the empty one goes to the last. A number above the last preset
   enters the ring at the empty preset going up and at the last going down. */
static u32 nextNumber(u32 number, int up)
{
    if (up)
        return number >= STRESS_CONFIG_LAST_PRESET ? STRESS_CONFIG_NONE : number + 1u;
    return number <= STRESS_CONFIG_NONE || number > STRESS_CONFIG_LAST_PRESET ? STRESS_CONFIG_LAST_PRESET : number - 1u;
}

static void stepConfig(MENU_Entry* entry, int up, const char* handler)
{
    ensureConfigured();
    u32 number = gStress.config.number;
    /* The empty preset always configures, so the walk ends within a round. */
    for (u32 i = 0; i < STRESS_CONFIG_LAST_PRESET; ++i) {
        number = nextNumber(number, up);
        /* Success replaces the complete record, so flags toggled on the settings page and a
           stepped content are lost here. */
        if (STRESS_Configure(number, &gStress.config) == BIST_OK)
            break;
    }
    showSelection();
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, BIST_OK);
}

void STRESS_OnIncConfig(MENU_Entry* entry)
{
    stepConfig(entry, 1, "onIncConfig");
}

void STRESS_OnDecConfig(MENU_Entry* entry)
{
    stepConfig(entry, 0, "onDecConfig");
}

static void stepContent(int forward)
{
    STRESS_Config* c = &gStress.config;
    const u32 count = mapCount(c->main.map);
    if (count == 0)
        return;
    /* With a secondary content the main stream may also play nothing. */
    const u32 positions = c->pip.content ? count + 1u : count;
    /* With 3 entries and a secondary content there are 4 positions: forward from 3 wraps to 0, and
       back from 0 gives (0 + 4 - 1) % 4 = 3, which plays nothing. Adding positions before
       subtracting keeps the unsigned value from wrapping below zero. */
    u32 index = c->main.contentIndex < positions ? c->main.contentIndex : 0u;
    index = forward ? (index + 1u) % positions : (index + positions - 1u) % positions;
    c->main.contentIndex = (u8)index;
    c->main.content = index < count ? c->main.map->entries[index] : NULL;
    const u8 none = c->main.content == NULL;
    c->main.disableTuning = c->main.disablePlayback = c->main.disableVerify = none;
    if (STRESS_HasPip() && c->main.content) {
        /* A tuned content is mirrored to the second stream, which then also opens the play-nothing
           position for the main one. A content with tuningType 0 clears the second stream and so
           closes that position. When the main stream plays nothing, the second keeps what it had. */
        if (c->main.content->tuningType != 0) {
            c->pip = c->main;
        } else {
            c->pip.content = NULL;
            c->pip.contentIndex = (u8)mapCount(c->pip.map);
        }
    }
}

void STRESS_OnIncContentMain(MENU_Entry* entry)
{
    ensureConfigured();
    stepContent(1);
    showSelection();
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onIncContentMain", BIST_OK);
}

void STRESS_OnDecContentMain(MENU_Entry* entry)
{
    ensureConfigured();
    stepContent(0);
    showSelection();
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onDecContentMain", BIST_OK);
}

void STRESS_OnRun(MENU_Entry* entry)
{
    if (!entry)
        return;
    ensureConfigured();
    STRESS_Config* c = &gStress.config;
    DPL_GFX_Buffer(0);
    /* Switching is allowed only for a run in which at least one stream plays. */
    if (!(c->main.disablePlayback && c->pip.disablePlayback))
        GUI_DRAW_AllowSwitch(1);
    const u32 status = STRESS_Run(c, gStress.statusRow);
    /* These three calls restore the display state whatever the run returned, before the result is
       drawn. */
    GUI_DRAW_AllowSwitch(0);
    GUI_DRAW_SetUpdates(1);
    DPL_GFX_Buffer(1);
    GUI_RES_Show(entry->row, status);
    if (status != BIST_OK) {
        GUI_DRAW_Status(GUI_TEXT_Get(TEXT_INFO_HINT));
    } else if (c->main.mapSource == 2) {
        /* After a pass on map 2, used by presets 5 and 6, the selection moves on, so repeated runs
           go through the map. A failure keeps the content for another try. */
        stepContent(1);
        showSelection();
    }
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, "onRun", status);
}

/* --- the settings page */

static void showFlag(u16 row, u8 disabled)
{
    /* The stored flags say disabled, so 1 shows the disabled text and 0 the enabled one. */
    if (row)
        GUI_DRAW_Value(row, GUI_TEXT_Get(disabled ? TEXT_DISABLED : TEXT_ENABLED));
}

static void showVic(void)
{
    const u32 vic = gStress.config.vic;
    if (gStress.vicRow)
        GUI_DRAW_Value(gStress.vicRow, vic < STRESS_VIC_COUNT ? STRING_HDVIC(vic) : "-");
}

/* Shows the current record without rebuilding it, so choices made on the stress page carry over. */
void STRESSSET_Enter(MENU_Menu* menu)
{
    ensureConfigured();
    if (!menu)
        return;
    const STRESS_Config* c = &gStress.config;
    gStress.sdramRow = rowOf(menu, "sdram", NULL);
    gStress.flashRow = rowOf(menu, "flash", NULL);
    gStress.mocaRow = rowOf(menu, "moca", NULL);
    gStress.avsRow = rowOf(menu, "avs", NULL);
    gStress.vicRow = rowOf(menu, "vic", NULL);
    showFlag(gStress.sdramRow, c->disableSdram);
    showFlag(gStress.flashRow, c->disableFlash);
    showFlag(gStress.mocaRow, c->disableMoca);
    showFlag(gStress.avsRow, c->disableAvs);
    showVic();
    GUI_DRAW_Refresh();
    GUI_RES_Coverage(menu->record, "onEnter", 0);
}

/* The flag must belong to gStress.config. ensureConfigured comes before the flip, since building
   the record afterwards would overwrite it. The custom number changes the name shown for the
   record, while its map and contents stay. */
static void toggle(MENU_Entry* entry, u8* flag, u16 row, const char* handler)
{
    ensureConfigured();
    *flag = !*flag;
    showFlag(row, *flag);
    gStress.config.number = STRESS_CONFIG_CUSTOM;
    GUI_DRAW_Refresh();
    GUI_RT_Record(entry, handler, BIST_OK);
}

void STRESSSET_OnToggleSDRAM(MENU_Entry* entry)
{
    toggle(entry, &gStress.config.disableSdram, gStress.sdramRow, "onToggleSDRAM");
}

void STRESSSET_OnToggleFlash(MENU_Entry* entry)
{
    toggle(entry, &gStress.config.disableFlash, gStress.flashRow, "onToggleFlash");
}

void STRESSSET_OnToggleMoCA(MENU_Entry* entry)
{
    toggle(entry, &gStress.config.disableMoca, gStress.mocaRow, "onToggleMoCA");
}

void STRESSSET_OnToggleAVS(MENU_Entry* entry)
{
    toggle(entry, &gStress.config.disableAvs, gStress.avsRow, "onToggleAVS");
}

/* Steps to the next timing the output reports. A box that reports none, or
 * cannot say, keeps its timing: the walk stops after one round. */
static void stepVic(MENU_Entry* entry, int up, const char* handler)
{
    ensureConfigured();
    STRESS_Config* c = &gStress.config;
    /* Set even if the walk finds no other timing. */
    c->changeVic = 1;
    u8 present[DPL_HD_FORMATS];
    memset(present, 0, sizeof present);
    const u32 status = DPL_HIGHDEF_CapVIC(present);
    /* A failed query may have filled part of the table, so it is cleared and no timing is
       accepted. */
    if (status != BIST_OK)
        memset(present, 0, sizeof present);
    u32 vic = c->vic < STRESS_VIC_COUNT ? c->vic : STRESS_VIC_DEFAULT;
    /* Looks at each timing once, ending with the one it started from. From 0 downwards, adding
       STRESS_VIC_COUNT first gives the last index instead of an unsigned wrap. DPL_HD_FORMATS must
       be no smaller than STRESS_VIC_COUNT, as present is indexed up to it. */
    for (u32 i = 0; i < STRESS_VIC_COUNT; ++i) {
        const u32 next = up ? (vic + 1u) % STRESS_VIC_COUNT : (vic + STRESS_VIC_COUNT - 1u) % STRESS_VIC_COUNT;
        vic = next;
        if (present[vic]) {
            c->vic = vic;
            break;
        }
    }
    showVic();
    c->number = STRESS_CONFIG_CUSTOM;
    GUI_DRAW_Refresh();
    /* Records the status of the capability query, not whether the timing changed. */
    GUI_RT_Record(entry, handler, status);
}

void STRESSSET_OnIncVIC(MENU_Entry* entry)
{
    stepVic(entry, 1, "onIncVIC");
}

void STRESSSET_OnDecVIC(MENU_Entry* entry)
{
    stepVic(entry, 0, "onDecVIC");
}
