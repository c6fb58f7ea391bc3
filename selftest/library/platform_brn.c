/*
 * Answers the platform's questions for the BRN boxes from constant data: BRN_GetInterface hands
 * out the table, and the private functions are reached only through its slots. There is one map,
 * at index 0, with four live entries tuned by their parameter words; any other index gives null.
 */
#include "library/bist_status.h"
#include "library/platform.h"

/* The boxes of maker BRN. */

static const AVMAP_ENTRY kVel = {0, "VEL SD DVBS", 2, AVMAP_SOURCE_LIVE, "", {0, 0, 0, 1, 3, 972000, 0, 5},
                                 1, 1, 1, 0x200, 0x280, 0x200};
static const AVMAP_ENTRY kFish = {0, "Fish SD QRT", 2, AVMAP_SOURCE_LIVE, "", {0, 0, 0, 1, 3, 988580, 0, 2, 0, 2},
                                  1, 1, 0, 0x78, 0x79, 0x78};
static const AVMAP_ENTRY kCurlyGuy = {0, "CurlyGuy SD DVBS", 2, AVMAP_SOURCE_LIVE, "", {0, 0, 0, 1, 3, 972000, 0, 5},
                                      1, 1, 1, 0x200, 0x280, 0x200};
static const AVMAP_ENTRY kBasketball = {0, "Basketball HD DVBS2", 2, AVMAP_SOURCE_LIVE, "",
                                        {0, 0, 0, 1, 3, 1300000, 0, 16, 0, 0, 0, 1},
                                        2, 4, 1, 0x1020, 0x1022, 0x1020};
/* The 4 is the count and must follow the number of entries listed. */
static const AVMAP kFactory = {"Factory", 0, 4, {&kVel, &kFish, &kCurlyGuy, &kBasketball}};
static const u8 kOui[3] = {0x00, 0x1E, 0x46};

static u32 mapCount(void) { return 1; }
static const AVMAP* map(u32 index) { return index == 0 ? &kFactory : NULL; }
static const u8* oui(void) { return kOui; }
static u32 fenwManId(void) { return 85; }
/* Accepts 4 as well as the maker's own 85; an id of 7 gives PLATFORM_ERR_INVALID_FENW_MANID. */
static u32 verifyFenw(u32 id) { return id == 4 || id == 85 ? BIST_OK : PLATFORM_ERR_INVALID_FENW_MANID; }
static u32 camIdManId(void) { return 85; }
static u32 verifyCamId(u32 id) { return id == 4 || id == 85 ? BIST_OK : PLATFORM_ERR_INVALID_CAMID_MANID; }
static u32 constant(void) { return 103; }
static u32 serialRange(u32* first, u32* last)
{
    /* With both pointers given the answer is BIST_ERR_NOT_SUPPORTED and neither is written. */
    return first && last ? BIST_ERR_NOT_SUPPORTED : BIST_ERR_PARAMETER;
}

static const PLATFORM_INTERFACE kInterface = {mapCount, map, oui, fenwManId, verifyFenw, camIdManId, verifyCamId,
                                              constant, serialRange, {0}, NULL, NULL, NULL};

const PLATFORM_INTERFACE* BRN_GetInterface(void)
{
    return &kInterface;
}
