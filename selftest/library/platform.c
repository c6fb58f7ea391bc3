/*
 * Finds out who made the box from the version node and picks that maker's function table, which
 * the wrappers then call. PLATFORM_Init matches the ManufacturerID against kMakers and stores ids,
 * names and table in gPlatform, where the getters read them. A missing slot falls back to a fixed
 * answer. The memory map is built from the stored maker id at the first valid MEMMAP_GetSection
 * call and not again, so PLATFORM_Init has to run before that.
 */
#include "library/platform.h"

#include "library/bist_status.h"
#include "library/osal_file.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#define VERSION_NODE "/dev/vaz/versioninformation"
#define MODEL_TEXT "Q600"
#define MODEL_TEXT_LOWER "q600"

static struct {
    const PLATFORM_INTERFACE* interface;
    u32 manufacturerId;
    u32 modelId;
    u16 fenwModelId;
    u16 manufacturerNumber;
    const char* buildName;
    u8 vazSerialHeader[6];
    char platformText[20];
    char modelText[10];
} gPlatform = {NULL, 0, 0, 0, 0, "unknown", {0}, "", ""};

static u8 gLeds[PLATFORM_LED_COUNT];

/* Which ManufacturerID values each maker's boxes report. */
static const struct {
    u32 id;
    u16 number;
    const char* buildName;
    const PLATFORM_INTERFACE* (*getInterface)(void);
    /* Spare places hold -1. No real value stands in two rows, and this has to stay so: the search
       goes on after a match, and a later row would overwrite an earlier one. */
    s32 values[4];
} kMakers[] = {
    {PLATFORM_MAN_BRN, 500, "brn", BRN_GetInterface, {4, 85, 500, -1}},
    {PLATFORM_MAN_CRQ, 700, "crq", CRQ_GetInterface, {3, 120, 121, 700}},
    {PLATFORM_MAN_VRN, 200, "vrn", VRN_GetInterface, {95, 200, -1, -1}},
    {PLATFORM_MAN_GLA, 100, "gla", GLA_GetInterface, {7, 100, 125, 999}},
    {PLATFORM_MAN_PLM, 400, "plm", NULL, {119, -1, -1, -1}},
};

u32 PLATFORM_Init(void)
{
    memset(&gPlatform, 0, sizeof gPlatform);
    gPlatform.buildName = "unknown";
    s32 value = -1;
    if (OSAL_FILE_GetTagInt(VERSION_NODE, "ManufacturerID", &value) != BIST_OK)
        value = -1;   /* unreadable: an unknown maker */
    /* A negative value skips the search; otherwise the -1 of an unreadable node would match the
       filler in the table and name a wrong maker. */
    for (size_t i = 0; value >= 0 && i < sizeof kMakers / sizeof kMakers[0]; ++i) {
        for (size_t v = 0; v < 4; ++v) {
            if (kMakers[i].values[v] != value)
                continue;
            gPlatform.manufacturerId = kMakers[i].id;
            gPlatform.manufacturerNumber = kMakers[i].number;
            gPlatform.buildName = kMakers[i].buildName;
            /* PLM is known but has no table, so its id, number and name are set and PLATFORM_Init
               still returns BIST_ERR_NOT_SUPPORTED, with the model and platform texts left empty. */
            gPlatform.interface = kMakers[i].getInterface ? kMakers[i].getInterface() : NULL;
            break;
        }
    }
    gPlatform.modelId = PLATFORM_BIST_MODEL_ID;
    if (!gPlatform.interface) {
        printf("Detected %s-%s. Can't get manufacturer interface\n", gPlatform.buildName, MODEL_TEXT_LOWER);
        fflush(stdout);
        return BIST_ERR_NOT_SUPPORTED;
    }
    snprintf(gPlatform.modelText, sizeof gPlatform.modelText, "%s", MODEL_TEXT);
    /* ManufacturerID 120 is found in the crq row and gives "Q600-700". */
    snprintf(gPlatform.platformText, sizeof gPlatform.platformText, "%s-%u", gPlatform.modelText,
             (unsigned)gPlatform.manufacturerNumber);
    return BIST_OK;
}

u32 PLATFORM_GetBISTManufacturerID(void)
{
    return gPlatform.manufacturerId;
}

u32 PLATFORM_GetManufacturerNumber(void)
{
    return gPlatform.manufacturerNumber;
}

const char* PLATFORM_GetManufacturerBuildName(void)
{
    return gPlatform.buildName ? gPlatform.buildName : "unknown";
}

u32 PLATFORM_GetBISTModelID(void)
{
    /* A constant, so it is right even before PLATFORM_Init. */
    return PLATFORM_BIST_MODEL_ID;
}

const char* PLATFORM_GetPlatformString(void)
{
    return gPlatform.platformText;
}

const char* PLATFORM_GetModelString(void)
{
    return gPlatform.modelText;
}

u32 PLATFORM_GetFENWModelID(void)
{
    return gPlatform.fenwModelId;
}

const u8* PLATFORM_GetVAZSerialHeader(void)
{
    return gPlatform.vazSerialHeader;
}

u32 PLATFORM_Language(void)
{
    return 0;
}

u32 PLATFORM_ColorBg(void)
{
    return 12;
}

u32 PLATFORM_ColorFg(void)
{
    return 1;
}

