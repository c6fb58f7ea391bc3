/*
 * Drives the display blenders and their video surfaces: it claims hardware at set-up, sizes each
 * canvas and decides which surface is shown at which depth. HAL_BLENDER_Init probes the blenders,
 * fits them to an SD and an HD slot and attaches the primary video surface to its decoder, so that
 * decoder must already be configured or playing. The slot and surface records in DEV_Data are
 * shared, and the later operations work on them under its semaphore. Canvas sizes and video
 * windows can change only while the blender is not started. HAL_BLENDER_Start then turns the
 * records into a surface list per blender, and HAL_BLENDER_Stop empties the lists so that changes
 * are possible again.
 */
#include "server/hal/hal_blender.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"

#include "cdi/cdi_blender.h"
#include "cdi/cdi_surface.h"

#include <string.h>

#define SLOT_SD 0u
#define SLOT_HD 1u
/* Also the number of blender instances Init tries. Only the SD and HD slots are ever wanted, so
   the third stays empty. */
#define SLOTS 3u
#define SURFACES 4u
#define SURFACE_PRIMARY 0u
#define SURFACE_SECONDARY 1u
/* Marks an unused position in a surface list. It must fit a u8 and differ from every surface
   instance. */
#define NO_SURFACE 255u
#define ERR_NOT_VIDEO_SURFACE 0x103u
#define ERR_CANVAS_STATE 0x12u
/* One more than the 720 pixels of an SD line, so a blender limited to 720 never lands in the HD
   slot. */
#define HD_MIN_WIDTH 721u
#define WINDOW_FULL 32767u

MODULE_RECORD MODULE_HAL_BLENDER = {0, "HAL_BLENDER"};

/* One claimed blender. The canvas size is the last one the driver accepted, and the rest of the
   record means something only while present is set. */
typedef struct BLENDER_SLOT {
    u8 instance;
    u8 wanted;
    u8 present;
    u16 canvasWidth;
    u16 canvasHeight;
    BlenderCaps_cdi caps;
    BlenderCaps3D_cdi caps3D;
} BLENDER_SLOT;

/* What is known of one surface. Start shows it on a blender when it is enabled, visible and marked
   in onSlot for that slot. */
typedef struct SURFACE_RECORD {
    u8 instance;
    const char* name;
    u32 capsFormats;
    u8 enabled;
    u8 visible;
    /* Indexed by slot number, SD first and then HD. */
    u8 onSlot[SLOTS];
    /* Index into the blender's surface list. When two shown surfaces share a position on one slot,
       the later record takes it. */
    u8 zPosition;
    /* Row of kWindows last applied, or to be applied when the surface is configured. */
    u32 window;
} SURFACE_RECORD;

static struct {
    OSAL_SEM* semProtection;
    BLENDER_SLOT slots[SLOTS];
    SURFACE_RECORD surfaces[SURFACES];
} DEV_Data;

/* Defaults copied into DEV_Data by each Init, so changes made in one session do not reach the
   next. The two graphics surfaces are never opened here; only their instance numbers go into the
   surface lists, 3 on SD and 2 on HD. */
static const SURFACE_RECORD kSurfaces[SURFACES] = {
    {0, "videoPrimary", 0, 1, 1, {1, 1, 0}, 0, 1},
    {1, "videoSecondary", 0, 0, 1, {1, 1, 0}, 0, 0},
    {3, "gfxSD", 0, 1, 1, {1, 0, 0}, 1, 0},
    {2, "gfxHD", 0, 1, 1, {0, 1, 0}, 1, 0},
};

/* Destinations in 1/32768 of the canvas; config 0 is the whole canvas but
 * not shown. */
static const u32 kWindows[8][4] = {
    {0, 0, WINDOW_FULL, WINDOW_FULL},   {0, 0, WINDOW_FULL, WINDOW_FULL}, {0, 0, 16383, WINDOW_FULL},
    {16383, 0, 16383, WINDOW_FULL},     {4095, 4095, 6553, 6553},         {20479, 4095, 6553, 6553},
    {4095, 20479, 6553, 6553},          {20479, 20479, 6553, 6553},
};

