/*
 * Turns the outcome codes of menu handlers into text on screen, an error list, log lines and a
 * coverage file. A failure is merged into a list of at most ten records under a lock, then logged,
 * and the error table later draws that list newest first. Outcomes are also kept per handler in
 * the rows of the menu records, from which the coverage file is written just before the logs are
 * copied to a USB stick. A failed log copy or screenshot goes through the same error list.
 */
#include "menus/gui_results.h"

#include "menus/gui_draw.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/bist_string.h"
#include "library/debug.h"
#include "library/dpl.h"
#include "library/log.h"
#include "library/osal_box.h"
#include "library/osal_syslog.h"
#include "library/platform.h"
#include "library/usb.h"

#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* One byte more than the longest text the drawing code takes, for the terminator. */
#define RESULT_TEXT_MAX (GUI_DRAW_TEXT_MAX + 1u)
#define COVERAGE_DIR "/tmp/bistlog"
#define CMD_LOG_COPY 0x4430u
#define CMD_GET_BITMAP 0x2C20u

/* Code, text number and drawing style. Several codes may share one text: 0x0C01, 0x2003, 0x6800
   and 0x7815 all lead to text 66. The first match is used, so a code should appear once. */
static const struct {
    u32 code;
    u32 textId;
    u32 style;
} kResults[] = {
    {0x0000, 70, 7},  {0x00B4, 37, 9},  {0x0004, 114, 9}, {0x0107, 114, 9}, {0x0006, 56, 9},  {0x0101, 56, 9},
    {0x0007, 102, 9}, {0x0009, 29, 9},  {0x0C00, 59, 9},  {0x0C01, 66, 9},  {0x2003, 66, 9},  {0x6800, 66, 9},
    {0x7815, 66, 9},  {0x1005, 13, 9},  {0x2004, 52, 9},  {0x2812, 20, 9},  {0x3800, 89, 9},  {0x3801, 49, 9},
    {0x4C03, 44, 9},  {0x6402, 60, 9},  {0x6801, 64, 9},  {0x6803, 64, 9},  {0x8400, 67, 9},
};

/* The control task records a failed screenshot while a handler on the main
 * thread may record its own. */
static pthread_mutex_t gErrLock = PTHREAD_MUTEX_INITIALIZER;

/* The count is also the index of the next free slot; records at or beyond it are leftovers and
   must not be read. */
static struct {
    GUI_ErrorRecord records[GUI_ERRORS_MAX];   /* oldest first */
    u32 count;
    u8 hintShowing;
} gErr;

const char* GUI_RES_Text(u32 code, char* buffer, u32 size, u32* style)
{
    /* For codes not in the table. 0x1234 gives "(1234) " with text 28 in style 8, while 0x0107
       gives "(0107) " with text 114 in style 9. */
    u32 textId = 28;
    u32 s = 8;
    for (u32 i = 0; i < sizeof(kResults) / sizeof(kResults[0]); ++i)
        if (kResults[i].code == code) {
            textId = kResults[i].textId;
            s = kResults[i].style;
            break;
        }
    /* Set before the buffer is checked, so a caller may ask for the style alone by passing no
       buffer. */
    if (style)
        *style = s;
    if (!buffer || size == 0)
        return "";
    /* Even a larger buffer is filled no further than what can be drawn. */
    const u32 limit = size < RESULT_TEXT_MAX ? size : RESULT_TEXT_MAX;
    if (code == 0)
        snprintf(buffer, limit, "%s", GUI_TEXT_Get(textId));
    else
        snprintf(buffer, limit, "(%04X) %s", code, GUI_TEXT_Get(textId));
    return buffer;
}

void GUI_RES_Show(u16 y, u32 code)
{
    char text[RESULT_TEXT_MAX];
    u32 style = 0;
    GUI_RES_Text(code, text, sizeof text, &style);
    GUI_DRAW_Result(y, style, text);
}

static const char* englishError(u32 code)
{
    /* The language is fixed at 0 whatever the menus use, so logs and tables read the same on each
       box. A missing text becomes an empty string, which callers can print without a check. */
    const char* text = STRING_ErrorLanguage(code, 0);
    return text ? text : "";
}

static int sameFailure(const GUI_ErrorRecord* a, const GUI_ErrorRecord* b)
{
    /* The count is left out, since it is what differs between repeats. The same code from another
       page or with another description is a separate failure. */
    return a->command == b->command && a->code == b->code && strcmp(a->title, b->title) == 0 &&
           strcmp(a->number, b->number) == 0 && strcmp(a->description, b->description) == 0;
}

