/*
 * Turns a compiled-in XML document into a filled MENU_Menu. MENU_Open finds the document by name,
 * reads the title, then walks the entries: guards drop some, and each kept one gets its id, its
 * screen row and up to six event blocks of text, result and action. The helpers share one Parse,
 * whose XML document has a single moving cursor, so a helper that steps into a child must step
 * back before it returns. The first refusal ends the parse, and MENU_Open then releases what was
 * built. MENU_SetGuided affects menus opened after it, not those already open.
 */
#include "menus/menu_doc.h"

#include "menus/gui_text.h"

#include "library/debug.h"
#include "library/dpl.h"
#include "library/osal_mem.h"
#include "library/xml.h"

#include <stdio.h>
#include <string.h>

/* What this build has: a document's ifdef of any other name fails. */
static const char* const kCapabilities[] = {
    "BIST_HAS_AUDIO_ANALOG", "BIST_HAS_AUDIO_OUT", "BIST_HAS_AUDIO_SPDIF_COAX", "BIST_HAS_BOOT",
    "BIST_HAS_BOOT_BG_COLOR_RVUBLUE", "BIST_HAS_BOOT_FONT_COLOR_WHITE", "BIST_HAS_BOOT_RESOLUTION_480",
    "BIST_HAS_BOOT_RVU", "BIST_HAS_BOX_AVS", "BIST_HAS_FLASH_DEV", "BIST_HAS_FLASH_FS", "BIST_HAS_FLASH_NAND",
    "BIST_HAS_FLASH_UPDATE", "BIST_HAS_FLASH_UPDATE_UPDATER", "BIST_HAS_GUI",
    "BIST_HAS_HD_VIC_2_720x480_P_60_4_3", "BIST_HAS_HD_VIC_32_1920x1080_P_24_16_9",
    "BIST_HAS_HD_VIC_34_1920x1080_P_30_16_9", "BIST_HAS_HD_VIC_3_720x480_P_60_16_9",
    "BIST_HAS_HD_VIC_4_1280x720_P_60_16_9", "BIST_HAS_HD_VIC_5_1920x1080_I_60_16_9",
    "BIST_HAS_HD_VIC_6_720x480_I_60_4_3", "BIST_HAS_HD_VIC_7_720x480_I_60_16_9",
    "BIST_HAS_BRN_MEMMAP_FLASH_BSLVERSION", "BIST_HAS_BRN_MEMMAP_FLASH_MAC0", "BIST_HAS_BRN_MEMMAP_FLASH_MANDATE",
    "BIST_HAS_KEY", "BIST_HAS_KEY_FP", "BIST_HAS_KEY_FP_INDEX_ACTIVE", "BIST_HAS_KEY_FP_INDEX_DOWN",
    "BIST_HAS_KEY_FP_INDEX_GUIDE", "BIST_HAS_KEY_FP_INDEX_INFO", "BIST_HAS_KEY_FP_INDEX_LEFT",
    "BIST_HAS_KEY_FP_INDEX_MENU", "BIST_HAS_KEY_FP_INDEX_RECORD", "BIST_HAS_KEY_FP_INDEX_RESOLUTION",
    "BIST_HAS_KEY_FP_INDEX_RIGHT", "BIST_HAS_KEY_FP_INDEX_SELECT", "BIST_HAS_KEY_FP_INDEX_STANDBY",
    "BIST_HAS_KEY_FP_INDEX_UP", "BIST_HAS_KEY_IR", "BIST_HAS_LED", "BIST_HAS_LED_MOCA_OK",
    "BIST_HAS_LED_MOCA_WARN", "BIST_HAS_LED_STANDBY", "BIST_HAS_MOCA", "BIST_HAS_MOCA_DAEMON_PATH",
    "BIST_HAS_MOCA_DEV", "BIST_HAS_MOCA_FIRMWARE", "BIST_HAS_MOCA_HW_BROADCOM", "BIST_HAS_MOCA_LIB",
    "BIST_HAS_MOCA_LIB_DEP_1", "BIST_HAS_MOCA_LIB_DEP_2", "BIST_HAS_MOCA_SW_DMOCA", "BIST_HAS_NETWORK",
    "BIST_HAS_CRQ_MEMMAP_FLASH_BSLVERSION", "BIST_HAS_CRQ_MEMMAP_FLASH_ESN", "BIST_HAS_CRQ_MEMMAP_FLASH_MAC0",
    "BIST_HAS_PLAY", "BIST_HAS_PLAY_FILE", "BIST_HAS_RF4CE", "BIST_HAS_VRN_MEMMAP_FLASH_BSLVERSION",
    "BIST_HAS_VRN_MEMMAP_FLASH_MAC0", "BIST_HAS_SAT_COUNT", "BIST_HAS_SDRAM_MIN_FREE",
    "BIST_HAS_SECURITY_RSA_KEY_INDEX", "BIST_HAS_SECURITY_SIGTST", "BIST_HAS_SERIALIZATION_ESN",
    "BIST_HAS_SERIALIZATION_MAC0", "BIST_HAS_TEMPERATURE_SENSOR", "BIST_HAS_TERR_COUNT",
    "BIST_HAS_GLA_MEMMAP_FLASH_BSLVERSION", "BIST_HAS_GLA_MEMMAP_FLASH_MAC0", "BIST_HAS_USB",
    "BIST_HAS_USB_COUNT", "BIST_HAS_VERSION_BIST_MODEL_ID", "BIST_HAS_VIDEO_ANALOG", "BIST_HAS_VIDEO_COMPONENT",
    "BIST_HAS_VIDEO_COMPOSITE", "BIST_HAS_VIDEO_DECODER_COUNT", "BIST_HAS_VIDEO_HDMI", "BIST_HAS_VIDEO_OUT",
    "BIST_HAS_VIDEO_SD", "BIST_IS_BCM", "BIST_IS_BCM_Q600", "BIST_IS_Q600", "BIST_IS_CLIENT", "BIST_IS_BRN",
    "BIST_IS_LITTLE_ENDIAN", "BIST_IS_MANUFACTURER", "BIST_IS_MANUFACTURER_UC", "BIST_IS_MODEL",
    "BIST_IS_MODEL_UC", "BIST_IS_CRQ", "BIST_IS_PRODUCTION", "BIST_IS_VRN", "BIST_IS_STB", "BIST_IS_GLA",
    "BIST_IS_UNIFIED", "WORKAROUND_DMOCA_UP",
};

