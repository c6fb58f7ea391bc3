#ifndef BIST_PLATFORM_H
#define BIST_PLATFORM_H

/* Which box this is. The same self test runs on boxes of several makers: at
 * start-up PLATFORM_Init reads the maker from the version-information node
 * and installs that maker's interface table, which answers the questions
 * whose answers differ between makers. Around it sit this platform's fixed
 * facts, the layout of the maker's data in NVRAM (MEMMAP_) and the registry
 * of audio/video test-stream maps (AVMAP_).
 *
 * PLATFORM_Init needs only files and memory, so it runs before OSAL_Init.
 * Everything here is written at start-up or on first use and then only
 * read; nothing is locked. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Self-test manufacturer ids. */
#define PLATFORM_MAN_UNKNOWN 0u
#define PLATFORM_MAN_BRN 2u
#define PLATFORM_MAN_CRQ 4u
#define PLATFORM_MAN_VRN 6u
#define PLATFORM_MAN_GLA 7u
#define PLATFORM_MAN_PLM 9u

#define PLATFORM_BIST_MODEL_ID 72u
#define PLATFORM_LED_COUNT 33u
#define PLATFORM_ERR_INVALID_FENW_MANID 29702u   /* "Invalid manufacturer ID" */
#define PLATFORM_ERR_INVALID_CAMID_MANID 29700u  /* "Invalid CAM pairing ID" */

/* --- audio/video maps: lists of test streams */

#define AVMAP_NAME_SIZE 80u
#define AVMAP_ENTRY_NAME_SIZE 84u
#define AVMAP_RESOURCE_SIZE 256u
#define AVMAP_PARAMS 14u
#define AVMAP_MAX_ENTRIES 100u
#define AVMAP_SLOTS 4u

#define AVMAP_SOURCE_LIVE 0u       /* a tuning preset */
#define AVMAP_SOURCE_RESOURCE 1u   /* a resource for the play-file command */

/* Where the built-in entries' streams are served from. */
#define AVMAP_STREAM_SERVER "http://192.168.100.1"

typedef struct AVMAP_ENTRY {
    u32 mode;                          /* 2: the 4K entry */
    char name[AVMAP_ENTRY_NAME_SIZE];
    u32 tuningType;
    u32 sourceKind;
    char resource[AVMAP_RESOURCE_SIZE];
    u32 params[AVMAP_PARAMS];          /* word 0 = 1: stream rather than download */
    u32 videoType;
    u32 audioType;
    u32 flag;
    u32 videoPid;
    u32 audioPid;
    u32 pcrPid;
} AVMAP_ENTRY;

typedef struct AVMAP {
    char name[AVMAP_NAME_SIZE];
    u8 reserved;
    u8 count;
    const AVMAP_ENTRY* entries[AVMAP_MAX_ENTRIES];
} AVMAP;

/* --- the maker's interface table; a null slot is "not provided" */

typedef struct PLATFORM_INTERFACE {
    u32 (*getAVMapCount)(void);
    const AVMAP* (*getAVMap)(u32 index);
    const u8* (*getMACOUI)(void);
    u32 (*getFENWManID)(void);
    u32 (*verifyFENWManID)(u32 id);
    u32 (*getCAMIDManID)(void);
    u32 (*verifyCAMIDManID)(u32 id);
    u32 (*getConstant)(void);          /* read by nothing */
    u32 (*getVAZSerialRange)(u32* first, u32* last);
    void* reserved[4];
    u32 (*getCapSenseCaps)(void* a, void* b, void* c);
    u32 (*getCapSenseConfig)(void* a, void* b, void* c);
    u32 (*setCapSenseConfig)(void* a, void* b, void* c);
} PLATFORM_INTERFACE;

const PLATFORM_INTERFACE* BRN_GetInterface(void);
const PLATFORM_INTERFACE* CRQ_GetInterface(void);
const PLATFORM_INTERFACE* VRN_GetInterface(void);
const PLATFORM_INTERFACE* GLA_GetInterface(void);
/* Puts a maker's table in place of the detected one (tests play makers
 * this way); the one before is returned. */
const PLATFORM_INTERFACE* PLATFORM_UseInterface(const PLATFORM_INTERFACE* table);

/* --- start-up and fixed facts */

/* 0 when a maker's interface was installed; 6 (with a line on the standard
 * output) for a PLM box, an unknown maker or an unreadable node. */
u32 PLATFORM_Init(void);
u32 PLATFORM_GetBISTManufacturerID(void);
u32 PLATFORM_GetManufacturerNumber(void);
const char* PLATFORM_GetManufacturerBuildName(void);
u32 PLATFORM_GetBISTModelID(void);
const char* PLATFORM_GetPlatformString(void);   /* "Q600-700"; "" without interface */
const char* PLATFORM_GetModelString(void);      /* "Q600"; "" without interface */
u32 PLATFORM_GetFENWModelID(void);
const u8* PLATFORM_GetVAZSerialHeader(void);    /* 6 bytes */
u32 PLATFORM_Language(void);
u32 PLATFORM_ColorBg(void);
u32 PLATFORM_ColorFg(void);
/* One flag per LED number, refilled on every call. */
const u8* PLATFORM_LED(void);

/* --- the maker's operations, with their defaults when there is none */

u32 PLATFORM_GetAVMapCount(void);                       /* 0 */
const AVMAP* PLATFORM_GetAVMap(u32 index);              /* null */
const u8* PLATFORM_GetMACOUI(void);                     /* null */
u32 PLATFORM_GetFENWManID(void);                        /* 0 */
u32 PLATFORM_VerifyFENWManID(u32 id);                   /* 0 */
u32 PLATFORM_GetCAMIDManID(void);                       /* 0 */
u32 PLATFORM_VerifyCAMIDManID(u32 id);                  /* 0 */
u32 PLATFORM_GetVAZSerialRange(u32* first, u32* last);  /* 6 */
/* Cap-sense: caps(u8[4], -, -); config and set(u8[12 * 8] entries, u8*
 * global, -). */
u32 PLATFORM_GetManufacturerCapSenseCaps(void* a, void* b, void* c);    /* 6 */
u32 PLATFORM_GetManufacturerCapSenseConfig(void* a, void* b, void* c);  /* 6 */
u32 PLATFORM_SetManufacturerCapSenseConfig(void* a, void* b, void* c);  /* 6 */

/* --- the maker's data in NVRAM ("/dev/vaz/nvram0") */

#define MEMMAP_SECTIONS 28u
#define MEMMAP_SECTION_MAC0 6u
#define MEMMAP_SECTION_BSLVERSION 13u
#define MEMMAP_SECTION_MANDATE 17u
#define MEMMAP_SECTION_ESN 27u

typedef struct MEMMAP_SECTION {
    u8 present;
    u32 stored;   /* held in non-volatile memory */
    u32 offset;
    u32 length;
} MEMMAP_SECTION;

/* 1 above section 27 or without a record; 8 for a section this maker does
 * not have. The table is built for the maker known at the first call. */
u32 MEMMAP_GetSection(u32 section, MEMMAP_SECTION* record);

/* --- the registry of maps */

u32 AVMAP_Init(void);   /* empties the slots */
u32 AVMAP_Term(void);
/* Slot 1 holds the built-in "Service" map; the others stay empty (null). */
const AVMAP* AVMAP_GetMap(u32 index);

#ifdef __cplusplus
}
#endif

#endif