void GUI_RES_RecordError(u32 command, u32 code, const char* description)
{
    /* Success, and input that is still being typed, are no failures. */
    if (code == 0 || code == GUI_OUTCOME_IN_PROGRESS)
        return;
    pthread_mutex_lock(&gErrLock);
    /* The column heading goes out whenever the list is empty, so it appears again in the log for
       the first failure after a clear. */
    if (gErr.count == 0)
        LOG_AddLine(GUI_ERROR_LOG, 0, 0, "Menu,Command,Error,Count,Description\n");

    GUI_ErrorRecord record;
    memset(&record, 0, sizeof record);
    const MENU_Menu* menu = GUI_RT_Menu();
    record.command = (u16)command;
    record.code = code;
    record.count = 1;
    /* Without a current menu, title and number stay the empty strings that memset left. */
    if (menu) {
        snprintf(record.title, sizeof record.title, "%s", menu->title);
        snprintf(record.number, sizeof record.number, "%s", menu->number);
    }
    snprintf(record.description, sizeof record.description, "%s", description ? description : "");

    GUI_ErrorRecord* counted = NULL;
    /* A repeat raises the count but keeps its place, so a failure that recurs often can still be
       the oldest and the next to be dropped. */
    for (u32 i = 0; i < gErr.count; ++i)
        if (sameFailure(&gErr.records[i], &record)) {
            counted = &gErr.records[i];
            ++counted->count;
            break;
        }
    if (!counted) {
        /* When full, the oldest makes room: records 1 to 9 move to 0 to 8, the count falls to 9,
           and the new one is stored at index 9, bringing the count back to 10. */
        if (gErr.count == GUI_ERRORS_MAX) {
            memmove(&gErr.records[0], &gErr.records[1], (GUI_ERRORS_MAX - 1) * sizeof(GUI_ErrorRecord));
            --gErr.count;
        }
        gErr.records[gErr.count] = record;
        counted = &gErr.records[gErr.count++];
    }
    /* A private copy, because once the lock is released another thread may shift or count the
       record while the lines below still print it. */
    record = *counted;
    counted = &record;
    /* Tested and set under the lock, so that two failures at the same time do not both draw the
       hint. It stays off until GUI_RES_RearmHint. */
    const u8 showHint = !gErr.hintShowing;
    gErr.hintShowing = 1;
    const char* text = englishError(code);
    /* Written for repeats as well, each with the count reached so far; the list holds one record
       for them, the log one line per occurrence. */
    LOG_AddLine(GUI_ERROR_LOG, 0, 0, "%s %s,(%04X),(%04X) %s,%u,%s\n", counted->number, counted->title,
                counted->command, code, text, counted->count, counted->description);
    pthread_mutex_unlock(&gErrLock);
    DEBUG_PRINT("selftest_gui: %s %s, (%04X), (%04X) %s, count=%u\n", counted->number, counted->title,
                counted->command, code, text, counted->count);
    OSAL_SYSLOG_Print("selftest_gui: %s %s, (%04X), (%04X) %s, count=%u\n", counted->number, counted->title,
                      counted->command, code, text, counted->count);
    if (showHint)
        GUI_DRAW_Status(GUI_TEXT_Get(78));
}

void GUI_RES_ClearErrors(void)
{
    pthread_mutex_lock(&gErrLock);
    /* Setting the count is enough, as old records are overwritten. The hint is not re-armed by
       this. */
    gErr.count = 0;
    pthread_mutex_unlock(&gErrLock);
}

u32 GUI_RES_ErrorCount(void)
{
    return gErr.count;
}

const GUI_ErrorRecord* GUI_RES_Error(u32 index)
{
    /* The pointer leads into the list itself: when a later failure pushes out the oldest record,
       the same slot holds a different one. Use it at once and do not keep it. */
    return index < gErr.count ? &gErr.records[index] : NULL;
}

void GUI_RES_RearmHint(void)
{
    gErr.hintShowing = 0;
}

void GUI_RES_Coverage(MENU_Record* record, const char* handler, u32 outcome)
{
    if (!record || !record->rows || !handler)
        return;
    /* Names are compared by content, and the search ends at the first match even if its results
       are already full. */
    for (u32 i = 0; i < record->rowCount; ++i) {
        MENU_HandlerRow* row = &record->rows[i];
        if (!row->name || strcmp(row->name, handler) != 0)
            continue;
        /* Later runs are dropped: the table has room for twelve. */
        if (row->executions < MENU_RESULTS_MAX)
            row->results[row->executions++] = outcome;
        return;
    }
}

