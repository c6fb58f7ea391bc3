#ifndef BIST_XML_H
#define BIST_XML_H

/* A reader for the self test's own XML: nested elements only (no attributes,
 * no self-closing elements, no entities), whose text may be wrapped in
 * apostrophes so that it can hold '<' and '>'. A document is loaded whole and
 * read through a cursor that keeps, per depth, the '<' of the element it is
 * on; nothing is copied per element.
 *
 * Status: 0 success; 1 bad argument, malformed document or no move possible;
 * 5 no parent or no number; 6 element not found. */

#include "library/bist_types.h"
#include "library/osal_file.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XML_DEPTH_COUNT 10u
/* Documents are menus of a few kilobytes: anything near this is not one. */
#define XML_SIZE_MAX (1024u * 1024u)
#define XML_TAG_MAX 128u
/* A tag's text from '<' to '>' with its 0: the size of a tagText buffer. */
#define XML_TAG_TEXT_SIZE (XML_TAG_MAX + 3u)

#define XML_ERR_NO_PARENT 5u
#define XML_ERR_NO_NUMBER 5u
#define XML_ERR_NOT_FOUND 6u

typedef struct XML_Doc {
    OSAL_FILE_Record file;               /* the text, ending with a 0 */
    u8 depth;                            /* 0 to 9 */
    const char* pos[XML_DEPTH_COUNT];    /* the '<' of the element at each depth */
} XML_Doc;

/* Ended by an entry whose text is null. */
typedef struct XML_TypeEntry {
    const char* text;
    u8 value;
} XML_TypeEntry;

u32 XML_Open(const char* directory, const char* file, XML_Doc** doc);
u32 XML_OpenData(const char* text, XML_Doc** doc);    /* copies the text */
u32 XML_Close(XML_Doc* doc);

u32 XML_MoveToTop(XML_Doc* doc);
u32 XML_MoveToParent(XML_Doc* doc);
/* tagText, when not null, holds XML_TAG_TEXT_SIZE bytes. */
u32 XML_MoveToFirstChild(XML_Doc* doc, char* tagText);
u32 XML_MoveToChild(XML_Doc* doc, const char* name, u32 n);   /* the (n + 1)-th, at any depth below */
u32 XML_MoveToNextSibling(XML_Doc* doc, char* tagText);
u32 XML_MoveToTag(XML_Doc* doc, const char* name, u32 n);

/* The getters read a child of the cursor's element and never move the cursor. */
u32 XML_GetTagDataStr(const XML_Doc* doc, const char* name, u32 n, char* buffer, u32 size);
u32 XML_GetTagDataType(const XML_Doc* doc, const char* name, const XML_TypeEntry* table, u8* value);
u32 XML_GetTagDataBool(const XML_Doc* doc, const char* name, u8* flag);
u32 XML_GetTagDataInt(const XML_Doc* doc, const char* name, u32 n, u32* value);
u32 XML_GetTagCount(const XML_Doc* doc, const char* name, u32* count);

#ifdef __cplusplus
}
#endif

#endif
