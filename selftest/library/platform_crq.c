/*
 * Offers the CRQ boxes' one test-stream map, at index 0, and their MAC OUI through a constant
 * interface table. Both entries name a file on the stream server, not a tuning preset.
 */
#include "library/bist_status.h"
#include "library/platform.h"

/* The boxes of maker CRQ: no FENW or CAM-ID codes of their own. */

static const AVMAP_ENTRY kPinkLogo = {0, "A3 Pink Logo", 0, AVMAP_SOURCE_RESOURCE,
                                      AVMAP_STREAM_SERVER "/VXCScroll_0x1030_0x1032_PinkHD.ts", {0},
                                      2, 4, 1, 0x1030, 0x1032, 0x1030};
/* Parameter word 0 is 1, so this entry is streamed, while the zero words above mean a download. */
static const AVMAP_ENTRY kHevc4K = {2, "4Kp60 HEVC 8bit", 0, AVMAP_SOURCE_RESOURCE,
                                    AVMAP_STREAM_SERVER "/4K_60_AC3_8bit.ts", {1},
                                    3, 4, 1, 0x1E1, 0x1E2, 0x1E1};
static const AVMAP kFactory = {"Factory", 0, 2, {&kPinkLogo, &kHevc4K}};
static const u8 kOui[3] = {0x00, 0x24, 0x7B};

static u32 mapCount(void) { return 1; }
static const AVMAP* map(u32 index) { return index == 0 ? &kFactory : NULL; }
static const u8* oui(void) { return kOui; }

static const PLATFORM_INTERFACE kInterface = {mapCount, map, oui, NULL, NULL, NULL, NULL,
                                              NULL, NULL, {0}, NULL, NULL, NULL};

const PLATFORM_INTERFACE* CRQ_GetInterface(void)
{
    return &kInterface;
}
