/*
 * Answers the client's drawing commands: the handlers take the parsed parameters from p[1] on,
 * check or rearrange them and hand them to the graphics HAL, whose status goes back as the answer.
 * gEntries ties the command numbers to handlers and parameter forms, and CMD_GFX_GetTable gives
 * that table to the registry. Handlers with two forms look at currentForm.paramCount before they
 * read an optional value. GFX_CMD_Data carries the screen colours between gfxScreen and gfxBuffer,
 * and the look of the progress bar from one call to the next.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_gfx.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/usb.h"

#include <stdio.h>
#include <string.h>

/* The GFX module (number 0x2C): the client's drawing on the graphics plane
 * through the graphics HAL. */

#define PROGRESS_FULL 10000u
#define PROGRESS_HEIGHT 27u
#define PROGRESS_MIN_WIDTH 10u
#define SCREENSHOT_LAST 255u

static struct {
    /* Colour of the last successful clear or restore; gfxScreen falls back on it when the client
       names none. */
    u32 currentColour;
    u32 savedColour;
    /* Flips with each partly filled bar, so that the fill's border alternates between two colours. */
    u8 toggle;
    u8 decimals;
    u16 previous;
} GFX_CMD_Data = {HAL_GFX_BACKGROUND, HAL_GFX_BACKGROUND, 0, 0, 0};

/* Saves the screen under the first name that does not exist yet: with numbers 1 and 2 on the
   stick, number 3 is written. */
static u32 gfxGetBitmap(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = USB_Mount();
    if (status != BIST_OK)
        return status;
    /* One pass over the names: a full stick is answered, not searched for
     * ever. */
    char path[64];
    u32 n = 1;
    for (; n <= SCREENSHOT_LAST; ++n) {
        snprintf(path, sizeof path, OSAL_PATH_USB_MOUNT "/bistgui_screenshot_%u.bmp", n);
        if (OSAL_FILE_Exists(path) != BIST_OK)
            break;
    }
    /* n is 256 here when no name was free; otherwise path still holds the free one. */
    if (n > SCREENSHOT_LAST) {
        DEBUG_PRINT("GFX_CMD_GetBitmap: no free screenshot name\n");
        status = BIST_ERR_OS;
    } else {
        status = HAL_GFX_ScreenSaveBMP(path);
    }
    /* Reached on failure too, once the mount has succeeded, so the stick does not stay mounted. */
    USB_Umount();
    return status;
}

/* The remembered colour is saved and restored together with the picture, and only after the HAL
   has succeeded, so a failed call leaves it as it was. */
static u32 gfxBuffer(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status;
    switch (p[1]) {
    case 0:
        status = HAL_GFX_ScreenMirror();
        if (status == BIST_OK)
            GFX_CMD_Data.savedColour = GFX_CMD_Data.currentColour;
        return status;
    case 1:
        status = HAL_GFX_ScreenRestore();
        if (status == BIST_OK)
            GFX_CMD_Data.currentColour = GFX_CMD_Data.savedColour;
        return status;
    case 2:
        return HAL_GFX_ScreenReset();
    default:
        return BIST_ERR_PARAMETER;
    }
}

/* Operation 0 clears, 1 clears and updates, 2 only updates. */
static u32 gfxScreen(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 op = (u32)p[1];
    const u32 colour = e->currentForm.paramCount > 1 ? (u32)p[2] : GFX_CMD_Data.currentColour;
    if (op > 2)
        return BIST_ERR_PARAMETER;
    if (op == 2)
        return HAL_GFX_Update();
    u32 status = HAL_GFX_Clear(colour);
    if (status != BIST_OK)
        return status;
    /* Recorded before the update, because the clear has already happened even if the update then
       fails. */
    GFX_CMD_Data.currentColour = colour;
    return op == 1 ? HAL_GFX_Update() : BIST_OK;
}

static u32 gfxDrawRectangle(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    return HAL_GFX_DrawRectangle((u32)p[5], (u16)p[1], (u16)p[2], (u16)p[3], (u16)p[4]);
}

