/*
 * Reads small XML documents straight from their text, without building a tree. Opening loads or
 * copies the text, checks its nesting once and hands it to a document that owns it until it is
 * closed. The position is a depth and an array of pointers into that text, one for each level,
 * which the moves change and the getters only read. Names, children and closing tags are found by
 * searching the text again on each call, so the text must stay unchanged while the document is
 * open.
 */
#include "library/xml.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The name of the element whose tag starts at lt: the tag's text, or, for a
 * name written in apostrophes, the text between them. 0 when the tag has no
 * end or its name does not fit. */
static u32 tagName(const char* lt, const char** name)
{
    /* The name points into the document and has no null of its own, so callers must use the
       length. <menu> gives "menu" and 4; <'a b'> gives "a b" and 3; <''> gives 0 and so counts as
       a failure. */
    const char* text = lt + 1;
    const char* gt = strchr(text, '>');
    if (!gt)
        return 0;
    u32 length = (u32)(gt - text);
    if (length >= 2 && text[0] == '\'' && text[length - 1] == '\'') {
        ++text;
        length -= 2;
    }
    if (length > XML_TAG_MAX)
        return 0;
    *name = text;
    return length;
}

/* The closing tag of the element starting at start, or null. */
static const char* elementEnd(const char* start)
{
    const char* name = NULL;
    const u32 length = tagName(start, &name);
    if (length == 0)
        return NULL;
    /* Four extra bytes hold "</", ">" and the null. A quoted name is closed without its
       apostrophes: <'a'> ends at </a>. */
    char closing[XML_TAG_MAX + 4];
    closing[0] = '<';
    closing[1] = '/';
    memcpy(closing + 2, name, length);
    closing[length + 2] = '>';
    closing[length + 3] = 0;
    return strstr(start + 1, closing);
}

/* "<name>" for searching; 0 when the name is empty or too long. */
static int openingTag(const char* name, char* tag)
{
    if (!name || !name[0])
        return 0;
    const size_t length = strlen(name);
    /* The tag needs length + 3 bytes, and callers provide XML_TAG_MAX + 3. Apostrophes in the name
       are kept, so <'a'> is found by "'a'" and not by "a". */
    if (length >= XML_TAG_MAX)
        return 0;
    tag[0] = '<';
    memcpy(tag + 1, name, length);
    tag[length + 1] = '>';
    tag[length + 2] = 0;
    return 1;
}

static void copyTagText(const char* lt, char* tagText)
{
    /* The output is optional. When given, it must have room for XML_TAG_TEXT_SIZE bytes, and it
       receives the tag with its brackets, cut if it is longer. */
    if (!tagText)
        return;
    const char* gt = strchr(lt, '>');
    size_t length = gt ? (size_t)(gt - lt) + 1 : strlen(lt);
    if (length > XML_TAG_TEXT_SIZE - 1)
        length = XML_TAG_TEXT_SIZE - 1;
    memcpy(tagText, lt, length);
    tagText[length] = 0;
}

static const char* current(const XML_Doc* doc)
{
    /* The moves and getters that need a position come through here, so a null document or a depth
       outside the array is refused before pos is read. */
    if (!doc || !doc->file.data || doc->depth >= XML_DEPTH_COUNT)
        return NULL;
    return doc->pos[doc->depth];
}

static u32 removeComments(char* text)
{
    for (;;) {
        char* start = strstr(text, "<!--");
        if (!start)
            return 0;
        const char* stray = strstr(text, "-->");
        /* The search starts behind the four opening characters, so that the dashes of "<!-->" do
           not serve as the comment's end too. */
        char* end = strstr(start + 4, "-->");
        if (!end || (stray && stray < start)) {
            DEBUG_PRINT("bist_xml: unterminated comment\n");
            return 1;
        }
        end += 3;
        /* Moves the rest of the text down together with its null: "<a><!--x-->1</a>" becomes
           "<a>1</a>". The next pass starts again from the beginning. */
        memmove(start, end, strlen(end) + 1);
    }
}

/* Nesting, tag lengths and matching closing tags up to the end of the first
 * top-level element. */
