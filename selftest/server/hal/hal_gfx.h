#ifndef BIST_HAL_GFX_H
#define BIST_HAL_GFX_H

/* The server's own test screens: a 720 x 480 buffer of 32-bit ARGB pixels
 * drawn in software (fills, rectangles, message boxes with text, colour
 * bars), shown by copying it onto the SD and HD graphics surfaces, kept and
 * restored as a whole, and saved as a BMP file.
 *
 * Colours are indexes 0 to 33 of the table in hal_gfx.c; index 10 is never
 * drawn and 11 is the background colour given at set-up. Drawing that would
 * reach outside the buffer is refused with 1 before any pixel is written;
 * only a message box's text stops at the last glyph that fits.
 *
 * Threads: every call from any thread, one at a time through
 * "GFX_Data.semProtection". */

#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_GFX;

#define HAL_GFX_WIDTH 720u
#define HAL_GFX_HEIGHT 480u
#define HAL_GFX_COLOURS 34u
#define HAL_GFX_TRANSPARENT 9u
#define HAL_GFX_NONE 10u
#define HAL_GFX_BACKGROUND 11u

#define HAL_GFX_ALIGN_LEFT 0u
#define HAL_GFX_ALIGN_RIGHT 1u
#define HAL_GFX_ALIGN_CENTRE 2u

#define HAL_GFX_BMP_HEADER 54u

u32 HAL_GFX_Init(u32 backgroundColour, u32 keepMirror);
u32 HAL_GFX_Term(u32 keepMirror);
u32 HAL_GFX_Clear(u32 colour);
u32 HAL_GFX_DrawRectangle(u32 colour, u16 x, u16 y, u16 width, u16 height);
u32 HAL_GFX_DrawMsgBox(u32 background, u16 x, u16 y, u16 width, u16 height, u8 border, u32 borderColour,
                       u32 textColour, u32 labelColour, u8 margin, u32 marginColour, u8 shadow, u8 alignment,
                       u8 arrows, const char* text);
u32 HAL_GFX_DrawColorBar(void);
u32 HAL_GFX_GetFontHeight(u16* height);
u32 HAL_GFX_ScreenMirror(void);
u32 HAL_GFX_ScreenRestore(void);
u32 HAL_GFX_ScreenReset(void);
u32 HAL_GFX_ScreenSaveBMP(const char* path);
u32 HAL_GFX_Update(void);
u32 HAL_GFX_SetHDSize(u16 width, u16 height);

#ifdef __cplusplus
}
#endif

#endif
