/*
 * Draws boxes, text and test patterns in software into one 32-bit ARGB buffer that GFX_CDI_Init
 * supplies, and can copy that buffer aside or save it as a BMP. Callers name colours by index into
 * a table, and the lookup happens as pixels are written. The public functions that touch the
 * buffer take one semaphore through enter and give it back through leave, while the static drawing
 * helpers expect it to be held already. Apart from the first clear in HAL_GFX_Init, drawing does
 * not push the result out: the caller follows it with HAL_GFX_Update.
 */
#include "server/hal/hal_gfx.h"

#include "server/hal/gfx_cdi.h"
#include "server/hal/starf20_font.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"

#include <string.h>

#define NONE_ARGB 0xAAAAAAAAu
#define MIN_BOX_HEIGHT 27u
#define ARROW_COLOUR 12u
#define SHADOW_COLOUR 0u
#define SHADOW_OFFSET 2u

MODULE_RECORD MODULE_HAL_GFX = {0, "HAL_GFX"};

/* ARGB by colour index. HAL_GFX_Init rewrites the HAL_GFX_BACKGROUND entry, so the table cannot be
   const. An entry equal to NONE_ARGB is a marker, not a colour: fill and drawGlyph leave the
   pixels under it as they are. */
static u32 kColours[HAL_GFX_COLOURS] = {
    0xFF000000, 0xFFE0E0E0, 0xFF311983, 0xFF700000, 0xFF00A000, 0xFF777777, 0xFFFFFF00, 0xFFFF00FF, 0xFFFF7F00,
    0x00000000, NONE_ARGB,  0xFF000000, 0xFF122883, 0xFFFFAAAA, 0xFFAAFFAA, 0xFFAAAAFF, 0xFFFFFFAA, 0xFFFFAAFF,
    0xFFFFBE00, 0xFF000030, 0xFF300000, 0xFF003000, 0xFF303000, 0xFF300030, 0xFF7F3F00, 0xFF000000, 0xFFFFFFFF,
    0xFF0000FF, 0xFFFF0000, 0xFF00FF00, 0xFF7F7F7F, 0xFFFFFF00, 0xFFFF00FF, 0xFFFF7F00,
};

static struct {
    /* Created by the first set-up and kept through HAL_GFX_Term, because a task may still be
       waiting on it in enter. */
    OSAL_SEM* semProtection;
    /* Rows follow each other without padding, so pixel (x, y) is at y * width + x. NULL after a
       tear-down. */
    u32* buffer;
    u32 size;
    u16 width;
    u16 height;
    u32* mirror;   /* may outlive a tear-down that keeps it */
    u32 backgroundColour;
} GFX_Data;