static u32 check(const char* text)
{
    /* Holds the open elements, innermost last; the names point into the text and are not copied. */
    struct Open { const char* name; u32 length; } stack[XML_DEPTH_COUNT];
    u32 depth = 0;
    int quoted = 0;
    const char* pos = text;
    for (;;) {
        const char* lt = strchr(pos, '<');
        /* In <a>'x<y'</a> the '<' after x is passed over and the one after the second apostrophe
           is taken. The test against text keeps lt[-1] from reading before the start. */
        if (quoted) {
            /* Quoted text ends at a '<' right after an apostrophe. */
            while (lt && (lt == text || lt[-1] != '\''))
                lt = strchr(lt + 1, '<');
        } else {
            const char* gt = strchr(pos, '>');
            if (gt && (!lt || gt < lt)) {
                DEBUG_PRINT("bist_xml: '>' without '<' at offset %u\n", (u32)(gt - text));
                return 1;
            }
        }
        if (!lt) {
            if (depth == 0)
                return 0;
            DEBUG_PRINT("bist_xml: %u elements not closed\n", depth);
            return 1;
        }
        const char* gt = strchr(lt + 1, '>');
        const char* nextLt = strchr(lt + 1, '<');
        if (!gt || (nextLt && nextLt < gt)) {
            DEBUG_PRINT("bist_xml: unterminated tag at offset %u\n", (u32)(lt - text));
            return 1;
        }
        /* Decides how the next round reads the content behind this tag; gt[2] is looked at only
           when gt[1] is an apostrophe, and so not the final null. */
        quoted = gt[1] == '\'' && gt[2] != 0;
        /* The slash and apostrophes count here: </menu> has 5. An unquoted name that can be closed
           thus has at most XML_TAG_MAX - 1 characters, the same limit as in openingTag. */
        const u32 tagLength = (u32)(gt - lt - 1);
        if (tagLength < 1 || tagLength > XML_TAG_MAX) {
            DEBUG_PRINT("bist_xml: tag of %u characters at offset %u\n", tagLength, (u32)(lt - text));
            return 1;
        }
        if (lt[1] == '/') {
            const char* closing = lt + 2;
            const u32 length = tagLength - 1;
            if (depth == 0 || length == 0 || stack[depth - 1].length != length ||
                memcmp(stack[depth - 1].name, closing, length) != 0) {
                DEBUG_PRINT("bist_xml: closing tag at offset %u matches no open element\n",
                            (u32)(lt - text));
                return 1;
            }
            /* Text behind the first top-level element is not examined. */
            if (--depth == 0)
                return 0;
        } else {
            const char* name = NULL;
            const u32 length = tagName(lt, &name);
            /* The depth test must come before the push, as the stack has XML_DEPTH_COUNT places; a
               length of 0 comes from an empty quoted name. */
            if (depth == XML_DEPTH_COUNT || length == 0) {
                DEBUG_PRINT("bist_xml: element at offset %u nested deeper than %u levels\n",
                            (u32)(lt - text), XML_DEPTH_COUNT);
                return 1;
            }
            stack[depth].name = name;
            stack[depth].length = length;
            ++depth;
        }
        pos = gt + 1;
    }
}

/* Takes the loaded text (freed on failure) and makes it a document. */
static u32 finishOpen(OSAL_FILE_Record* file, int withComments, XML_Doc** doc)
{
    char* text = (char*)file->data;
    /* This looks at the text before comments are removed, so a document with leading blanks is
       refused. */
    u32 status = text[0] == '<' ? 0 : 1;
    if (status != 0)
        DEBUG_PRINT("bist_xml: document does not begin with '<'\n");
    if (status == 0 && withComments)
        status = removeComments(text);
    if (status == 0)
        status = check(text);
    XML_Doc* made = NULL;
    if (status == 0) {
        made = OSAL_MEM_Alloc(sizeof(XML_Doc));
        if (!made)
            status = BIST_ERR_NO_MEMORY;
    }
    if (status != 0) {
        OSAL_FILE_Close(file);
        return status;
    }
    memset(made, 0, sizeof(*made));
    /* The document now owns the loaded text, and XML_Close releases it. On the failure path above,
       *doc is left as it was. */
    made->file = *file;
    /* Removing comments shortens the text, so the loaded length no longer holds. */
    made->file.length = (u32)strlen(text);
    made->pos[0] = text;
    *doc = made;
    return 0;
}

u32 XML_Open(const char* directory, const char* file, XML_Doc** doc)
{
    if (!doc || !file)
        return 1;
    char path[OSAL_FILE_PATH_MAX + 1];
    int written;
    if (!directory || !directory[0])
        written = snprintf(path, sizeof(path), "%s", file);
    else if (directory[strlen(directory) - 1] == '/')
        written = snprintf(path, sizeof(path), "%s%s", directory, file);
    else
        written = snprintf(path, sizeof(path), "%s/%s", directory, file);
    /* A path that was cut could name a different file, so it is refused. */
    if (written < 0 || (size_t)written >= sizeof(path))
        return 1;
    u32 length = 0;
    /* The length is asked for first, so that an empty or oversized file is never loaded. */
    u32 status = OSAL_FILE_Length(path, &length);
    if (status != 0)
        return status;
    if (length == 0 || length > XML_SIZE_MAX) {
        DEBUG_PRINT("bist_xml: %s has %u bytes, more than a document may\n", path, length);
        return 1;
    }
    OSAL_FILE_Record record;
    status = OSAL_FILE_Open(path, &record);
    if (status != 0)
        return status;
    if (!record.data)
        return 1;
    status = finishOpen(&record, 1, doc);
    if (status != 0)
        DEBUG_PRINT("bist_xml: %s refused\n", path);
    return status;
}

