/*
 * Gives the GLA boxes' codes and map through a constant interface table. Index 0 yields a map that
 * exists but has a count of 0 and only null entries, so users must go by the count and not by the
 * pointer.
 */
#include "library/bist_status.h"
#include "library/platform.h"

/* The boxes of maker GLA. */

static const AVMAP kFactory = {"Factory", 0, 0, {0}};
static const u8 kOui[3] = {0x00, 0x0C, 0xE5};

static u32 mapCount(void) { return 1; }
static const AVMAP* map(u32 index) { return index == 0 ? &kFactory : NULL; }
static const u8* oui(void) { return kOui; }
static u32 fenwManId(void) { return 125; }
/* Both 7 and 125 pass; 85 gives PLATFORM_ERR_INVALID_FENW_MANID. */
static u32 verifyFenw(u32 id) { return id == 7 || id == 125 ? BIST_OK : PLATFORM_ERR_INVALID_FENW_MANID; }
static u32 camIdManId(void) { return 125; }
static u32 verifyCamId(u32 id) { return id == 7 || id == 125 ? BIST_OK : PLATFORM_ERR_INVALID_CAMID_MANID; }
static u32 constant(void) { return 206; }
static u32 serialRange(u32* first, u32* last)
{
    return first && last ? BIST_ERR_NOT_SUPPORTED : BIST_ERR_PARAMETER;
}

static const PLATFORM_INTERFACE kInterface = {mapCount, map, oui, fenwManId, verifyFenw, camIdManId, verifyCamId,
                                              constant, serialRange, {0}, NULL, NULL, NULL};

const PLATFORM_INTERFACE* GLA_GetInterface(void)
{
    return &kInterface;
}
