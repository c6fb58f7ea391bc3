#ifndef GUI_DRAW_H
#define GUI_DRAW_H

/* The menu screen: every box is a drawing command the server executes on
 * its 720 x 480 graphics buffer. The layout is fixed: thirteen entry rows,
 * an entry text column on the left and a result column on the right, the
 * page header, the status line and the confirmation dialog. */

#include "library/bist_types.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GUI_ALIGN_LEFT = 0, GUI_ALIGN_RIGHT = 1, GUI_ALIGN_CENTRE = 2 };
enum { GUI_ARROWS_NONE = 0, GUI_ARROWS_SIDES = 1, GUI_ARROWS_HASH = 2 };

/* Layout numbers for handlers that draw their own boxes. */
#define GUI_DRAW_TITLE_TOP 20u
#define GUI_DRAW_TEMPLATE_TOP 74u
#define GUI_DRAW_ROW_SPACING 31u
#define GUI_DRAW_RESULT_MIN_X 372u
#define GUI_DRAW_RIGHT_EDGE 680u
#define GUI_DRAW_TEXT_MAX 39u

typedef struct GUI_Box {
    u8 background;
    u16 x, y, width, height;
    u8 border, borderColour, textColour, labelColour, margin, marginColour, shadow, alignment, arrows;
} GUI_Box;

/* One request; none without a text. A text starting with "@" is drawn
 * without it, centred. */
void GUI_DRAW_Box(const GUI_Box* box, const char* text);
u16 GUI_DRAW_TextWidth(const char* text);

/* Where the result column starts for a document whose widest entry text
 * beside a result is `widest` pixels. */
void GUI_DRAW_PlaceResultColumn(const char* fileName, u16 widest);
u16 GUI_DRAW_ResultX(void);

void GUI_DRAW_EntryText(const char* text, u16 y, u32 style);
void GUI_DRAW_Result(u16 y, u32 style, const char* text);
/* Cut to 39 characters; the box writer's styles (0 and 1 differ). */
void GUI_DRAW_ResultF(u16 y, u32 style, const char* format, ...) BIST_PRINTF(3, 4);
void GUI_DRAW_Value(u16 y, const char* text);
void GUI_DRAW_Numeric(u16 y, u8 editing, const char* text);
void GUI_DRAW_FullLine(u16 y, const char* text);
void GUI_DRAW_FullText(u16 y, u8 alignment, const char* text);
/* Cell i of n equal cells of a row's result area (from 60 right of x when
 * x is not 0), 4 pixels apart. */
void GUI_DRAW_Cell(u16 y, u16 x, u32 i, u32 n, u32 style, u8 alignment, const char* text);
/* A box of the writer's styles anywhere on a row: width 0 sizes it from its
 * text, and a centred box without an x is centred on the screen. */
void GUI_DRAW_TextBox(u16 y, u16 x, u16 width, u32 style, u8 alignment, const char* text);
void GUI_DRAW_ProgressBar(u16 x, u16 y, u16 width, u16 value, const char* text);

/* Frame, mode tag and status line of a new page. */
void GUI_DRAW_Header(void);
void GUI_DRAW_NumberTitle(const char* number, const char* title);
/* Null shows the default status text and re-arms the error hint. */
void GUI_DRAW_Status(const char* text);
u8 GUI_DRAW_StatusRestored(void);
void GUI_DRAW_Dialog(u32 textId);

void GUI_DRAW_ElapsedStart(void);
void GUI_DRAW_ElapsedStop(void);
/* Screen updates: when off, a refresh sends nothing. */
void GUI_DRAW_AllowSwitch(u8 allowed);
void GUI_DRAW_SetUpdates(u32 mode);   /* 0 off, 1 on, 2 toggle */
u8 GUI_DRAW_UpdatesOn(void);
void GUI_DRAW_Refresh(void);
void GUI_DRAW_ScreenColour(u8 colour);

/* Forgets the default status text and the switches (program start). */
void GUI_DRAW_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