u32 XML_OpenData(const char* text, XML_Doc** doc)
{
    if (!text || !doc)
        return 1;
    const size_t length = strlen(text);
    if (length > XML_SIZE_MAX)
        return 1;
    OSAL_FILE_Record record = {0, (u32)length, OSAL_MEM_Alloc((u32)length)};
    if (!record.data)
        return BIST_ERR_NO_MEMORY;
    memcpy(record.data, text, length + 1);
    /* Comments are not removed from text given in memory; check sees them as ordinary tags. */
    return finishOpen(&record, 0, doc);
}

u32 XML_Close(XML_Doc* doc)
{
    if (!doc)
        return 1;
    /* The file record lies inside the document, so the text has to go before the document does. */
    OSAL_FILE_Close(&doc->file);
    OSAL_MEM_Free(&doc);
    return 0;
}

u32 XML_MoveToTop(XML_Doc* doc)
{
    if (!doc)
        return 1;
    /* Only the depth changes; pos[0] stays where the last move at depth 0 left it. */
    doc->depth = 0;
    return 0;
}

u32 XML_MoveToParent(XML_Doc* doc)
{
    if (!doc)
        return 1;
    if (doc->depth == 0)
        return XML_ERR_NO_PARENT;
    /* The parent's position is still in the array, so no search is needed. */
    --doc->depth;
    return 0;
}

u32 XML_MoveToFirstChild(XML_Doc* doc, char* tagText)
{
    const char* start = current(doc);
    if (!start || doc->depth + 1u >= XML_DEPTH_COUNT)
        return 1;
    const char* end = elementEnd(start);
    const char* child = strchr(start + 1, '<');
    if (!end || !child || child > end)
        return 1;
    doc->pos[++doc->depth] = child;
    copyTagText(child, tagText);
    return 0;
}

/* The (n + 1)-th "<name>" inside the element at start, or null. */
static const char* findChild(const char* start, const char* name, u32 n, u32* status)
{
    char tag[XML_TAG_MAX + 3];
    if (!openingTag(name, tag)) {
        *status = 1;
        return NULL;
    }
    const char* end = elementEnd(start);
    if (!end) {
        *status = 1;
        return NULL;
    }
    /* Each round searches from one character past the last match, first skipping the element's own
       tag. In <m><e>1</e><e>2</e></m>, n = 1 takes two rounds and ends at the second <e>. Matches
       at deeper levels count as well. */
    const char* found = start;
    for (u32 i = 0; i <= n; ++i) {
        found = strstr(found + 1, tag);
        if (!found || found >= end) {
            *status = XML_ERR_NOT_FOUND;
            return NULL;
        }
    }
    *status = 0;
    return found;
}

u32 XML_MoveToChild(XML_Doc* doc, const char* name, u32 n)
{
    const char* start = current(doc);
    if (!start || doc->depth + 1u >= XML_DEPTH_COUNT)
        return 1;
    /* The position changes only when a child is found, so after a failure the caller still stands
       on the same element. */
    u32 status = 1;
    const char* child = findChild(start, name, n, &status);
    if (!child)
        return status;
    doc->pos[++doc->depth] = child;
    return 0;
}

u32 XML_MoveToNextSibling(XML_Doc* doc, char* tagText)
{
    const char* start = current(doc);
    if (!start)
        return 1;
    const char* end = elementEnd(start);
    if (!end)
        return 1;
    const char* next = strchr(end + 1, '<');
    while (next && next[1] == '/')
        next = strchr(next + 1, '<');
    if (!next)
        return 1;
    /* Replaces the entry of the current level only, so the parents' positions stay valid. */
    doc->pos[doc->depth] = next;
    copyTagText(next, tagText);
    return 0;
}

