/*
 * Turns the menu's rows, status line, dialog and page frame into drawing requests for the graphics
 * server. The box methods start from a GUI_Box made by rowBox, resultBox or a literal, adjust it
 * by style and pass it to GUI_DRAW_Box, which converts the text and sends it.
 * GUI_DRAW_PlaceResultColumn has to come before the rows of a page, because entry and result boxes
 * take their extents from gDraw.resultX. GUI_DRAW_Refresh follows the drawing: it adds the running
 * clock and calls DPL_GFX_Screen, unless updates are off.
 */
#include "menus/gui_draw.h"

#include "menus/gui_results.h"
#include "menus/gui_runtime.h"
#include "menus/gui_text.h"

#include "library/dpl.h"
#include "library/osal_file.h"
#include "library/osal_time.h"

#include <stdio.h>
#include <string.h>

#define SCREEN_WIDTH 720u
#define ROW_HEIGHT 27u
#define ENTRY_X 60u
#define ROW_NUMBER_WIDTH 20u
#define FULL_WIDTH 620u
#define STATUS_X 372u
#define STATUS_Y 413u
#define STATUS_WIDTH 308u
#define DIALOG_Y 162u
#define DIALOG_HEIGHT 155u
/* The 39 characters plus the closing 0; snprintf cuts longer text to fit. */
#define FORMAT_MAX (GUI_DRAW_TEXT_MAX + 1u)

/* Pixel widths of the server's font, by character code. */
static const u8 kFontWidth[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 24, 24,
    6, 8, 10, 11, 11, 20, 14, 6, 7, 7, 11, 12, 6, 7, 6, 8,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 6, 6, 12, 12, 12, 10,
    14, 13, 11, 11, 13, 10, 9, 13, 13, 5, 7, 12, 9, 17, 13, 14,
    10, 14, 11, 10, 10, 13, 12, 18, 12, 12, 10, 6, 7, 6, 11, 9,
    5, 10, 11, 8, 11, 10, 7, 11, 11, 5, 5, 10, 5, 16, 11, 11,
    11, 11, 7, 8, 7, 11, 10, 16, 10, 10, 9, 6, 4, 6, 11, 0,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    10, 10, 10, 10, 6, 6, 6, 8, 6, 10, 10, 6, 6, 5, 6, 6,
    6, 11, 6, 11, 11, 11, 6, 6, 6, 6, 11, 6, 6, 6, 6, 6,
    6, 6, 6, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 13, 6, 14, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    10, 10, 10, 10, 6, 6, 6, 8, 6, 10, 10, 6, 6, 5, 6, 6,
    6, 11, 6, 11, 11, 11, 6, 6, 6, 6, 11, 6, 6, 6, 6, 6,
};

/* One look per style 0 to 6 of GUI_DRAW_EntryText. Only style 3 has text colour 0, which also
   turns its shadow off there. */
typedef struct EntryStyle {
    u8 textColour, labelColour, margin, border, background;
} EntryStyle;

static const EntryStyle kEntryStyles[7] = {
    {1, 10, 0, 1, 12}, {1, 10, 0, 0, 12}, {6, 10, 0, 0, 12}, {0, 6, 1, 0, 12},
    {6, 20, 1, 0, 12}, {1, 22, 1, 0, 12}, {1, 22, 1, 0, 10},
};

/* One look per result style 0 to 12. writerStyle indexes the table unchecked, so its callers
   refuse a style above 12 first. */
typedef struct ResultStyle {
    u8 background, alignment, arrows;
} ResultStyle;

static const ResultStyle kResultStyles[13] = {
    {19, GUI_ALIGN_LEFT, 0},   {19, GUI_ALIGN_LEFT, 0},   {19, GUI_ALIGN_LEFT, 0},
    {19, GUI_ALIGN_LEFT, 0},   {19, GUI_ALIGN_LEFT, 0},   {19, GUI_ALIGN_LEFT, 0},
    {24, GUI_ALIGN_LEFT, 0},   {21, GUI_ALIGN_LEFT, 0},   {20, GUI_ALIGN_LEFT, 0},
    {22, GUI_ALIGN_LEFT, 0},   {19, GUI_ALIGN_CENTRE, GUI_ARROWS_HASH},
    {22, GUI_ALIGN_CENTRE, GUI_ARROWS_HASH}, {19, GUI_ALIGN_CENTRE, GUI_ARROWS_SIDES},
};