static u32 gfxDrawProgress(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 x = (u32)p[1], y = (u32)p[2], w = (u32)p[3], progress = (u32)p[4];
    const char* text = e->currentForm.paramCount > 4 ? (const char*)p[5] : NULL;
    /* Checked here, so that a bar that cannot be drawn whole draws
     * nothing. */
    if (progress > PROGRESS_FULL || w < PROGRESS_MIN_WIDTH || x + w > HAL_GFX_WIDTH ||
        y + PROGRESS_HEIGHT > HAL_GFX_HEIGHT)
        return BIST_ERR_PARAMETER;
    /* The frame's rectangles step in by 1 and then 4 pixels a side; the fill starts at 5, which
       leaves it w - 10 by 17 pixels. */
    u32 status = HAL_GFX_DrawRectangle(0, (u16)x, (u16)y, (u16)w, PROGRESS_HEIGHT);
    if (status == BIST_OK)
        status = HAL_GFX_DrawRectangle(19, (u16)(x + 1), (u16)(y + 1), (u16)(w - 2), PROGRESS_HEIGHT - 2);
    if (status == BIST_OK)
        status = HAL_GFX_DrawRectangle(0, (u16)(x + 4), (u16)(y + 4), (u16)(w - 8), PROGRESS_HEIGHT - 8);
    if (status == BIST_OK && progress > 0) {
        /* A width of 210 at progress 2500 gives 2500 * 200 / 10000 = 50 pixels. The minimum width
           checked above keeps w - 10 from wrapping. */
        u32 bar = progress * (w - 10) / PROGRESS_FULL;
        /* The inner rectangle is bar - 2 wide, so 3 is the least that still leaves one pixel of
           it. */
        if (bar < 3)
            bar = 3;
        u32 colour = 19;
        if (progress < PROGRESS_FULL) {
            colour = GFX_CMD_Data.toggle ? 12 : 5;
            GFX_CMD_Data.toggle = !GFX_CMD_Data.toggle;
        }
        status = HAL_GFX_DrawRectangle(colour, (u16)(x + 5), (u16)(y + 5), (u16)bar, 17);
        if (status == BIST_OK)
            status = HAL_GFX_DrawRectangle(19, (u16)(x + 6), (u16)(y + 6), (u16)(bar - 2), 15);
    }
    /* Hundredths, once seen, stay in the label until the bar is full or falls back to a whole
       percent: 1250 shows 12.50%, then 1300 shows 13.00%, then 500 shows 5%. */
    if (progress == PROGRESS_FULL)
        GFX_CMD_Data.decimals = 0;
    else if (progress % 100 != 0)
        GFX_CMD_Data.decimals = 1;
    else if (progress < GFX_CMD_Data.previous)
        GFX_CMD_Data.decimals = 0;
    GFX_CMD_Data.previous = (u16)progress;
    if (status != BIST_OK)
        return status;

    char label[300];
    int used = GFX_CMD_Data.decimals ? snprintf(label, sizeof label, "%u.%02u%%", progress / 100, progress % 100)
                                     : snprintf(label, sizeof label, "%u%%", progress / 100);
    /* The text is appended at the end of the percentage; snprintf cuts one that is too long for
       label. */
    if (text && used > 0 && (size_t)used < sizeof label)
        snprintf(label + used, sizeof label - (size_t)used, " %s", text);
    return HAL_GFX_DrawMsgBox(HAL_GFX_NONE, (u16)x, (u16)y, (u16)w, PROGRESS_HEIGHT, 0, 0, 5, HAL_GFX_NONE, 0, 0,
                              1, HAL_GFX_ALIGN_CENTRE, 0, label);
}

static u32 gfxDrawText(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u16 height = 0;
    const u32 status = HAL_GFX_GetFontHeight(&height);
    if (status != BIST_OK)
        return status;
    const u32 background = (u32)p[2];
    return HAL_GFX_DrawMsgBox(background, (u16)p[3], (u16)p[4], (u16)p[5], height, 0, 0, (u32)p[1], background, 0,
                              0, 0, (u8)p[6], 0, (const char*)p[7]);
}

/* The long form puts the arrows before the text, so the text moves from p[14] to p[15]. */
static u32 gfxDrawMsgBox(PARSER_ENTRY* e, uintptr_t* p)
{
    const int withArrows = e->currentForm.paramCount == 15;
    const u8 arrows = withArrows ? (u8)p[14] : 0;
    u32 labelColour = (u32)p[9];
    u8 margin = (u8)p[10], alignment = (u8)p[13];
    /* Nonzero arrows override the client's margin, label colour and alignment. */
    if (arrows) {
        margin = 0;
        labelColour = HAL_GFX_NONE;
        alignment = HAL_GFX_ALIGN_CENTRE;
    }
    return HAL_GFX_DrawMsgBox((u32)p[5], (u16)p[1], (u16)p[2], (u16)p[3], (u16)p[4], (u8)p[6], (u32)p[7], (u32)p[8],
                              labelColour, margin, (u32)p[11], (u8)p[12], alignment, arrows,
                              (const char*)p[withArrows ? 15 : 14]);
}

static u32 gfxDrawColorBar(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HAL_GFX_DrawColorBar();
}

#define U8 PARSER_U8
#define U16 PARSER_U16

/* The order of the types fixes the indexes the handlers read: the first type of a form arrives as
   p[1]. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x2C20, gfxGetBitmap, 0, 0),   /* GFXGetBitmap */
    CMD_ENTRY(0x2C30, gfxBuffer, 1, U8),     /* GFXBuffer */
    {.command = 0x2C31, .run = gfxScreen, .formCount = 2,   /* GFXScreen */
     .forms = {{.paramCount = 1, .paramTypes = {U8}}, {.paramCount = 2, .paramTypes = {U8, U8}}}},
    CMD_ENTRY(0x2C32, gfxDrawRectangle, 5, U16, U16, U16, U16, U8),   /* GFXDrawRectangle */
    {.command = 0x2C33, .run = gfxDrawProgress, .formCount = 2,   /* GFXDrawProgress */
     .forms = {{.paramCount = 4, .paramTypes = {U16, U16, U16, U16}},
               {.paramCount = 5, .paramTypes = {U16, U16, U16, U16, PARSER_TEXT}}}},
    CMD_ENTRY(0x2C34, gfxDrawText, 7, U8, U8, U16, U16, U16, U8, PARSER_TEXT),   /* GFXDrawText */
    {.command = 0x2C35, .run = gfxDrawMsgBox, .formCount = 2,   /* GFXDrawMsgBox */
     .forms = {{.paramCount = 14, .paramTypes = {U16, U16, U16, U16, U8, U8, U8, U8, U8, U8, U8, U8, U8, PARSER_TEXT}},
               {.paramCount = 15,
                .paramTypes = {U16, U16, U16, U16, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, PARSER_TEXT}}}},
    CMD_ENTRY(0x2C36, gfxDrawColorBar, 0, 0),   /* GFXDrawColorBar */
};

u32 CMD_GFX_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    /* The registry asks once at the server's start: the screen state
     * starts there. */
    GFX_CMD_Data.currentColour = HAL_GFX_BACKGROUND;
    GFX_CMD_Data.savedColour = HAL_GFX_BACKGROUND;
    GFX_CMD_Data.toggle = 0;
    GFX_CMD_Data.decimals = 0;
    GFX_CMD_Data.previous = 0;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