/* --- the error table */

static void cell(u16 x, u16 y, u16 width, u8 background, u8 textColour, u8 alignment, const char* text)
{
    /* The height of 27 is also the row step in ERR_DrawTable; change both together. */
    const GUI_Box b = {background, x, y, width, 27, 0, 0, textColour, background, 0, 0, 1, alignment, 0};
    GUI_DRAW_Box(&b, text);
}

void ERR_DrawTable(u16 y)
{
    if (gErr.count == 0) {
        GUI_DRAW_FullLine(y, GUI_TEXT_Get(62));
        return;
    }
    /* Column widths are measured from sample texts, so they follow the font. The command and error
       columns share one width, and the description takes what is left up to the right edge. */
    const u16 w1 = GUI_DRAW_TextWidth(" G00-0 ");
    const u16 w2 = GUI_DRAW_TextWidth(" 0000 ");
    const u16 w4 = GUI_DRAW_TextWidth(" 00000 ");
    const u16 x1 = 60, x2 = (u16)(x1 + w1), x3 = (u16)(x2 + w2), x4 = (u16)(x3 + w2), x5 = (u16)(x4 + w4);
    const u16 w5 = (u16)(GUI_DRAW_RIGHT_EDGE - x5);
    /* One row more than there are errors, for the heading: 3 errors give a height of 4 * 27 = 108. */
    const u16 rect[4] = {60, y, (u16)(GUI_DRAW_RIGHT_EDGE - 60), (u16)((gErr.count + 1) * 27)};
    DPL_GFX_DrawRectangle(0, rect);
    cell(x1, y, w1, 19, 6, GUI_ALIGN_CENTRE, GUI_TEXT_Get(51));
    cell(x2, y, w2, 19, 1, GUI_ALIGN_CENTRE, "CMD");
    cell(x3, y, w2, 19, 1, GUI_ALIGN_CENTRE, "ERR");
    cell(x4, y, w4, 19, 1, GUI_ALIGN_CENTRE, "Count");
    cell(x5, y, w5, 19, 1, GUI_ALIGN_LEFT, GUI_TEXT_Get(17));
    for (u32 n = 0; n < gErr.count; ++n) {
        /* Counts back from the end to put the newest on top: with 3 records, rows 0, 1 and 2 show
           indexes 2, 1 and 0. */
        const GUI_ErrorRecord* r = &gErr.records[gErr.count - 1 - n];
        const u16 ry = (u16)(y + (n + 1) * 27);
        char text[81];
        /* The sizes passed here and below include the terminator: 6 leaves five characters, as
           wide as the column's sample text, and 5 leaves four hex digits. */
        snprintf(text, 6, "%s", r->number);
        cell(x1, ry, w1, 12, 6, GUI_ALIGN_CENTRE, text);
        snprintf(text, 5, "%04X", r->command);
        cell(x2, ry, w2, 12, 1, GUI_ALIGN_CENTRE, text);
        /* Codes are kept in 32 bits; the mask keeps the low 16, so that four digits are enough. */
        snprintf(text, 5, "%04X", r->code & 0xFFFFu);
        cell(x3, ry, w2, 20, 1, GUI_ALIGN_CENTRE, text);
        snprintf(text, 6, "%u", r->count);
        cell(x4, ry, w4, 20, 1, GUI_ALIGN_CENTRE, text);
        /* The handler's own description is preferred; without one the general error text is shown,
           cut to 80 characters. */
        snprintf(text, sizeof text, "%s", r->description[0] ? r->description : englishError(r->code));
        cell(x5, ry, w5, 22, 1, GUI_ALIGN_LEFT, text);
    }
}

/* --- coverage */

u32 GUI_RES_CoveragePath(char* path, u32 size)
{
    char name[256];
    const char* build = PLATFORM_GetManufacturerBuildName();
    /* A build name of ABC gives /tmp/bistlog/BIST_8_18_ABC-q600_coverage_gui.csv, which is then
       mapped to the path in the box. A missing build name leaves its place empty. */
    snprintf(name, sizeof name, "%s/BIST_%s_%s-%s_%s.csv", COVERAGE_DIR, "8_18", build ? build : "", "q600",
             "coverage_gui");
    return OSAL_BOX_Path(name, path, size);
}