static struct {
    u16 resultX;
    char defaultStatus[FORMAT_MAX];
    u8 haveDefaultStatus;
    /* 1 once the default text has been drawn, until GUI_DRAW_Status gets a text or a new header
       clears it. It keeps repeated null calls from drawing the same box again. */
    u8 statusRestored;
    /* Read by every refresh, also the control and progress tasks', and set
     * by the main thread or, for the updates, the control task's info key:
     * each read and written atomically. */
    u8 elapsedRunning;
    u32 elapsedStart;
    u8 updatesOn;
    u8 switchAllowed;
} gDraw = {GUI_DRAW_RESULT_MIN_X, "", 0, 0, 0, 0, 1, 0};

void GUI_DRAW_Reset(void)
{
    /* Clearing also zeroes the two fields whose start value is not 0, so both are set again below,
       to match the initialiser of gDraw. */
    memset(&gDraw, 0, sizeof(gDraw));
    gDraw.resultX = GUI_DRAW_RESULT_MIN_X;
    gDraw.updatesOn = 1;
}

/* The documents are UTF-8 and the server's font is ISO 8859-1: their
 * two-byte letters become the font's one. The program's own texts are
 * ISO 8859-1 already and pass unchanged. */
static const char* toFont(const char* text, char* out, size_t size)
{
    size_t n = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c && n + 1 < size; ++c) {
        /* Only a lead byte followed by 0x80 to 0xBF is joined: C3 91 gives 91 + 40 = D1, and C2 B0
           gives B0. A lead byte at the end of the text sees the closing 0 as its partner, fails
           the range and is copied as it stands. */
        if ((c[0] == 0xC2 || c[0] == 0xC3) && c[1] >= 0x80 && c[1] <= 0xBF) {
            out[n++] = (char)(c[0] == 0xC2 ? c[1] : c[1] + 0x40);
            ++c;
        } else {
            out[n++] = (char)*c;
        }
    }
    out[n] = '\0';
    return out;
}

u16 GUI_DRAW_TextWidth(const char* text)
{
    if (!text)
        return 0;
    /* The width is taken from the converted text, so a two-byte letter counts once. Conversion
       stops at 255 characters, as in GUI_DRAW_Box, so the measured and the drawn text agree; at 24
       pixels at most each, the sum stays within 16 bits. */
    char font[256];
    u16 width = 0;
    for (const unsigned char* c = (const unsigned char*)toFont(text, font, sizeof font); *c; ++c)
        width = (u16)(width + kFontWidth[*c]);
    return width;
}

void GUI_DRAW_Box(const GUI_Box* box, const char* text)
{
    if (!box || !text || !*text)
        return;
    /* Works on a copy, since a leading '@' changes the alignment and the caller's box is const. A
       lone '@' draws nothing, like an empty text. */
    GUI_Box b = *box;
    if (text[0] == '@') {
        ++text;
        b.alignment = GUI_ALIGN_CENTRE;
        if (!*text)
            return;
    }
    const u16 rect[4] = {b.x, b.y, b.width, b.height};
    /* The fields of GUI_Box in their own order, without the rectangle. The call takes them by
       position, so a new or moved field has to be matched here. */
    const u8 values[10] = {b.background, b.border,  b.borderColour, b.textColour, b.labelColour,
                           b.margin,     b.marginColour, b.shadow,   b.alignment,  b.arrows};
    char font[256];
    DPL_GFX_DrawMsgBox_Type(rect, values, toFont(text, font, sizeof font));
}