/* Indexed by the sensor's position in the array DPL_TEMPERATURE_CapSensors fills, so the order
   here must follow that array. */
static const char* const kSensorVariables[8] = {
    "GUI_VAR_TEMPERATURE_SENSOR_HDD",   "GUI_VAR_TEMPERATURE_SENSOR_CASE",
    "GUI_VAR_TEMPERATURE_SENSOR_CPU",   "GUI_VAR_TEMPERATURE_SENSOR_TUNER",
    "GUI_VAR_TEMPERATURE_SENSOR_WIFI",  "GUI_VAR_TEMPERATURE_SENSOR_CARD",
    "GUI_VAR_TEMPERATURE_SENSOR_DDR",   "GUI_VAR_TEMPERATURE_SENSOR_NAND",
};

/* Keys a document may write in place of a literal text; textId is what GUI_TEXT_Get is asked for. */
static const struct {
    const char* key;
    u32 textId;
} kTextKeys[] = {
    {"STR_MAIN_MENU", 50}, {"STR_NEXT_MENU", 57},  {"STR_PREVIOUS_MENU", 79}, {"STR_RUN_TEST", 91},
    {"STR_RUNNING", 92},   {"STR_TEST_STATUS", 113}, {"STR_TEST_RESULT", 112}, {"STR_COMPLETE", 15},
    {"STR_STOP_TEST", 101}, {"STR_EXIT", 25},      {"STR_INPROGRESS", 37},
};

/* In the order of the MENU_ON_ enum: readEntry uses one index for both the element name and the
   slot in blocks. */
static const char* const kBlockNames[MENU_BLOCK_COUNT] = {
    "onLoad", "onExec", "onIncrease", "onDecrease", "onRun", "onEnd",
};

/* buildVariables needs nine at most: the advanced flag and eight sensors. */
#define VARIABLES_MAX 20u

/* What one parse carries from element to element. */
typedef struct Parse {
    XML_Doc* doc;
    /* Name of the child element tried before "default". */
    const char* languageTag;
    u32 counter;                 /* numbered texts in a row */
    /* Pointers to string literals, so nothing here is copied or freed. */
    const char* variables[VARIABLES_MAX];
    u32 variableCount;
    /* May be null; handler names are then accepted without being resolved. */
    MENU_Record* record;
} Parse;

