#ifndef BIST_STARF20_FONT_H
#define BIST_STARF20_FONT_H

/* The server's one bitmap font: a cell height, then per character code an
 * advance width, the row of the glyph's first line within the cell, its
 * number of lines, and its bitmap (null: nothing drawn). A bitmap line is
 * (advance - 1) / 8 + 1 bytes, most significant bit leftmost. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GFX_FONT {
    u8 height;
    u8 advances[256];
    u8 offsets[256];
    u8 rows[256];
    const u8* glyphs[256];
} GFX_FONT;

extern const GFX_FONT starf20_font;

#ifdef __cplusplus
}
#endif

#endif