static int initialised(void)
{
    /* The acquire load pairs with the release store in HAL_GFX_Init: a task that sees 1 also sees
       the buffer and size stored before it. */
    return __atomic_load_n(&MODULE_HAL_GFX.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* Holds the lock of a set-up module, or says why not. */
static u32 enter(void)
{
    /* This first test keeps a caller from waiting on a semaphore that has not been created yet. */
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (OSAL_SEM_Wait(GFX_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    /* HAL_GFX_Term may have run while this task waited, leaving the buffer NULL, so the flag is
       tested again under the lock. */
    if (!initialised()) {
        OSAL_SEM_Signal(GFX_Data.semProtection);
        return BIST_ERR_NOT_STARTED;
    }
    /* Each BIST_OK must be matched by one leave. The semaphore has a count of 1, so a function
       holding it must not call another that enters, or it waits for itself. */
    return BIST_OK;
}

static void leave(void)
{
    OSAL_SEM_Signal(GFX_Data.semProtection);
}

static int inside(u32 x, u32 y, u32 width, u32 height)
{
    /* Callers pass values that started as 16-bit coordinates, so the 32-bit sums cannot wrap. An
       area ending exactly at the edge is inside. */
    return x + width <= GFX_Data.width && y + height <= GFX_Data.height;
}

/* Colour checked by the caller; the area inside the buffer. */
static void fill(u32 colour, u32 x, u32 y, u32 width, u32 height)
{
    const u32 argb = kColours[colour];
    if (argb == NONE_ARGB || width == 0 || height == 0)
        return;
    u32* row = GFX_Data.buffer + (size_t)y * GFX_Data.width + x;
    for (u32 i = 0; i < width; ++i)
        row[i] = argb;
    /* The first row is the pattern for the rest: a 10 by 3 area stores ten pixels, then copies
       those 40 bytes twice. */
    for (u32 j = 1; j < height; ++j)
        memcpy(row + (size_t)j * GFX_Data.width, row, (size_t)width * 4u);
}

static u32 advance(unsigned char c)
{
    return starf20_font.advances[c];
}

static int drawable(unsigned char c)
{
    return c >= 29 && c != 10 && c != 195 && starf20_font.glyphs[c] != NULL;
}

/* 1 when the glyph would leave the buffer; nothing is drawn then. */
static u32 drawGlyph(unsigned char c, u32 x, u32 y, u32 foreground, u32 background)
{
    /* A character without a picture counts as success, so the text loop in HAL_GFX_DrawMsgBox goes
       on to the next one. */
    if (!drawable(c) || (foreground == HAL_GFX_NONE && background == HAL_GFX_NONE))
        return BIST_OK;
    const u32 width = advance(c);
    if (!inside(x, y, width, starf20_font.height))
        return BIST_ERR_PARAMETER;
    const u8* bits = starf20_font.glyphs[c];
    /* Glyph rows are padded to whole bytes, leftmost pixel in the top bit. A width of 10 gives a
       stride of 9 / 8 + 1 = 2, and column 9 is bit 6 of the second byte. */
    const u32 stride = (width - 1) / 8 + 1;
    const u32 top = y + starf20_font.offsets[c];
    for (u32 r = 0; r < starf20_font.rows[c] && top + r < GFX_Data.height; ++r) {
        u32* out = GFX_Data.buffer + (size_t)(top + r) * GFX_Data.width + x;
        for (u32 col = 0; col < width; ++col) {
            const int on = (bits[r * stride + col / 8] >> (7 - col % 8)) & 1;
            const u32 colour = on ? foreground : background;
            if (kColours[colour] != NONE_ARGB)
                out[col] = kColours[colour];
        }
    }
    return BIST_OK;
}

u32 HAL_GFX_Init(u32 backgroundColour, u32 keepMirror)
{
    /* A second set-up succeeds without looking at its arguments; a new background needs a
       tear-down first. */
    if (initialised())
        return BIST_OK;
    if (backgroundColour >= HAL_GFX_COLOURS)
        return BIST_ERR_PARAMETER;
    /* A copy left by a tear-down that kept it is freed unless it is to be
     * used again: forgotten, it would be lost. */
    if (!keepMirror)
        OSAL_MEM_Free(&GFX_Data.mirror);
    GFX_Data.width = HAL_GFX_WIDTH;
    GFX_Data.height = HAL_GFX_HEIGHT;
    GFX_Data.backgroundColour = backgroundColour;
    /* Naming the background entry itself would copy whatever an earlier set-up left there, so that
       case gives opaque black. */
    kColours[HAL_GFX_BACKGROUND] =
        backgroundColour == HAL_GFX_BACKGROUND ? 0xFF000000u : kColours[backgroundColour];
    if (!GFX_Data.semProtection && OSAL_SEM_Create(&GFX_Data.semProtection, 1) != BIST_OK)
        return BIST_ERR_OS;
    u32* buffer = NULL;
    u32 size = 0;
    const u32 status = GFX_CDI_Init(&buffer, &size, GFX_Data.width, GFX_Data.height, HAL_GFX_WIDTH, HAL_GFX_HEIGHT);
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_GFX: no graphics surfaces (%u)\n", status);
        return status;
    }
    GFX_Data.buffer = buffer;
    GFX_Data.size = size;
    /* Set only once the buffer is in place, yet before the two calls below, since both go through
       enter and would otherwise return BIST_ERR_NOT_STARTED. For the same reason the lock is not
       held here. */
    __atomic_store_n(&MODULE_HAL_GFX.initialised, 1, __ATOMIC_RELEASE);
    HAL_GFX_Clear(HAL_GFX_BACKGROUND);
    HAL_GFX_Update();
    return BIST_OK;
}

u32 HAL_GFX_Term(u32 keepMirror)
{
    const u32 status = enter();
    if (status != BIST_OK)
        return status;
    if (!keepMirror)
        OSAL_MEM_Free(&GFX_Data.mirror);
    GFX_CDI_Term();
    GFX_Data.buffer = NULL;
    /* Cleared while the lock is held, so a task waiting in enter wakes, sees 0 and backs out
       before it can use the NULL buffer. */
    __atomic_store_n(&MODULE_HAL_GFX.initialised, 0, __ATOMIC_RELEASE);
    leave();
    return BIST_OK;
}

u32 HAL_GFX_Clear(u32 colour)
{
    if (colour >= HAL_GFX_COLOURS)
        return BIST_ERR_PARAMETER;
    const u32 status = enter();
    if (status != BIST_OK)
        return status;
    if (colour == HAL_GFX_TRANSPARENT)
        memset(GFX_Data.buffer, 0, GFX_Data.size);
    else
        fill(colour, 0, 0, GFX_Data.width, GFX_Data.height);
    leave();
    return BIST_OK;
}

u32 HAL_GFX_DrawRectangle(u32 colour, u16 x, u16 y, u16 width, u16 height)
{
    if (colour >= HAL_GFX_COLOURS)
        return BIST_ERR_PARAMETER;
    u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* HAL_GFX_NONE succeeds without a bounds check as nothing is drawn. Otherwise a rectangle that
       sticks out is refused whole, not clipped. */
    if (colour != HAL_GFX_NONE) {
        if (inside(x, y, width, height))
            fill(colour, x, y, width, height);
        else
            status = BIST_ERR_PARAMETER;
    }
    leave();
    return status;
}

/* Room kept on one side of the label: none for 0, '<' or '>' for 1, '#' on both sides for 2. The
   extra 2 pixels are the gap to the inner edge, so an advance of 9 reserves 11. */
static u32 arrowWidth(u8 arrows, unsigned char left, unsigned char right, int rightSide)
{
    if (arrows == 0)
        return 0;
    const unsigned char c = arrows == 1 ? (rightSide ? right : left) : '#';
    return advance(c) + 2u;
}

u32 HAL_GFX_DrawMsgBox(u32 background, u16 x, u16 y, u16 width, u16 height, u8 border, u32 borderColour,
                       u32 textColour, u32 labelColour, u8 margin, u32 marginColour, u8 shadow, u8 alignment,
                       u8 arrows, const char* text)
{
    if (background >= HAL_GFX_COLOURS || borderColour >= HAL_GFX_COLOURS || textColour >= HAL_GFX_COLOURS ||
        labelColour >= HAL_GFX_COLOURS || marginColour >= HAL_GFX_COLOURS || alignment > HAL_GFX_ALIGN_CENTRE ||
        arrows > 2 || !text || !text[0])
        return BIST_ERR_PARAMETER;
    const u32 cell = starf20_font.height;
    const u32 boxHeight = height < MIN_BOX_HEIGHT ? MIN_BOX_HEIGHT : height;
    /* Everything that decides where pixels go is checked first. */
    if (!inside(x, y, width, boxHeight) || 2u * border >= width || 2u * border >= boxHeight)
        return BIST_ERR_PARAMETER;
    /* The checks above keep these subtractions from wrapping. A box 200 wide and 20 high with a
       border of 2 is raised to 27 rows and has an inner area of 196 by 23. */
    const u32 innerX = x + border, innerY = y + border;
    const u32 innerW = width - 2u * border, innerH = boxHeight - 2u * border;
    const u32 leftArrow = arrowWidth(arrows, '<', '>', 0), rightArrow = arrowWidth(arrows, '<', '>', 1);
    if (leftArrow + rightArrow >= innerW)
        return BIST_ERR_PARAMETER;
    /* Both margins plus 2 pixels of padding on each side of the text. A text too long for the
       space between the arrows gets a label of just that space and is cut when drawn. */
    u32 labelW = 2u * margin + 4u;
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c)
        labelW += advance(*c);
    if (labelW > innerW - leftArrow - rightArrow)
        labelW = innerW - leftArrow - rightArrow;
    const u32 labelH = cell + 1u + 2u * margin;
    /* The second test keeps labelW - 2 * margin above zero for the fill further down. */
    if (labelH > innerH || 2u * margin >= labelW)
        return BIST_ERR_PARAMETER;
    const u32 labelY = innerY + (innerH - labelH) / 2u;
    /* Centring uses the whole inner area, not the space between the arrows: innerX 10, innerW 196
       and labelW 81 give 10 + 98 - 40 = 68. */
    u32 labelX;
    if (alignment == HAL_GFX_ALIGN_LEFT)
        labelX = innerX + leftArrow;
    else if (alignment == HAL_GFX_ALIGN_RIGHT)
        labelX = innerX + innerW - rightArrow - labelW;
    else
        labelX = innerX + innerW / 2u >= labelW / 2u ? innerX + innerW / 2u - labelW / 2u : innerX;
    const u32 textY = y + boxHeight / 2u - cell / 2u;

    u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* Painted from the outside in, each layer over the one before; a layer in the background's
       colour is skipped. */
    fill(border > 0 ? borderColour : background, x, y, width, boxHeight);
    if (border > 0 && borderColour != background)
        fill(background, innerX, innerY, innerW, innerH);
    const u32 outer = margin > 0 ? marginColour : labelColour;
    if (outer != background)
        fill(outer, labelX, labelY, labelW, labelH);
    if (labelColour != background)
        fill(labelColour, labelX + margin, labelY + margin, labelW - 2u * margin, labelH - 2u * margin);

    const u32 textRight = labelX + labelW - margin;
    u32 at = labelX + margin + 2u;
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        const u32 step = advance(*c);
        /* Text is cut at a whole character, before one that would run into the right margin. The
           call still returns BIST_OK. */
        if (at + step > textRight)
            break;
        if (shadow && drawGlyph(*c, at + SHADOW_OFFSET, textY + SHADOW_OFFSET, SHADOW_COLOUR, HAL_GFX_NONE) != BIST_OK)
            break;
        if (drawGlyph(*c, at, textY, textColour, labelColour) != BIST_OK)
            break;
        at += step;
    }
    if (arrows) {
        const unsigned char left = arrows == 1 ? '<' : '#', right = arrows == 1 ? '>' : '#';
        /* Both arrows stand 2 pixels in from the inner edge, filling the room arrowWidth reserved.
           With innerX 10, innerW 196 and an advance of 9, the right one starts at 195 and ends 2
           pixels short of 206. */
        const u32 leftX = innerX + 2u, rightX = innerX + innerW - 2u - advance(right);
        if (shadow) {
            drawGlyph(left, leftX + SHADOW_OFFSET, textY + SHADOW_OFFSET, SHADOW_COLOUR, HAL_GFX_NONE);
            drawGlyph(right, rightX + SHADOW_OFFSET, textY + SHADOW_OFFSET, SHADOW_COLOUR, HAL_GFX_NONE);
        }
        drawGlyph(left, leftX, textY, ARROW_COLOUR, labelColour);
        drawGlyph(right, rightX, textY, ARROW_COLOUR, labelColour);
    }
    leave();
    return status;
}

u32 HAL_GFX_DrawColorBar(void)
{
    static const u32 kBars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                                 0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
    const u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* Whole pixels only: a width that is not a multiple of 8 would leave up to 7 columns at the
       right untouched. */
    const u32 barWidth = GFX_Data.width / 8u;
    for (u32 y = 0; y < GFX_Data.height; ++y) {
        u32* row = GFX_Data.buffer + (size_t)y * GFX_Data.width;
        for (u32 bar = 0; bar < 8; ++bar)
            for (u32 i = 0; i < barWidth; ++i)
                row[bar * barWidth + i] = kBars[bar];
    }
    leave();
    return BIST_OK;
}

u32 HAL_GFX_GetFontHeight(u16* height)
{
    if (!height)
        return BIST_ERR_PARAMETER;
    /* No lock is needed, as only the font table is read and not the buffer. */
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    *height = starf20_font.height;
    return BIST_OK;
}

u32 HAL_GFX_ScreenMirror(void)
{
    u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* There is one copy at a time. The old one is given up before the new one is allocated, so
       when memory runs out neither is left. */
    OSAL_MEM_Free(&GFX_Data.mirror);
    GFX_Data.mirror = OSAL_MEM_Alloc(GFX_Data.size);
    if (GFX_Data.mirror)
        memcpy(GFX_Data.mirror, GFX_Data.buffer, GFX_Data.size);
    else
        status = BIST_ERR_NO_MEMORY;
    leave();
    return status;
}

u32 HAL_GFX_ScreenRestore(void)
{
    const u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* The copy serves once. Without one the buffer stays as it is and the call still succeeds. A
       copy kept across a tear-down must come from a buffer of the same size, as GFX_Data.size
       bytes are read from it. */
    if (GFX_Data.mirror) {
        memcpy(GFX_Data.buffer, GFX_Data.mirror, GFX_Data.size);
        OSAL_MEM_Free(&GFX_Data.mirror);
    }
    leave();
    return BIST_OK;
}

u32 HAL_GFX_ScreenReset(void)
{
    const u32 status = enter();
    if (status != BIST_OK)
        return status;
    OSAL_MEM_Free(&GFX_Data.mirror);
    leave();
    return BIST_OK;
}

/* Writes the low byte first, as BMP requires, whatever the processor's byte order. Going byte by
   byte also allows header offsets such as 2 and 10 that are not multiples of 4. */
static void putU32(u8* at, u32 value)
{
    at[0] = (u8)value;
    at[1] = (u8)(value >> 8);
    at[2] = (u8)(value >> 16);
    at[3] = (u8)(value >> 24);
}

u32 HAL_GFX_ScreenSaveBMP(const char* path)
{
    if (!path)
        return BIST_ERR_PARAMETER;
    u32 status = enter();
    if (status != BIST_OK)
        return status;
    u8 header[HAL_GFX_BMP_HEADER];
    memset(header, 0, sizeof header);
    header[0] = 'B';
    header[1] = 'M';
    putU32(header + 2, GFX_Data.size + HAL_GFX_BMP_HEADER);
    putU32(header + 10, HAL_GFX_BMP_HEADER);
    putU32(header + 14, 40);
    putU32(header + 18, GFX_Data.width);
    /* A negative height marks a top-down image, which matches the buffer's row order: 720 rows are
       stored as 0xFFFFFD30. */
    putU32(header + 22, (u32)(-(s32)GFX_Data.height));   /* top row first */
    header[26] = 1;
    header[28] = 32;
    putU32(header + 34, GFX_Data.size);
    /* The result is not checked, so a path with no file yet is no error. The lock stays held
       through both writes to keep other tasks from drawing into a half-saved picture. */
    OSAL_FILE_Delete(path);
    status = OSAL_FILE_Write(path, header, 0, sizeof header);
    if (status == BIST_OK)
        status = OSAL_FILE_Write(path, GFX_Data.buffer, (s32)sizeof header, GFX_Data.size);
    if (status != BIST_OK)
        DEBUG_PRINT("HAL_GFX: %s not saved (%u)\n", path, status);
    leave();
    return status;
}

u32 HAL_GFX_Update(void)
{
    u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* Run under the lock, so no other task is halfway through drawing when the buffer is handed
       on. */
    status = GFX_CDI_Update();
    leave();
    return status;
}

u32 HAL_GFX_SetHDSize(u16 width, u16 height)
{
    u32 status = enter();
    if (status != BIST_OK)
        return status;
    /* GFX_Data.width and height stay as they are, so drawing coordinates and bounds do not change
       with this size. */
    status = GFX_CDI_SetHDSize(width, height);
    leave();
    return status;
}
