/*
 * Hands out stream maps by slot number from constant data; the single built-in map is put into its
 * slot when a lookup first meets an empty one.
 */
#include "library/bist_status.h"
#include "library/platform.h"

#include <string.h>

#define SERVICE_SLOT 1u

static const AVMAP_ENTRY kBlueSD = {
    0, "BlueSD", 0, AVMAP_SOURCE_RESOURCE, AVMAP_STREAM_SERVER "/media/BlueSD_01A4_01A5.ts", {0},
    1, 1, 0, 0x1A4, 0x1A5, 0x1A4};
static const AVMAP_ENTRY kColorBarsHD = {
    0, "ColorBarsHD", 0, AVMAP_SOURCE_RESOURCE, AVMAP_STREAM_SERVER "/media/ColorBars_MPEG4_1010_1012.ts", {0},
    2, 4, 1, 0x1010, 0x1012, 0x1010};
static const AVMAP_ENTRY kPinkHD = {
    0, "PinkHD", 0, AVMAP_SOURCE_RESOURCE, AVMAP_STREAM_SERVER "/media/PinkHD_1030_1032.ts", {0},
    2, 4, 1, 0x1030, 0x1032, 0x1030};

static const AVMAP kService = {"Service", 0, 3, {&kBlueSD, &kColorBarsHD, &kPinkHD}};

/* Written by AVMAP_Init at start and on first use of a slot, then read. */
static const AVMAP* gSlots[AVMAP_SLOTS];

u32 AVMAP_Init(void)
{
    memset(gSlots, 0, sizeof gSlots);
    return BIST_OK;
}

u32 AVMAP_Term(void)
{
    return BIST_OK;
}

/* Null means an index past the slots or a slot without a map: on a fresh table index 1 returns the
   service map, index 0 returns null. */
const AVMAP* AVMAP_GetMap(u32 index)
{
    if (index >= AVMAP_SLOTS)
        return NULL;
    if (!gSlots[index])
        gSlots[SERVICE_SLOT] = &kService;
    return gSlots[index];
}