const u8* PLATFORM_LED(void)
{
    /* These are indices into gLeds, so PLATFORM_LED_COUNT must be above 26. Callers share that one
       array, which is cleared and filled again on each call. */
    static const u8 kPresent[] = {0, 1, 20, 25, 26};
    memset(gLeds, 0, sizeof gLeds);
    for (size_t i = 0; i < sizeof kPresent; ++i)
        gLeds[kPresent[i]] = 1;
    return gLeds;
}

/* A missing table or slot gives the operation's default. */
#define SLOT(name) (gPlatform.interface ? gPlatform.interface->name : NULL)

u32 PLATFORM_GetAVMapCount(void)
{
    return SLOT(getAVMapCount) ? SLOT(getAVMapCount)() : 0;
}

const AVMAP* PLATFORM_GetAVMap(u32 index)
{
    return SLOT(getAVMap) ? SLOT(getAVMap)(index) : NULL;
}

const u8* PLATFORM_GetMACOUI(void)
{
    return SLOT(getMACOUI) ? SLOT(getMACOUI)() : NULL;
}

u32 PLATFORM_GetFENWManID(void)
{
    return SLOT(getFENWManID) ? SLOT(getFENWManID)() : 0;
}

u32 PLATFORM_VerifyFENWManID(u32 id)
{
    /* Without a check by the maker, every id passes. */
    return SLOT(verifyFENWManID) ? SLOT(verifyFENWManID)(id) : BIST_OK;
}

u32 PLATFORM_GetCAMIDManID(void)
{
    return SLOT(getCAMIDManID) ? SLOT(getCAMIDManID)() : 0;
}

u32 PLATFORM_VerifyCAMIDManID(u32 id)
{
    return SLOT(verifyCAMIDManID) ? SLOT(verifyCAMIDManID)(id) : BIST_OK;
}

u32 PLATFORM_GetVAZSerialRange(u32* first, u32* last)
{
    /* When the slot is missing, first and last are not written. */
    return SLOT(getVAZSerialRange) ? SLOT(getVAZSerialRange)(first, last) : BIST_ERR_NOT_SUPPORTED;
}

const PLATFORM_INTERFACE* PLATFORM_UseInterface(const PLATFORM_INTERFACE* table)
{
    /* The former table is handed back so that a caller can restore it; a null table puts the
       wrappers on their defaults. Maker id and names stay, and so does the memory map. */
    const PLATFORM_INTERFACE* before = gPlatform.interface;
    gPlatform.interface = table;
    return before;
}

u32 PLATFORM_GetManufacturerCapSenseCaps(void* a, void* b, void* c)
{
    return SLOT(getCapSenseCaps) ? SLOT(getCapSenseCaps)(a, b, c) : BIST_ERR_NOT_SUPPORTED;
}

u32 PLATFORM_GetManufacturerCapSenseConfig(void* a, void* b, void* c)
{
    return SLOT(getCapSenseConfig) ? SLOT(getCapSenseConfig)(a, b, c) : BIST_ERR_NOT_SUPPORTED;
}

u32 PLATFORM_SetManufacturerCapSenseConfig(void* a, void* b, void* c)
{
    return SLOT(setCapSenseConfig) ? SLOT(setCapSenseConfig)(a, b, c) : BIST_ERR_NOT_SUPPORTED;
}

/* --- memory map */

static MEMMAP_SECTION gSections[MEMMAP_SECTIONS];
static pthread_once_t gSectionsOnce = PTHREAD_ONCE_INIT;

static void define(u32 section, u32 offset, u32 length)
{
    gSections[section].present = 1;
    gSections[section].stored = 1;
    gSections[section].offset = offset;
    gSections[section].length = length;
}

static void buildSections(void)
{
    memset(gSections, 0, sizeof gSections);
    switch (gPlatform.manufacturerId) {
    case PLATFORM_MAN_BRN:
        define(MEMMAP_SECTION_MAC0, 0xDF47C, 6);
        define(MEMMAP_SECTION_BSLVERSION, 0xDF70D, 4);
        define(MEMMAP_SECTION_MANDATE, 0xDF6D8, 4);
        break;
    case PLATFORM_MAN_CRQ:
        /* The ESN section starts right behind this one: 0xDF002 + 6 = 0xDF008. */
        define(MEMMAP_SECTION_MAC0, 0xDF002, 6);
        define(MEMMAP_SECTION_BSLVERSION, 0xDFFFC, 4);
        define(MEMMAP_SECTION_ESN, 0xDF008, 12);
        break;
    case PLATFORM_MAN_VRN:
        define(MEMMAP_SECTION_MAC0, 0xDFFFA, 6);
        define(MEMMAP_SECTION_BSLVERSION, 0xDFFF0, 4);
        break;
    case PLATFORM_MAN_GLA:
        define(MEMMAP_SECTION_MAC0, 0xDF880, 6);
        define(MEMMAP_SECTION_BSLVERSION, 0xDF908, 4);
        break;
    default:
        break;   /* PLM and unknown boxes: nothing */
    }
}

u32 MEMMAP_GetSection(u32 section, MEMMAP_SECTION* record)
{
    if (section >= MEMMAP_SECTIONS || !record)
        return BIST_ERR_PARAMETER;
    /* Threads that arrive together at the first call wait here until the map is complete. */
    pthread_once(&gSectionsOnce, buildSections);
    /* A valid index without a place on this box, such as MEMMAP_SECTION_ESN on a BRN box, counts
       as a hardware restriction and not as a bad parameter; *record stays untouched. */
    if (!gSections[section].present)
        return BIST_ERR_HW_RESTRICTION;
    *record = gSections[section];
    return BIST_OK;
}