static u8 gGuided = 0;

void MENU_SetGuided(u8 active)
{
    gGuided = active ? 1 : 0;
}

u16 MENU_RowY(u32 row)
{
    /* Rows lie 31 apart and the last is at 413, so row 0 is at 413 - 12 * 31 = 41. The bound also
       keeps the unsigned 12 - row from wrapping. */
    return row <= 12 ? (u16)(413 - (12 - row) * 31) : 0;
}

/* Cuts a long text to size - 1 characters and terminates it. The two buffers must not overlap. */
static void copyText(char* to, u32 size, const char* from)
{
    if (size == 0)
        return;
    const size_t length = strnlen(from, size - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

/* Only a value that equals a key as a whole is replaced; a key inside a longer text stays as
   written. The result may be the argument itself, so it lives no longer than the caller's buffer. */
static const char* replaceKey(const char* text)
{
    for (u32 i = 0; i < sizeof(kTextKeys) / sizeof(kTextKeys[0]); ++i)
        if (strcmp(text, kTextKeys[i].key) == 0)
            return GUI_TEXT_Get(kTextKeys[i].textId);
    return text;
}

/* The value of the language's child of the cursor's element, else of its
 * "default"; 4 when neither is there. */
static u32 languageValue(Parse* p, char* value, u32 size)
{
    u32 status = XML_GetTagDataStr(p->doc, p->languageTag, 0, value, size);
    /* Only a missing child falls back to "default"; another error of the language's own child
       refuses the document. */
    if (status == XML_ERR_NOT_FOUND)
        status = XML_GetTagDataStr(p->doc, "default", 0, value, size);
    return status == 0 ? 0 : MENU_ERR_MALFORMED;
}

/* Reads the text element "text" (or "title") of the cursor's element into
 * out; absent: 0 and out left empty. */
static u32 readText(Parse* p, const char* name, int numbering, char* out)
{
    if (XML_MoveToChild(p->doc, name, 0) != 0)
        return 0;
    char value[MENU_TEXT_SIZE];
    u32 status = languageValue(p, value, sizeof(value));
    /* From here on the cursor is inside the text element, so "numbered" is looked up beside the
       language children, and the one exit below restores the parent. */
    if (status == 0) {
        char numbered[8] = "";
        XML_GetTagDataStr(p->doc, "numbered", 0, numbered, sizeof(numbered));
        const char* text = replaceKey(value);
        /* Numbers run on across blocks and entries. Two numbered texts get "1 " and "2 "; a text
           that is not numbered sets the counter back, so the next numbered one is 1 again. A block
           without a text leaves the count alone. */
        if (numbering && strcmp(numbered, "true") == 0) {
            /* The number always fits; a long text is cut at the line's end. */
            const int number = snprintf(out, MENU_TEXT_SIZE, "%u ", ++p->counter);
            copyText(out + number, MENU_TEXT_SIZE - (u32)number, text);
        } else {
            p->counter = 0;
            copyText(out, MENU_TEXT_SIZE, text);
        }
    }
    XML_MoveToParent(p->doc);
    return status;
}

/* "name(" ... ")" around the whole text: the inside, else 4. */
static u32 inside(const char* text, const char* open, char* out)
{
    const size_t openLength = strlen(open);
    const size_t length = strlen(text);
    /* For "value(abc)" the opening is 6 long and the whole 10, which leaves 10 - 6 - 1 = 3
       characters. "value()" is accepted and gives an empty string. */
    if (strncmp(text, open, openLength) != 0 || length <= openLength || text[length - 1] != ')')
        return MENU_ERR_MALFORMED;
    snprintf(out, MENU_TEXT_SIZE, "%.*s", (int)(length - openLength - 1), text + openLength);
    return 0;
}

static u32 readResult(Parse* p, MENU_Block* block)
{
    if (XML_MoveToChild(p->doc, "result", 0) != 0)
        return 0;
    char value[MENU_TEXT_SIZE];
    u32 status = languageValue(p, value, sizeof(value));
    /* The value is already copied, so the cursor can go back before the status is looked at. */
    XML_MoveToParent(p->doc);
    if (status != 0)
        return status;
    unsigned seconds = 0;
    char tail = 0;
    /* %c must pick up the character right after the digits: "progress(30)" yields 30 and ')',
       while "progress(30" converts only one item and falls through to the later forms. */
    if (sscanf(value, "progress(%u%c", &seconds, &tail) == 2 && tail == ')') {
        block->resultKind = MENU_RESULT_PROGRESS;
        block->progressSeconds = seconds;
    } else if (sscanf(value, "fullprogress(%u%c", &seconds, &tail) == 2 && tail == ')') {
        block->resultKind = MENU_RESULT_FULL_PROGRESS;
        block->progressSeconds = seconds;
    } else if (strstr(value, "value(")) {
        block->resultKind = MENU_RESULT_VALUE;
        status = inside(value, "value(", block->result);
    } else if (strstr(value, "numeric(")) {
        block->resultKind = MENU_RESULT_NUMERIC;
        status = inside(value, "numeric(", block->result);
    } else {
        block->resultKind = MENU_RESULT_TEXT;
        copyText(block->result, sizeof(block->result), replaceKey(value));
    }
    if (status != 0)
        DEBUG_PRINT("selftest_gui: result \"%s\" is of no known form\n", value);
    return status;
}

/* The argument of "name(": one word, without the closing parenthesis. */
static void argument(const char* text, char* out)
{
    /* Stops at the first space, then drops one closing parenthesis: "onRun)" becomes "onRun". */
    size_t length = strcspn(text, " ");
    if (length > 0 && text[length - 1] == ')')
        --length;
    snprintf(out, MENU_TEXT_SIZE, "%.*s", (int)length, text);
}

static u32 readAction(Parse* p, MENU_Block* block)
{
    char value[MENU_TEXT_SIZE];
    const u32 found = XML_GetTagDataStr(p->doc, "action", 0, value, sizeof(value));
    /* A block without an action is valid and keeps MENU_ACTION_NONE from the zeroed entry. */
    if (found == XML_ERR_NOT_FOUND)
        return 0;
    if (found != 0)
        return MENU_ERR_MALFORMED;
    /* The target is only stored; whether such a document exists is not checked until MENU_Open is
       called with it. */
    if (strncmp(value, "load(", 5) == 0) {
        block->actionKind = MENU_ACTION_LOAD;
        argument(value + 5, block->target);
        return 0;
    }
    if (strncmp(value, "execstop(", 9) == 0) {
        block->stoppable = 1;
        argument(value + 9, block->handlerName);
    } else if (strncmp(value, "exec(", 5) == 0) {
        argument(value + 5, block->handlerName);
    } else if (strcmp(value, "runstop()") == 0) {
        block->actionKind = MENU_ACTION_RUN;
        block->stoppable = 1;
        return 0;
    } else if (strstr(value, "run()")) {
        block->actionKind = MENU_ACTION_RUN;
        return 0;
    } else {
        DEBUG_PRINT("selftest_gui: action \"%s\" is of no known form\n", value);
        return MENU_ERR_MALFORMED;
    }
    block->actionKind = MENU_ACTION_EXEC;
    const MENU_Record* record = p->record;
    /* Without a table the action stays MENU_ACTION_EXEC with a null handler, and the name is kept. */
    if (!record || !record->rows || record->rowCount == 0)
        return 0;
    /* Names are resolved once, while parsing, so a misspelt handler refuses the whole document
       when it is opened, not when its entry is run. */
    for (u32 i = 0; i < record->rowCount; ++i) {
        if (record->rows[i].name && strcmp(record->rows[i].name, block->handlerName) == 0) {
            block->handler = record->rows[i].function;
            return 0;
        }
    }
    DEBUG_PRINT("selftest_gui: handler %s is not in the document's table\n", block->handlerName);
    return MENU_ERR_MALFORMED;
}

static u32 readBlock(Parse* p, MENU_Block* block)
{
    char selected[8];
    const u32 found = XML_GetTagDataStr(p->doc, "selected", 0, selected, sizeof(selected));
    if (found == 0) {
        /* Apart from a missing element, which leaves 0, only the exact words "true" and "false"
           are allowed. */
        if (strcmp(selected, "true") == 0)
            block->selected = 1;
        else if (strcmp(selected, "false") != 0)
            return MENU_ERR_MALFORMED;
    } else if (found != XML_ERR_NOT_FOUND) {
        return MENU_ERR_MALFORMED;
    }
    /* Each reader finds its own element by name from the block, which works only because the one
       before it has put the cursor back. */
    u32 status = readAction(p, block);
    if (status == 0)
        status = readText(p, "text", 1, block->text);
    if (status == 0)
        status = readResult(p, block);
    return status;
}

static int defined(const Parse* p, const char* name)
{
    /* A name containing GUI_VAR_ is looked up only among the variables of this parse, any other
       only among the build's fixed capabilities. */
    if (strstr(name, "GUI_VAR_")) {
        for (u32 i = 0; i < p->variableCount; ++i)
            if (strcmp(p->variables[i], name) == 0)
                return 1;
        return 0;
    }
    for (u32 i = 0; i < sizeof(kCapabilities) / sizeof(kCapabilities[0]); ++i)
        if (strcmp(kCapabilities[i], name) == 0)
            return 1;
    return 0;
}

static void buildVariables(Parse* p)
{
    p->variableCount = 0;
    /* Outside the guided sequence an entry with an ifdef on this name is kept and one with an
       ifndef is dropped; inside it the reverse holds. */
    if (!gGuided)
        p->variables[p->variableCount++] = "GUI_VAR_ADVANCED";
    u8 sensors[8] = {0};
    /* When the query fails no sensor variable exists, so entries that depend on one are dropped
       while the document still opens. */
    if (DPL_TEMPERATURE_CapSensors(sensors) != 0)
        return;
    for (u32 i = 0; i < 8 && p->variableCount < VARIABLES_MAX; ++i)
        if (sensors[i])
            p->variables[p->variableCount++] = kSensorVariables[i];
}

/* Whether the entry at the cursor survives its guards. */
static int kept(const Parse* p)
{
    char name[MENU_TEXT_SIZE];
    int visible = 1;
    if (XML_GetTagDataStr(p->doc, "ifdef", 0, name, sizeof(name)) == 0)
        visible = defined(p, name);
    /* With both guards present, both must pass. An entry with neither is kept. */
    if (visible && XML_GetTagDataStr(p->doc, "ifndef", 0, name, sizeof(name)) == 0)
        visible = !defined(p, name);
    return visible;
}

static u32 readEntry(Parse* p, MENU_Entry* entry)
{
    char selectable[8] = "";
    /* The results are not checked: id and selectable are optional and start out empty, which makes
       the entry unselectable. */
    XML_GetTagDataStr(p->doc, "id", 0, entry->id, sizeof(entry->id));
    XML_GetTagDataStr(p->doc, "selectable", 0, selectable, sizeof(selectable));
    entry->selectable = strcmp(selectable, "true") == 0;
    for (u32 k = 0; k < MENU_BLOCK_COUNT; ++k) {
        if (XML_MoveToChild(p->doc, kBlockNames[k], 0) != 0)
            continue;
        const u32 status = readBlock(p, &entry->blocks[k]);
        /* Step back before testing the status, so a refused block also leaves the cursor on the
           entry. */
        XML_MoveToParent(p->doc);
        if (status != 0) {
            DEBUG_PRINT("selftest_gui: entry \"%s\": %s block refused\n", entry->id, kBlockNames[k]);
            return status;
        }
    }
    return 0;
}

static const MENU_Document* findDocument(const char* fileName)
{
    u32 count = 0;
    const MENU_Document* documents = MENU_Catalogue(&count);
    for (u32 i = 0; documents && i < count; ++i)
        if (documents[i].fileName && strcmp(documents[i].fileName, fileName) == 0)
            return &documents[i];
    return NULL;
}

static u32 readEntries(Parse* p, MENU_Menu* menu)
{
    u32 count = 0;
    if (XML_GetTagCount(p->doc, "entry", &count) != 0)
        return MENU_ERR_MALFORMED;
    /* A document without any entry element opens as an empty menu and skips the count check at the
       end. */
    if (count == 0)
        return 0;
    /* More than thirteen kept entries fail anyway: a fourteenth never needs
     * a slot of its own. */
    const u32 slots = count < MENU_ENTRY_COUNT ? count : MENU_ENTRY_COUNT;
    /* One allocation of the final size: prev and next point into this array, so it must not be
       moved or grown once entries are linked. */
    menu->entries = OSAL_MEM_Alloc(slots * (u32)sizeof(MENU_Entry));
    if (!menu->entries)
        return MENU_ERR_MALFORMED;
    buildVariables(p);
    u32 keptCount = 0;
    u32 status = 0;
    for (u32 i = 0; i < count && status == 0; ++i) {
        /* The index counts all entry elements, dropped ones included, hence i and not keptCount.
           Going to the top first makes each lookup start from the same element. */
        XML_MoveToTop(p->doc);
        if (XML_MoveToChild(p->doc, "entry", i) != 0) {
            status = MENU_ERR_MALFORMED;
            break;
        }
        if (!kept(p))
            continue;
        /* Checked after the guards, so dropped entries beyond the thirteenth kept one do no harm. */
        if (keptCount == slots) {
            status = MENU_ERR_MALFORMED;
            break;
        }
        MENU_Entry* entry = &menu->entries[keptCount];
        /* The allocation is not cleared, and the readers rely on zeros for whatever the document
           leaves out. */
        memset(entry, 0, sizeof(*entry));
        /* Points back at the caller's structure, which must stay where it is while the entries are
           in use. */
        entry->menu = menu;
        status = readEntry(p, entry);
        if (status != 0)
            break;
        entry->row = MENU_RowY(keptCount);
        /* Entry 0 stays outside the chain. Linking starts with entry 2, so entry 1 is the head,
           with a null prev, and the chain runs from 1 to 12. */
        if (keptCount >= 2) {
            entry->prev = &menu->entries[keptCount - 1];
            entry->prev->next = entry;
        }
        ++keptCount;
    }
    menu->entryCount = keptCount;
    /* The screen has exactly thirteen lines, so alternative entries need guards that leave one of
       them for each line. */
    if (status == 0 && keptCount != MENU_ENTRY_COUNT) {
        DEBUG_PRINT("selftest_gui: %s keeps %u entries, not %u\n", menu->fileName, keptCount, MENU_ENTRY_COUNT);
        status = MENU_ERR_MALFORMED;
    }
    return status;
}

u32 MENU_Open(const char* fileName, u32 language, MENU_Menu* menu)
{
    if (!fileName || !menu)
        return 1;
    const MENU_Document* document = findDocument(fileName);
    if (!document) {
        DEBUG_PRINT("selftest_gui: no document %s\n", fileName);
        return MENU_ERR_NO_DOCUMENT;
    }
    /* Comes after the lookup, so an unknown name leaves the menu untouched. It overwrites the
       entries pointer without freeing it: close an open menu before reusing it. */
    memset(menu, 0, sizeof(*menu));
    Parse p;
    memset(&p, 0, sizeof(p));
    p.languageTag = language == 1 ? "esp" : "eng";
    p.record = document->record;
    if (!document->text || XML_OpenData(document->text, &p.doc) != 0) {
        DEBUG_PRINT("selftest_gui: document %s is not readable\n", fileName);
        return MENU_ERR_MALFORMED;
    }
    copyText(menu->fileName, sizeof(menu->fileName), fileName);
    menu->record = document->record;
    XML_GetTagDataStr(p.doc, "number", 0, menu->number, sizeof(menu->number));
    u32 status = readText(&p, "title", 0, menu->title);
    if (status == 0)
        status = readEntries(&p, menu);
    /* The menu holds its own copies of the strings, so it does not need the parsed document any
       more. */
    XML_Close(p.doc);
    /* A refused document leaves nothing open: the caller opens the main one
     * into the same menu. */
    if (status != 0)
        MENU_Close(menu);
    return status;
}

u32 MENU_Close(MENU_Menu* menu)
{
    if (!menu)
        return 1;
    OSAL_MEM_Free(&menu->entries);
    menu->entryCount = 0;
    return 0;
}

/* Index 0 also stands for "not found", so a caller cannot tell a missing id from the first entry. */
u32 MENU_FindEntry(const MENU_Menu* menu, const char* id)
{
    if (!menu || !id || !id[0])
        return 0;
    for (u32 i = 0; i < menu->entryCount; ++i)
        if (strcmp(menu->entries[i].id, id) == 0)
            return i;
    return 0;
}