static int initialised(void)
{
    /* The acquire load pairs with the release store at the end of Init, so a thread that sees the
       flag set also sees DEV_Data filled in. */
    return __atomic_load_n(&MODULE_HAL_BLENDER.initialised, __ATOMIC_ACQUIRE) != 0;
}

static u32 lock(void)
{
    return OSAL_SEM_Wait(DEV_Data.semProtection) == BIST_OK ? BIST_OK : BIST_ERR_OS;
}

static void unlock(void)
{
    OSAL_SEM_Signal(DEV_Data.semProtection);
}

/* Outside set-up the caller holds the semaphore. */
static u32 setCanvas(BLENDER_SLOT* slot, u32 width, u32 height)
{
    if (width > slot->caps.maxWidth || height > slot->caps.maxHeight)
        return BIST_ERR_PARAMETER;
    /* A started blender is in the configured state and is refused here, so Stop has to come before
       a change of canvas. */
    if (CDI_CheckState(CDI_DEVICE_BLENDER, slot->instance, CDI_STATE_OPEN | CDI_STATE_DIMENSIONED) != BIST_OK)
        return ERR_CANVAS_STATE;
    BlenderCanvas_cdi canvas = {width, height};
    const u32 status =
        CDI_IOCTL(CDI_DEVICE_BLENDER, slot->instance, BLENDER_SET_CANVAS_DIMENSIONS, &canvas, CDI_STATE_DIMENSIONED);
    if (status != BIST_OK)
        return status;
    /* Stored only after the driver took the size, so HAL_BLENDER_GetHDCanvas never reports a
       refused one. */
    slot->canvasWidth = (u16)width;
    slot->canvasHeight = (u16)height;
    return BIST_OK;
}

/* Asks blender instance into slot; any failure closes it again. */
static u32 probeBlender(u8 instance, BLENDER_SLOT* slot)
{
    memset(slot, 0, sizeof *slot);
    slot->instance = instance;
    if (CDI_CheckState(CDI_DEVICE_BLENDER, instance, CDI_STATE_CLOSED) != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    u32 status = CDI_Open(CDI_DEVICE_BLENDER, instance);
    if (status != BIST_OK)
        return status;
    status = CDI_IOCTL(CDI_DEVICE_BLENDER, instance, BLENDER_GET_CAPS, &slot->caps, CDI_STATE_UNCHANGED);
    if (status == BIST_OK) {
        /* The result is ignored on purpose: a blender that does not report 3D capabilities is
           still usable. */
        CDI_IOCTL(CDI_DEVICE_BLENDER, instance, BLENDER_GET_CAPS_3D, &slot->caps3D, CDI_STATE_UNCHANGED);
        /* Only whether the blender answers matters; the positions are not
         * used. */
        const u32 count = slot->caps.placeableSurfaces ? slot->caps.placeableSurfaces : 1;
        /* Bounds the scratch buffer, which takes 8 bytes per position: 2048 bytes at the limit of
           256. */
        if (count > 256)
            status = BIST_ERR_DRIVER;
        void* scratch = status == BIST_OK ? OSAL_MEM_AllocInit(count * 8u, 0) : NULL;
        if (status == BIST_OK && !scratch)
            status = BIST_ERR_NO_MEMORY;
        if (status == BIST_OK)
            status = CDI_IOCTL(CDI_DEVICE_BLENDER, instance, BLENDER_GET_SURFACE_ZLIST_POSITIONS, scratch,
                               CDI_STATE_UNCHANGED);
        OSAL_MEM_Free(&scratch);
    }
    /* Gives the blender a first size and moves it to the dimensioned state that Start requires.
       One that cannot hold 720 by 480 is rejected here. */
    if (status == BIST_OK)
        status = setCanvas(slot, 720, 480);
    if (status == BIST_OK && slot->caps.backgroundSettable) {
        /* Format 0x2 is preferred to 0x20, so a mask of 0x22 yields 0x2. A blender that lets the
           background be set but offers neither format is turned down. */
        BlenderBackground_cdi background = {0, 0};
        if (slot->caps.backgroundFormats & 0x2u)
            background.format = 0x2u;
        else if (slot->caps.backgroundFormats & 0x20u)
            background.format = 0x20u;
        else
            status = BIST_ERR_NOT_SUPPORTED;
        if (status == BIST_OK)
            status = CDI_IOCTL(CDI_DEVICE_BLENDER, instance, BLENDER_SET_BACKGROUND_COLOUR, &background,
                               CDI_STATE_UNCHANGED);
    }
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_BLENDER: blender %u not used (%u)\n", instance, status);
        CDI_Close(CDI_DEVICE_BLENDER, instance);
    }
    return status;
}