static void writeRow(FILE* out, const MENU_Menu* menu, const MENU_HandlerRow* row)
{
    fprintf(out, "%s %s,%s,%u", menu->number, menu->title, row->name, row->executions);
    /* One successful run is enough: results 0x0101 and 0 give TRUE, as does the reverse order. A
       handler that never ran gives FALSE and no result columns. */
    u8 passed = 0;
    for (u32 i = 0; i < row->executions && i < MENU_RESULTS_MAX; ++i)
        passed |= row->results[i] == 0;
    fprintf(out, ",%s", passed ? "TRUE" : "FALSE");
    for (u32 i = 0; i < row->executions && i < MENU_RESULTS_MAX; ++i)
        fprintf(out, ",(%04X) %s", row->results[i], englishError(row->results[i]));
    fputc('\n', out);
}

u32 GUI_RES_WriteCoverage(void)
{
    char path[OSAL_BOX_PATH_MAX];
    if (GUI_RES_CoveragePath(path, sizeof path) != 0)
        return 1;
    /* An absent file is fine; any other failure stops here, since the exclusive open below needs
       the name to be free. */
    if (unlink(path) != 0 && errno != ENOENT)
        return 1;
    /* Goes onto the stick with the logs: readable by whoever reads them. */
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    /* Undoes what the umask took from the mode, so that others can read the file. */
    fchmod(fd, 0644);
    FILE* out = fdopen(fd, "w");
    if (!out) {
        /* The descriptor still belongs to this function when fdopen fails; afterwards fclose
           closes it along with the stream. */
        close(fd);
        return 1;
    }
    fprintf(out, "Menu,Action,Executions,Passed");
    for (u32 i = 1; i <= MENU_RESULTS_MAX; ++i)
        fprintf(out, ",Result%u", i);
    fputc('\n', out);
    u32 count = 0;
    const MENU_Document* documents = MENU_Catalogue(&count);
    for (u32 d = 0; documents && d < count; ++d) {
        const MENU_Record* record = documents[d].record;
        /* Documents without handlers get no lines. A row without a name marks the end of the rows,
           so a nameless first row means there are none. */
        if (!record || !record->rows || record->rowCount == 0 || !record->rows[0].name) {
            printf("Skipping %s\n", documents[d].fileName);
            continue;
        }
        MENU_Menu menu;
        /* Cleared because the menu is closed and its title and number are printed even if opening
           fails; both are then empty. */
        memset(&menu, 0, sizeof menu);
        MENU_Open(documents[d].fileName, 0, &menu);   /* for the English title; kept on failure */
        MENU_Close(&menu);
        for (u32 r = 0; r < record->rowCount && record->rows[r].name; ++r)
            writeRow(out, &menu, &record->rows[r]);
    }
    /* Read before fclose, after which the stream may not be touched. fclose is checked too, since
       the last buffered data may fail to be written only then. */
    const int failed = ferror(out);
    return fclose(out) != 0 || failed ? 1 : 0;
}

void GUI_RES_SaveLogs(void)
{
    /* Mounting is only the test for a stick: the server copies onto it
     * itself, and the stick must not stay mounted if it is pulled. */
    if (USB_Mount() != 0)
        return;
    USB_Umount();
    GUI_DRAW_Status(GUI_TEXT_Get(48));
    /* Refreshed now, so that the message is on screen while the files are written and copied. */
    GUI_DRAW_Refresh();
    /* Comes before the copy so that the new coverage file can go along with the logs. Its result
       is ignored: the logs are copied even without it. */
    GUI_RES_WriteCoverage();
    char text[DPL_TEXT_MAX + 1] = "";
    const u32 status = DPL_LOG_Copy(text);
    if (status == 0) {
        GUI_DRAW_Status(text);
    } else {
        /* Recorded before the status text is drawn, because recording may put the hint on the same
           status line and would otherwise cover this message. */
        GUI_RES_RecordError(CMD_LOG_COPY, status, NULL);
        char line[RESULT_TEXT_MAX];
        snprintf(line, sizeof line, "(%04X) %s", status, GUI_TEXT_Get(28));
        GUI_DRAW_Status(line);
    }
    GUI_DRAW_Refresh();
}

void GUI_RES_SaveScreenshot(void)
{
    const u32 status = DPL_GFX_GetBitmap();
    if (status == 0) {
        GUI_DRAW_Status(GUI_TEXT_Get(11));
    } else {
        /* Same order as in GUI_RES_SaveLogs: the hint may be drawn first, and the code of this
           failure then replaces it. */
        GUI_RES_RecordError(CMD_GET_BITMAP, status, NULL);
        char line[RESULT_TEXT_MAX];
        snprintf(line, sizeof line, "(%04X) %s", status, GUI_TEXT_Get(28));
        GUI_DRAW_Status(line);
    }
    GUI_DRAW_Refresh();
}
