#ifndef GUI_KEYS_H
#define GUI_KEYS_H

/* The menu program's key loop: bursts of queued keys act as one, the hidden
 * sequences are filtered out, and every other key is dispatched to a menu
 * operation. */

#include "library/bist_types.h"
#include "library/dpl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_KEYS_NO_TIMEOUT 0xFFFFFFFFu

/* Where keys come from: the server's key channel in the program. */
typedef u32 (*GUI_KeySource)(DPL_KEY_EVENT* key, u32 timeoutMs);

void GUI_KEYS_SetSource(GUI_KeySource source);
/* One key from the source; 1 without a source. */
u32 GUI_KEYS_Read(DPL_KEY_EVENT* key, u32 timeoutMs);
/* Discards every key already queued. */
void GUI_KEYS_Drain(void);
/* Waits for a key, drops the burst behind it and acts on it; the source's
 * failure otherwise. */
u32 GUI_KEYS_Pass(void);
/* Never returns. */
void GUI_KEYS_Loop(void);

/* Acts on one key (the first of its burst). */
void GUI_KEYS_Handle(const DPL_KEY_EVENT* key);
/* The key-lock part of the filter, for whoever reads keys while an action
 * runs: 1 when the key was consumed. */
u8 GUI_KEYS_TrackLock(const DPL_KEY_EVENT* key);
/* Forgets how far both hidden sequences got. */
void GUI_KEYS_ResetSequences(void);

#ifdef __cplusplus
}
#endif

#endif