/* Places the whole source picture in the destination that row config of kWindows describes. The
   caller must keep config within 0 to 7. For example, row 3 starts halfway across and is half the
   canvas wide, giving the right half at full height. */
static u32 applyWindow(SURFACE_RECORD* surface, u32 config)
{
    const u32* w = kWindows[config];
    SurfaceWindows_cdi windows = {{1, 0, 0, WINDOW_FULL, WINDOW_FULL}, {1, w[0], w[1], w[2], w[3]}};
    /* Has no effect on a running blender by itself; Start reads it when it next builds the surface
       lists. */
    surface->visible = config != 0;
    const u32 status = CDI_CheckState(CDI_DEVICE_SURFACE, surface->instance, CDI_STATE_CONFIGURED | CDI_STATE_MAPPED);
    if (status != BIST_OK)
        return status;
    return CDI_IOCTL(CDI_DEVICE_SURFACE, surface->instance, SURFACE_SET_WINDOWS, &windows, CDI_STATE_UNCHANGED);
}

/* Takes a surface from closed through open and attached to configured, each step running only if
   the one before succeeded. On failure after opening, the surface is closed again. */
static u32 configureVideoSurface(SURFACE_RECORD* surface)
{
    const u8 instance = surface->instance;
    if (CDI_CheckState(CDI_DEVICE_SURFACE, instance, CDI_STATE_CLOSED) != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    u32 status = CDI_Open(CDI_DEVICE_SURFACE, instance);
    if (status != BIST_OK)
        return status;
    SurfaceCaps_cdi caps;
    memset(&caps, 0, sizeof caps);
    status = CDI_IOCTL(CDI_DEVICE_SURFACE, instance, SURFACE_GET_CAPS, &caps, CDI_STATE_UNCHANGED);
    if (status == BIST_OK) {
        surface->capsFormats = caps.formats;
        if (!(caps.flags & 0x1u))
            status = ERR_NOT_VIDEO_SURFACE;
    }
    /* Surface 0 is fed by decoder 0, the other video surface by decoder 1. */
    const u32 decoder = instance == SURFACE_PRIMARY ? 0u : 1u;
    if (status == BIST_OK)
        status = CDI_CheckState(CDI_DEVICE_VIDEO_DECODER, decoder, CDI_STATE_DECODER_CONFIGURED | CDI_STATE_PLAYING);
    const char* decoderPath = NULL;
    if (status == BIST_OK)
        status = CDI_GetNodePath(CDI_DEVICE_VIDEO_DECODER, decoder, &decoderPath);
    if (status == BIST_OK) {
        /* The length counts the terminating zero of the path. */
        CDIAttachSource_cdi source = {decoderPath, (u32)strlen(decoderPath) + 1};
        status = CDI_IOCTL(CDI_DEVICE_SURFACE, instance, SURFACE_ATTACH_DECODER, &source, CDI_STATE_ATTACHED);
    }
    if (status == BIST_OK) {
        static const u32 kPreferred[] = {0x80, 0x400, 0x100, 0x1000, 0x800, 0x10};
        SurfaceConfiguration_cdi config = {0, 0, 720, 480};
        /* Picks the first format in order of preference that the surface supports, and the test on
           config.format ends the search. With capsFormats 0x500, 0x80 is not offered, so 0x400 is
           chosen ahead of 0x100. */
        for (size_t i = 0; i < sizeof kPreferred / sizeof kPreferred[0] && !config.format; ++i)
            if (surface->capsFormats & kPreferred[i])
                config.format = kPreferred[i];
        status = CDI_IOCTL(CDI_DEVICE_SURFACE, instance, SURFACE_CONFIGURE, &config, CDI_STATE_CONFIGURED);
    }
    if (status == BIST_OK) {
        /* The argument is the value 0 itself carried in the pointer, not an address. Its result is
           not checked, so a refusal does not stop the set-up. */
        CDI_Ioctl(CDI_DEVICE_SURFACE, instance, SURFACE_VIDEO_BLANKING_CONTROL, "SURFACE_VIDEO_BLANKING_CONTROL",
                  (void*)(uintptr_t)0, CDI_STATE_UNCHANGED, 1);
        status = applyWindow(surface, surface->window);
    }
    if (status != BIST_OK)
        CDI_Close(CDI_DEVICE_SURFACE, instance);
    return status;
}

/* Calling it again once set up does nothing and succeeds. A missing SD or HD blender is not an
   error here, but a missing primary video surface is. */
u32 HAL_BLENDER_Init(void)
{
    if (initialised())
        return BIST_OK;
    memset(&DEV_Data, 0, sizeof DEV_Data);
    memcpy(DEV_Data.surfaces, kSurfaces, sizeof kSurfaces);
    DEV_Data.slots[SLOT_SD].wanted = 1;
    DEV_Data.slots[SLOT_HD].wanted = 1;
    if (OSAL_SEM_Create(&DEV_Data.semProtection, 1) != BIST_OK)
        return BIST_ERR_OS;

    /* Walks the blenders in instance order until both wanted slots are filled. If blender 0
       reaches 1920 pixels and blender 1 only 720, they become HD and SD, and blender 2 is never
       opened. */
    for (u8 instance = 0; instance < SLOTS; ++instance) {
        int missing = 0;
        for (u32 s = 0; s < SLOTS; ++s)
            missing |= DEV_Data.slots[s].wanted && !DEV_Data.slots[s].present;
        if (!missing)
            break;
        BLENDER_SLOT found;
        if (probeBlender(instance, &found) != BIST_OK)
            continue;
        BLENDER_SLOT* hd = &DEV_Data.slots[SLOT_HD];
        BLENDER_SLOT* sd = &DEV_Data.slots[SLOT_SD];
        BLENDER_SLOT* taken = NULL;
        /* HD has first claim on a wide blender. Once it is filled, a second wide one may serve as
           SD, whereas a narrow one can only be SD. */
        if (hd->wanted && !hd->present && found.caps.maxWidth >= HD_MIN_WIDTH)
            taken = hd;
        else if (sd->wanted && !sd->present)
            taken = sd;
        if (!taken) {
            CDI_Close(CDI_DEVICE_BLENDER, instance);
            continue;
        }
        /* The probe cleared the whole record, so the slot's own flag is carried over before the
           record is replaced. */
        found.wanted = taken->wanted;
        found.present = 1;
        *taken = found;
    }

    u32 status = configureVideoSurface(&DEV_Data.surfaces[SURFACE_PRIMARY]);
    if (status == BIST_OK && DEV_Data.surfaces[SURFACE_SECONDARY].enabled)
        status = configureVideoSurface(&DEV_Data.surfaces[SURFACE_SECONDARY]);
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_BLENDER: no video surface (%u)\n", status);
        for (u32 s = 0; s < SLOTS; ++s)
            if (DEV_Data.slots[s].present)
                CDI_Close(CDI_DEVICE_BLENDER, DEV_Data.slots[s].instance);
        OSAL_SEM_Destroy(&DEV_Data.semProtection);
        return status;
    }
    /* Set last, so that other threads are not let in before the records and the semaphore are
       ready. */
    __atomic_store_n(&MODULE_HAL_BLENDER.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Does not take the semaphore it destroys, so no other operation may be running. Surfaces are
   closed before the blenders that show them. */
u32 HAL_BLENDER_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (DEV_Data.surfaces[SURFACE_SECONDARY].enabled)
        CDI_Close(CDI_DEVICE_SURFACE, DEV_Data.surfaces[SURFACE_SECONDARY].instance);
    if (CDI_CheckState(CDI_DEVICE_SURFACE, SURFACE_PRIMARY, CDI_STATE_ANY_OPEN) == BIST_OK)
        CDI_Close(CDI_DEVICE_SURFACE, SURFACE_PRIMARY);
    for (u32 s = 0; s < SLOTS; ++s)
        if (DEV_Data.slots[s].present) {
            CDI_Close(CDI_DEVICE_BLENDER, DEV_Data.slots[s].instance);
            DEV_Data.slots[s].present = 0;
        }
    OSAL_SEM_Destroy(&DEV_Data.semProtection);
    __atomic_store_n(&MODULE_HAL_BLENDER.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Builds and sets one surface list per present blender, stopping at the first failure. A blender
   already started is no longer merely dimensioned, so a second call fails until Stop has run. */
u32 HAL_BLENDER_Start(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (lock() != BIST_OK)
        return BIST_ERR_OS;
    u32 status = BIST_OK;
    for (u32 s = 0; s < SLOTS && status == BIST_OK; ++s) {
        BLENDER_SLOT* slot = &DEV_Data.slots[s];
        if (!slot->present)
            continue;
        status = CDI_CheckState(CDI_DEVICE_BLENDER, slot->instance, CDI_STATE_DIMENSIONED);
        if (status != BIST_OK)
            break;
        u8 zlist[256];
        memset(zlist, NO_SURFACE, sizeof zlist);
        const u32 positions = slot->caps.maxZListEntries;
        for (u32 i = 0; i < SURFACES; ++i) {
            const SURFACE_RECORD* surface = &DEV_Data.surfaces[i];
            /* The list index is the depth and the entry is the surface instance. With the defaults
               the SD list begins 0, 3 and the HD list 0, 2, the rest being 255. A blender with a
               single position gets only the video. */
            if (surface->enabled && surface->visible && surface->onSlot[s] && surface->zPosition < positions)
                zlist[surface->zPosition] = surface->instance;
        }
        status = CDI_IOCTL(CDI_DEVICE_BLENDER, slot->instance, BLENDER_SET_ZLIST, positions ? zlist : NULL,
                           CDI_STATE_CONFIGURED);
    }
    unlock();
    return status;
}

/* Gives each blender an empty list, which returns it to the dimensioned state. Blenders already
   stopped are accepted, and driver failures are not reported. */
u32 HAL_BLENDER_Stop(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (lock() != BIST_OK)
        return BIST_ERR_OS;
    u8 zlist[256];
    memset(zlist, NO_SURFACE, sizeof zlist);
    for (u32 s = 0; s < SLOTS; ++s) {
        BLENDER_SLOT* slot = &DEV_Data.slots[s];
        if (slot->present && CDI_CheckState(CDI_DEVICE_BLENDER, slot->instance,
                                            CDI_STATE_DIMENSIONED | CDI_STATE_CONFIGURED) == BIST_OK)
            CDI_IOCTL(CDI_DEVICE_BLENDER, slot->instance, BLENDER_SET_ZLIST,
                      slot->caps.maxZListEntries ? zlist : NULL, CDI_STATE_DIMENSIONED);
    }
    unlock();
    return BIST_OK;
}

/* Needs a present HD blender that is not started, even though the surface may also be on SD.
   Config 0 hides the surface from the next Start on. */
u32 HAL_BLENDER_SetVideoWindowConfig(u32 surface, u32 config)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* Only the two video surfaces have windows, and the secondary one counts only if it is
       enabled. */
    if (surface > SURFACE_SECONDARY || (surface == SURFACE_SECONDARY && !DEV_Data.surfaces[surface].enabled))
        return BIST_ERR_HW_RESTRICTION;
    if (config > 7)
        return BIST_ERR_PARAMETER;
    if (lock() != BIST_OK)
        return BIST_ERR_OS;
    const BLENDER_SLOT* hd = &DEV_Data.slots[SLOT_HD];
    u32 status = hd->present ? CDI_CheckState(CDI_DEVICE_BLENDER, hd->instance, CDI_STATE_DIMENSIONED)
                             : BIST_ERR_NOT_STARTED;
    if (status == BIST_OK)
        status = applyWindow(&DEV_Data.surfaces[surface], config);
    /* Remembered only once the driver has accepted the window. */
    if (status == BIST_OK)
        DEV_Data.surfaces[surface].window = config;
    unlock();
    return status;
}

u32 HAL_BLENDER_SetSDStandard(u32 standard)
{
    if (standard > HAL_BLENDER_SD_PAL_N)
        return BIST_ERR_PARAMETER;
    if (lock() != BIST_OK)
        return BIST_ERR_OS;
    BLENDER_SLOT* sd = &DEV_Data.slots[SLOT_SD];
    u32 status = sd->present ? CDI_CheckState(CDI_DEVICE_BLENDER, sd->instance, CDI_STATE_DIMENSIONED)
                             : BIST_ERR_NOT_STARTED;
    /* PAL-N has 576 lines; the other accepted standards get 480. */
    if (status == BIST_OK)
        status = setCanvas(sd, 720, standard == HAL_BLENDER_SD_PAL_N ? 576 : 480);
    unlock();
    return status;
}

/* Sizes the canvas of the present blenders that can go beyond 720 pixels, wherever they are
   slotted. */
u32 HAL_BLENDER_SetHDResolution(u32 format)
{
    static const struct {
        u8 lastFormat;
        u16 width;
        u16 height;
    } kCanvases[] = {{3, 720, 480}, {7, 720, 576}, {12, 1280, 720}, {19, 1920, 1080}, {24, 3840, 2160}};
    if (format > 24)
        return BIST_ERR_PARAMETER;
    u32 width = 0, height = 0;
    /* Each row covers the formats up to its lastFormat, and the first match wins: format 10 is
       above 7 but not above 12, giving 1280 by 720. The check on format above guarantees a match. */
    for (size_t i = 0; i < sizeof kCanvases / sizeof kCanvases[0] && !width; ++i)
        if (format <= kCanvases[i].lastFormat) {
            width = kCanvases[i].width;
            height = kCanvases[i].height;
        }
    if (lock() != BIST_OK)
        return BIST_ERR_OS;
    u32 status = BIST_OK;
    for (u32 s = 0; s < SLOTS; ++s) {
        BLENDER_SLOT* slot = &DEV_Data.slots[s];
        /* A blender limited to 720 pixels is left to HAL_BLENDER_SetSDStandard. */
        if (!slot->present || slot->caps.maxWidth == 720)
            continue;
        /* A size beyond the blender is reduced rather than refused: format 24 on one limited to
           1920 by 1080 gives that size. */
        if (width > slot->caps.maxWidth)
            width = slot->caps.maxWidth;
        if (height > slot->caps.maxHeight)
            height = slot->caps.maxHeight;
        status = setCanvas(slot, width, height);
    }
    unlock();
    return status;
}

/* Reports 720 by 480 after set-up until another size is accepted, and 0 by 0 when no blender took
   the HD slot. */
u32 HAL_BLENDER_GetHDCanvas(u16* width, u16* height)
{
    if (!width || !height)
        return BIST_ERR_PARAMETER;
    if (lock() != BIST_OK)
        return BIST_ERR_OS;
    *width = DEV_Data.slots[SLOT_HD].canvasWidth;
    *height = DEV_Data.slots[SLOT_HD].canvasHeight;
    unlock();
    return BIST_OK;
}