void GUI_DRAW_PlaceResultColumn(const char* fileName, u16 widest)
{
    /* A widest text of 300 gives 60 + 20 + 300 = 380; one of 200 gives 280, which is raised to 372
       unless the page is one of those named below. */
    u32 x = ENTRY_X + ROW_NUMBER_WIDTH + widest;
    /* Pages of value fields beside long labels line their fields up with
     * the labels instead of the usual column. */
    const u8 free = fileName && (strstr(fileName, "StressSettings") || strstr(fileName, "NEL_Video") ||
                                 strstr(fileName, "HDVideo"));
    if (!free && x < GUI_DRAW_RESULT_MIN_X)
        x = GUI_DRAW_RESULT_MIN_X;
    /* Keeps at least 40 pixels for the results: the column never starts beyond 640. */
    if (x > GUI_DRAW_RIGHT_EDGE - 40u)
        x = GUI_DRAW_RIGHT_EDGE - 40u;
    gDraw.resultX = (u16)x;
}

u16 GUI_DRAW_ResultX(void)
{
    return gDraw.resultX;
}

static GUI_Box rowBox(u16 x, u16 y, u16 width)
{
    GUI_Box b = {12, x, y, width, ROW_HEIGHT, 0, 0, 1, 10, 0, 0, 1, GUI_ALIGN_LEFT, 0};
    return b;
}

