#ifndef BIST_STRING_H
#define BIST_STRING_H

/* The self test's vocabulary: status texts, command names, the menu
 * program's text lists and the names of reported values.
 *
 * Texts are ISO 8859-1 bytes and are handed out as they are stored: the
 * tables' own constants, or the caller's strings for list entries (kept by
 * reference, never copied). Languages: 0 English, 1 Spanish, 2 accepted
 * without texts of its own. The tables are built once at start and only
 * read afterwards; nothing here is locked. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STRING_LANGUAGE_ENGLISH 0u
#define STRING_LANGUAGE_SPANISH 1u
#define STRING_LANGUAGE_MAX 2u

#define STRING_LIST_MAX 5u

/* Builds the status-text and command-name tables; once per process. */
u32 STRING_Init(void);
/* Frees the tables and every list's entries; all counts back to 0. */
u32 STRING_Term(void);
u32 STRING_SetLanguage(u32 language);           /* 1 above 2, the language kept */
u32 STRING_GetLanguage(void);
u32 STRING_StatusCount(void);
u32 STRING_CommandCount(void);

/* Status texts are English in every language; "-" for an unknown code. */
const char* STRING_ErrorLanguage(u32 code, u32 language);
const char* STRING_CommandID(u32 id);           /* "-" for an unknown id */

/* Text lists: the entries are the caller's strings. */
u32 STRING_ListCreate(u32* listId, const char* name, u32 capacity);
u32 STRING_ListDestroy(u32 listId);
/* Language 1 sets the Spanish text, any other the English one. */
u32 STRING_ListAddString(u32 listId, u32 index, u32 language, const char* text);
/* Only language 1 reads Spanish, falling back to English; "-" when there
 * is no text or the list or index is not valid. */
const char* STRING_Text(u32 listId, u32 index);

/* Value names: every language but English reads the Spanish name. */
const char* STRING_HDOutput(u32 index);
const char* STRING_VideoOutput(u32 index);
const char* STRING_HDVIC(u32 index);
const char* STRING_VideoStandard(u32 index);
const char* STRING_HDPixelFormat(u32 index);
const char* STRING_HDColorimetry(u32 index);
const char* STRING_HDComponentDepth(u32 index);
const char* STRING_HDMICECVendorID(u32 index);
const char* STRING_Chip(u32 index);
const char* STRING_KeyCode(u32 index);

#ifdef __cplusplus
}
#endif

#endif