u32 XML_MoveToTag(XML_Doc* doc, const char* name, u32 n)
{
    char tag[XML_TAG_MAX + 3];
    if (!doc || !openingTag(name, tag))
        return 1;
    /* The old position is given up even when the search fails; the document then stays at the last
       element reached. */
    XML_MoveToTop(doc);
    char tagText[XML_TAG_TEXT_SIZE];
    u32 status = XML_MoveToFirstChild(doc, tagText);
    u32 seen = 0;
    while (status == 0) {
        /* seen grows only on a matching tag: with n = 1 the first match raises it to 1 and the
           second one returns. Both texts include their brackets. */
        if (strcmp(tagText, tag) == 0 && seen++ == n)
            return 0;
        status = XML_MoveToNextSibling(doc, tagText);
    }
    return 1;
}

/* The content of the (n + 1)-th child "name": start and length. */
static u32 childContent(const XML_Doc* doc, const char* name, u32 n, int unquote, const char** content,
                        u32* length)
{
    const char* start = current(doc);
    if (!start || !name || !name[0])
        return 1;
    u32 status = 1;
    const char* child = findChild(start, name, n, &status);
    if (!child)
        return status;
    const char* end = elementEnd(child);
    const char* gt = strchr(child, '>');
    if (!end || !gt || gt >= end)
        return 1;
    const char* text = gt + 1;
    u32 size = (u32)(end - text);
    /* Content 'abc' of 5 characters becomes abc of 3, while a lone apostrophe is kept because the
       size must be at least 2. The result points into the document and is not null-terminated. */
    if (unquote && size >= 2 && text[0] == '\'') {
        ++text;
        size -= 2;
    }
    *content = text;
    *length = size;
    return 0;
}

u32 XML_GetTagDataStr(const XML_Doc* doc, const char* name, u32 n, char* buffer, u32 size)
{
    if (!buffer || size == 0)
        return 1;
    const char* content = NULL;
    u32 length = 0;
    const u32 status = childContent(doc, name, n, 1, &content, &length);
    if (status != 0)
        return status;
    /* A longer value is cut to fit and still returns 0, so the caller is not told. */
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, content, length);
    buffer[length] = 0;
    return 0;
}

u32 XML_GetTagDataType(const XML_Doc* doc, const char* name, const XML_TypeEntry* table, u8* value)
{
    char text[255];
    if (!table || !value)
        return 1;
    const u32 status = XML_GetTagDataStr(doc, name, 0, text, sizeof(text));
    if (status != 0)
        return status;
    /* The table must end with an entry whose text is null. Text that matches no entry returns 1
       and leaves *value alone. */
    for (const XML_TypeEntry* entry = table; entry->text; ++entry) {
        if (strcmp(entry->text, text) == 0) {
            *value = entry->value;
            return 0;
        }
    }
    return 1;
}

u32 XML_GetTagDataBool(const XML_Doc* doc, const char* name, u8* flag)
{
    /* The comparison is exact, so "True" or "1" is refused. */
    static const XML_TypeEntry kBool[] = {{"false", 0}, {"true", 1}, {NULL, 0}};
    return XML_GetTagDataType(doc, name, kBool, flag);
}

u32 XML_GetTagDataInt(const XML_Doc* doc, const char* name, u32 n, u32* value)
{
    if (!value)
        return 1;
    const char* content = NULL;
    u32 length = 0;
    /* Quotes are kept here, so '12' with apostrophes yields XML_ERR_NO_NUMBER. */
    const u32 status = childContent(doc, name, n, 0, &content, &length);
    if (status != 0)
        return status;
    char text[20];
    if (length > sizeof(text) - 1)
        length = sizeof(text) - 1;
    memcpy(text, content, length);
    text[length] = 0;
    /* "0x1F" is read from "1F" in base 16 and gives 31; "1x2" is refused because the x must follow
       a 0. */
    const int hex = length >= 2 && text[1] == 'x';
    const char* digits = text;
    if (hex) {
        if (text[0] != '0')
            return XML_ERR_NO_NUMBER;
        digits = text + 2;
    }
    char* after = NULL;
    const unsigned long number = strtoul(digits, &after, hex ? 16 : 10);
    /* Only a value without leading digits fails; what follows them is ignored, so "12 ms" gives
       12. */
    if (after == digits)
        return XML_ERR_NO_NUMBER;
    *value = (u32)number;
    return 0;
}

u32 XML_GetTagCount(const XML_Doc* doc, const char* name, u32* count)
{
    char tag[XML_TAG_MAX + 3];
    const char* start = current(doc);
    if (!start || !count || !openingTag(name, tag))
        return 1;
    const char* end = elementEnd(start);
    if (!end)
        return 1;
    /* Covers the same stretch as findChild, nested matches included, so a count of 3 means that n
       from 0 to 2 can be found from this position. */
    u32 found = 0;
    for (const char* at = strstr(start + 1, tag); at && at < end; at = strstr(at + 1, tag))
        ++found;
    *count = found;
    return 0;
}