void GUI_DRAW_EntryText(const char* text, u16 y, u32 style)
{
    if (!text || style > 6)
        return;
    const EntryStyle* s = &kEntryStyles[style];
    u16 x = ENTRY_X;
    /* Stops 4 pixels short of the result column: with the column at 372 the entry is 308 wide. */
    u16 width = (u16)(gDraw.resultX - 4u - ENTRY_X);
    GUI_Box b = rowBox(x, y, width);
    b.background = s->background;
    b.textColour = s->textColour;
    b.labelColour = s->labelColour;
    b.margin = s->margin;
    b.border = s->border;
    b.shadow = s->textColour != 0;
    /* A numbered line: its number stands in a box of its own. */
    size_t digits = 0;
    while (text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    /* One to three digits and a space count as a row number; three digits and the 0 fill the
       buffer. For "12 Audio" a box of 20 pixels at x 60 shows "12", and "Audio" goes in the
       style's box, moved to x 80 and narrowed by 20 so that its right edge stays put. */
    if (digits > 0 && digits < 4 && text[digits] == ' ') {
        char number[4];
        memcpy(number, text, digits);
        number[digits] = '\0';
        GUI_Box n = rowBox(ENTRY_X, y, ROW_NUMBER_WIDTH);
        n.textColour = 6;
        GUI_DRAW_Box(&n, number);
        b.x = (u16)(b.x + ROW_NUMBER_WIDTH);
        b.width = (u16)(b.width - ROW_NUMBER_WIDTH);
        text += digits + 1;
    }
    GUI_DRAW_Box(&b, text);
}

static GUI_Box resultBox(u16 y)
{
    GUI_Box b = {19, gDraw.resultX, y, (u16)(GUI_DRAW_RIGHT_EDGE - gDraw.resultX), ROW_HEIGHT, 1, 0, 1, 10, 0, 0, 1,
                 GUI_ALIGN_LEFT, 0};
    return b;
}

void GUI_DRAW_Result(u16 y, u32 style, const char* text)
{
    if (!text || !*text || style > 12)
        return;
    /* Told only after the checks, so a call that draws nothing does not report its row. */
    GUI_RT_ProgressRowDrawn(y);
    GUI_Box b = resultBox(y);
    b.background = kResultStyles[style].background;
    b.alignment = kResultStyles[style].alignment;
    b.arrows = kResultStyles[style].arrows;
    GUI_DRAW_Box(&b, text);
}

/* The box writer's look of a style: 0 and 1 are plain boxes, 2 to 5 keep
 * the caller's alignment. */
static void writerStyle(GUI_Box* b, u32 style, u8 alignment)
{
    b->background = kResultStyles[style].background;
    b->alignment = kResultStyles[style].alignment;
    b->arrows = kResultStyles[style].arrows;
    /* GUI_DRAW_Result shows styles 0 and 1 with background 19 and a border; here they get their
       own backgrounds, and style 0 loses the border. */
    if (style == 0) {
        b->background = 10;
        b->border = 0;
    } else if (style == 1) {
        b->background = 12;
    }
    if (style <= 5)
        b->alignment = alignment;
}

void GUI_DRAW_ResultF(u16 y, u32 style, const char* format, ...)
{
    if (!format || style > 12)
        return;
    char text[FORMAT_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!*text)
        return;
    GUI_RT_ProgressRowDrawn(y);
    GUI_Box b = resultBox(y);
    writerStyle(&b, style, GUI_ALIGN_LEFT);
    GUI_DRAW_Box(&b, text);
}

void GUI_DRAW_Cell(u16 y, u16 x, u32 i, u32 n, u32 style, u8 alignment, const char* text)
{
    if (!text || n == 0 || i >= n || style > 12)
        return;
    const u32 start = x ? x + 60u : gDraw.resultX;
    const u32 end = 688u - 8u;
    /* The gaps alone would fill the area. Without this test the unsigned subtraction below would
       wrap to a huge cell width. */
    if (start + 4u * (n - 1) >= end)
        return;
    /* Three cells from 372 to 680: (308 - 8) / 3 = 100 pixels each, starting at 372, 476 and 580.
       A remainder of the division stays unused at the right. */
    const u32 cell = (end - start - 4u * (n - 1)) / n;
    GUI_Box b = resultBox(y);
    b.x = (u16)(start + i * (cell + 4u));
    b.width = (u16)cell;
    writerStyle(&b, style, alignment);
    GUI_DRAW_Box(&b, text);
}

void GUI_DRAW_TextBox(u16 y, u16 x, u16 width, u32 style, u8 alignment, const char* text)
{
    if (!text || style > 12)
        return;
    /* The '@' is not measured because GUI_DRAW_Box does not draw it. The 8 extra pixels are added
       to the text's own width. */
    if (width == 0)
        width = (u16)(GUI_DRAW_TextWidth(text[0] == '@' ? text + 1 : text) + 8u);
    if (x == 0 && alignment == GUI_ALIGN_CENTRE)
        x = (u16)(width < SCREEN_WIDTH ? (SCREEN_WIDTH - width) / 2u : 0u);
    GUI_Box b = resultBox(y);
    b.x = x;
    b.width = width;
    writerStyle(&b, style, alignment);
    GUI_DRAW_Box(&b, text);
}

void GUI_DRAW_Value(u16 y, const char* text)
{
    GUI_RT_ProgressRowDrawn(y);
    GUI_Box b = resultBox(y);
    b.alignment = GUI_ALIGN_CENTRE;
    b.arrows = GUI_ARROWS_SIDES;
    GUI_DRAW_Box(&b, text);
}

void GUI_DRAW_Numeric(u16 y, u8 editing, const char* text)
{
    GUI_RT_ProgressRowDrawn(y);
    GUI_Box b = resultBox(y);
    b.background = editing ? 22 : 19;
    b.alignment = GUI_ALIGN_CENTRE;
    b.arrows = GUI_ARROWS_HASH;
    /* A space stands in for a missing text, as GUI_DRAW_Box skips an empty one and the field would
       not be drawn. */
    GUI_DRAW_Box(&b, text && *text ? text : " ");
}

void GUI_DRAW_FullLine(u16 y, const char* text)
{
    GUI_Box b = rowBox(ENTRY_X, y, FULL_WIDTH);
    GUI_DRAW_Box(&b, text);
}

void GUI_DRAW_FullText(u16 y, u8 alignment, const char* text)
{
    GUI_Box b = rowBox(ENTRY_X, y, FULL_WIDTH);
    b.background = 10;
    b.alignment = alignment;
    GUI_DRAW_Box(&b, text);
}

void GUI_DRAW_ProgressBar(u16 x, u16 y, u16 width, u16 value, const char* text)
{
    const u16 values[4] = {x, y, width, value};
    if (text && *text)
        DPL_GFX_DrawProgress_Text(values, text);
    else
        DPL_GFX_DrawProgress(values);
}

static void statusBox(const char* text)
{
    const GUI_Box b = {19, STATUS_X, STATUS_Y, STATUS_WIDTH, ROW_HEIGHT, 1, 0, 1, 10, 0, 0, 1, GUI_ALIGN_CENTRE, 0};
    GUI_DRAW_Box(&b, text);
}

static void buildDefaultStatus(void)
{
    if (gDraw.haveDefaultStatus)
        return;
    /* Set before the queries, so a failed one is not repeated on each page; its part just stays
       empty. The space between the parts keeps the text non-empty, so the status box is drawn even
       when both fail. */
    gDraw.haveDefaultStatus = 1;
    const char* model = NULL;
    DPL_RID rid;
    memset(&rid, 0, sizeof rid);
    if (DPL_VERSION_GetModelString(&model) != 0 || !model)
        model = "";
    if (DPL_VERSION_GetRID(&rid) != 0)
        rid.text[0] = '\0';
    rid.text[sizeof rid.text - 1] = '\0';
    snprintf(gDraw.defaultStatus, sizeof gDraw.defaultStatus, "%s %s", model, rid.text);
}

void GUI_DRAW_Status(const char* text)
{
    if (text) {
        gDraw.statusRestored = 0;
        statusBox(text);
        return;
    }
    /* The hint is re-armed and the box drawn only on the change from another text to the default
       one. */
    if (gDraw.statusRestored)
        return;
    gDraw.statusRestored = 1;
    GUI_RES_RearmHint();
    statusBox(gDraw.defaultStatus);
}

u8 GUI_DRAW_StatusRestored(void)
{
    return gDraw.statusRestored;
}

void GUI_DRAW_ScreenColour(u8 colour)
{
    DPL_GFX_Screen_Color(0, colour);
}

static void rectangle(u8 colour, u16 x, u16 y, u16 w, u16 h)
{
    const u16 r[4] = {x, y, w, h};
    DPL_GFX_DrawRectangle(colour, r);
}

void GUI_DRAW_Header(void)
{
    char tag[FORMAT_MAX] = "";
    /* The parts are joined by slashes, from "SRV" alone up to "USB/DEV/SRV"; each later snprintf
       writes from the end of what is already there. */
    if (OSAL_FILE_Exists("/tmp/bistglobal/usb") == 0)
        snprintf(tag, sizeof tag, "USB");
    if (OSAL_FILE_Exists("/tmp/bistglobal/production") != 0)
        snprintf(tag + strlen(tag), sizeof tag - strlen(tag), "%sDEV", *tag ? "/" : "");
    snprintf(tag + strlen(tag), sizeof tag - strlen(tag), "%sSRV", *tag ? "/" : "");

    GUI_DRAW_ScreenColour(22);
    /* Painted from back to front: the last rectangle lies 2 pixels inside the one before on every
       side, which leaves that one visible as a thin frame. */
    rectangle(19, 40, 33, 680, 447);
    rectangle(0, 50, 43, 640, 407);
    rectangle(12, 52, 45, 636, 403);
    const GUI_Box box = {10, 460, 20, 220, ROW_HEIGHT, 0, 0, 6, 10, 0, 0, 1, GUI_ALIGN_RIGHT, 0};
    GUI_DRAW_Box(&box, tag);
    /* The default text must exist before GUI_DRAW_Status asks for it, and the flag is cleared
       because the rectangles have just covered the old status line. */
    buildDefaultStatus();
    gDraw.statusRestored = 0;
    GUI_DRAW_Status(NULL);
}

void GUI_DRAW_NumberTitle(const char* number, const char* title)
{
    const u8 numbered = number && *number;
    if (numbered) {
        const GUI_Box n = {10, 52, 20, 65, ROW_HEIGHT, 0, 0, 6, 10, 0, 0, 1, GUI_ALIGN_LEFT, 0};
        GUI_DRAW_Box(&n, number);
    }
    /* The title starts at 117 with or without a number. It ends at 615 beside a number and at 680
       without one. */
    GUI_Box t = {10, 117, 20, numbered ? 498 : 563, ROW_HEIGHT, 0, 0, 1, 10, 0, 0, 1, GUI_ALIGN_LEFT, 0};
    GUI_DRAW_Box(&t, title);
}

void GUI_DRAW_Dialog(u32 textId)
{
    const char* text = GUI_TEXT_Get(textId);
    const char* sure = GUI_TEXT_Get(8);
    u16 width = GUI_DRAW_TextWidth(text);
    if (GUI_DRAW_TextWidth(sure) > width)
        width = GUI_DRAW_TextWidth(sure);
    /* Room for the 8 pixels on each side of the lines: a widest text of 284 gives a dialog 300
       wide at x 210. */
    width = (u16)(width + 16u);
    if (width > SCREEN_WIDTH)
        width = SCREEN_WIDTH;
    const u16 x = (u16)((SCREEN_WIDTH - width) / 2u);
    const GUI_Box frame = {3, x, DIALOG_Y, width, DIALOG_HEIGHT, 1, 20, 10, 10, 0, 0, 1, GUI_ALIGN_CENTRE, 0};
    /* The frame needs a space as its text, or GUI_DRAW_Box would skip it. It goes first so that
       the lines land on top. */
    GUI_DRAW_Box(&frame, " ");
    GUI_Box line = {10, (u16)(x + 8u), 0, (u16)(width - 16u), ROW_HEIGHT, 0, 10, 6, 10, 0, 0, 1, GUI_ALIGN_CENTRE, 0};
    const struct {
        u16 dy;
        /* Offsets from the dialog's top. The last line ends at 128 + 27 = 155, exactly the
           dialog's height. */
        const char* text;
    } lines[] = {{4, text}, {35, sure}, {97, GUI_TEXT_Get(76)}, {128, GUI_TEXT_Get(77)}};
    for (u32 i = 0; i < 4; ++i) {
        line.y = (u16)(DIALOG_Y + lines[i].dy);
        GUI_DRAW_Box(&line, lines[i].text);
    }
}

void GUI_DRAW_ElapsedStart(void)
{
    /* The start time is stored before the flag, so a refresh on another task that sees the clock
       running also sees its start. */
    __atomic_store_n(&gDraw.elapsedStart, OSAL_TIME_CurrentMs(), __ATOMIC_RELEASE);
    __atomic_store_n(&gDraw.elapsedRunning, 1, __ATOMIC_RELEASE);
}

void GUI_DRAW_ElapsedStop(void)
{
    __atomic_store_n(&gDraw.elapsedRunning, 0, __ATOMIC_RELEASE);
}

void GUI_DRAW_AllowSwitch(u8 allowed)
{
    __atomic_store_n(&gDraw.switchAllowed, allowed ? 1 : 0, __ATOMIC_RELEASE);
}

void GUI_DRAW_SetUpdates(u32 mode)
{
    /* While switching is not allowed, every mode turns the updates on. GUI_DRAW_AllowSwitch itself
       leaves them as they are, so it takes a call here to bring them back. When switching is
       allowed, a mode above 2 changes nothing. */
    if (!__atomic_load_n(&gDraw.switchAllowed, __ATOMIC_ACQUIRE) || mode == 1 ||
        (mode == 2 && !GUI_DRAW_UpdatesOn())) {
        __atomic_store_n(&gDraw.updatesOn, 1, __ATOMIC_RELEASE);
        return;
    }
    if (mode == 0 || mode == 2) {
        __atomic_store_n(&gDraw.updatesOn, 0, __ATOMIC_RELEASE);
        DPL_GFX_Screen_Color(1, 9);
    }
}

u8 GUI_DRAW_UpdatesOn(void)
{
    return __atomic_load_n(&gDraw.updatesOn, __ATOMIC_ACQUIRE);
}

void GUI_DRAW_Refresh(void)
{
    if (!GUI_DRAW_UpdatesOn())
        return;
    if (__atomic_load_n(&gDraw.elapsedRunning, __ATOMIC_ACQUIRE)) {
        /* Unsigned subtraction keeps the span right when the millisecond count wraps between start
           and now. 3723004 ms shows as 01:02:03.004. */
        const u32 ms = OSAL_TIME_CurrentMs() - __atomic_load_n(&gDraw.elapsedStart, __ATOMIC_ACQUIRE);
        char text[FORMAT_MAX];
        snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u,
                 ms % 1000u);
        statusBox(text);
    }
    DPL_GFX_Screen(2);
}
