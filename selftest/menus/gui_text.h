#ifndef GUI_TEXT_H
#define GUI_TEXT_H

/* The menu program's own short texts: one "GUI" text list of the support
 * library, read by id in the current language. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_TEXT_COUNT 141u

/* Builds the list; once, before the OS layer starts. */
u32 GUI_TEXT_Init(void);
u32 GUI_TEXT_Term(void);
/* "-" for an id without a text. */
const char* GUI_TEXT_Get(u32 id);
/* The RF4CE antenna names: 0 all, 1 and 2 the antennas, "-" otherwise. */
const char* GUI_TEXT_Antenna(u32 antenna);

#ifdef __cplusplus
}
#endif

#endif
