/*
 * Scales one drawing buffer onto an SD and an HD output surface with the blitter. GFX_CDI_Init
 * asks the blitter for its capabilities first, then opens, configures and maps the three surfaces
 * through configureSurface and hands the mapped buffer to the caller, who draws straight into it.
 * GFX_CDI_Update copies that buffer to both outputs, one blit each. GFX_CDI_Data keeps the mapping
 * and size of the surfaces between calls, and the initialised flag gates the calls that follow
 * GFX_CDI_Init. GFX_CDI_SetHDSize rebuilds the HD surface alone, so the buffer address stays
 * valid.
 */
#include "server/hal/gfx_cdi.h"

#include "library/bist_status.h"
#include "library/debug.h"

#include "cdi/cdi_blitter.h"
#include "cdi/cdi_surface.h"

#include <string.h>

#define SURFACE_BUFFER 1u
#define SURFACE_HD 2u
#define SURFACE_SD 3u
#define ERR_NOT_GRAPHICS_SURFACE 0x103u

MODULE_RECORD MODULE_GFX_CDI = {0, "GFX_CDI"};

/* A zeroed record stands for a surface that is not mapped: address, width and height are filled in
   only once the mapping has succeeded. */
typedef struct GFX_SURFACE {
    u32* address;
    u16 width;
    u16 height;
    u32 format;
} GFX_SURFACE;

static struct {
    GFX_SURFACE surfaces[4];   /* by surface instance; 0 unused */
} GFX_CDI_Data;

static int initialised(void)
{
    return __atomic_load_n(&MODULE_GFX_CDI.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* Undoes configureSurface, also after a set-up that stopped halfway. The mapping goes before the
   handle, and the record is zeroed so that no stale address or size stays behind. */
static void releaseSurface(u32 instance)
{
    CDI_Munmap(CDI_DEVICE_SURFACE, instance);
    CDI_Close(CDI_DEVICE_SURFACE, instance);
    memset(&GFX_CDI_Data.surfaces[instance], 0, sizeof GFX_CDI_Data.surfaces[instance]);
}

/* Opens, checks, configures and maps one surface. Later steps run only while status is still
   BIST_OK, and a failure after the open ends in releaseSurface, so the caller gets either a
   complete surface or an empty record. */
static u32 configureSurface(u32 instance, u16 width, u16 height)
{
    GFX_SURFACE* surface = &GFX_CDI_Data.surfaces[instance];
    u32 status = CDI_Open(CDI_DEVICE_SURFACE, instance);
    if (status != BIST_OK)
        return status;
    SurfaceCaps_cdi caps;
    memset(&caps, 0, sizeof caps);
    status = CDI_IOCTL(CDI_DEVICE_SURFACE, instance, SURFACE_GET_CAPS, &caps, CDI_STATE_UNCHANGED);
    if (status == BIST_OK && !(caps.flags & 0x80u))
        status = ERR_NOT_GRAPHICS_SURFACE;
    if (status == BIST_OK) {
        /* Format bit 0x2 is preferred, then 0x4000: a surface reporting 0x4002 is configured with
           0x2. */
        const u32 format = (caps.formats & 0x2u) ? 0x2u : (caps.formats & 0x4000u) ? 0x4000u : caps.formats;
        SurfaceConfiguration_cdi config = {format, 0, width, height};
        status = CDI_IOCTL(CDI_DEVICE_SURFACE, instance, SURFACE_CONFIGURE, &config, CDI_STATE_CONFIGURED);
        surface->format = format;
    }
    /* Windows are set only on a surface that reports both flag bits, 0x4 and 0x8; one with just
       one of them is mapped without this request. */
    if (status == BIST_OK && (caps.flags & 0x4u) && (caps.flags & 0x8u)) {
        SurfaceWindows_cdi windows = {{2, 0, 0, width, height}, {2, 0, 0, width, height}};
        status = CDI_IOCTL(CDI_DEVICE_SURFACE, instance, SURFACE_SET_WINDOWS, &windows, CDI_STATE_UNCHANGED);
    }
    if (status == BIST_OK) {
        /* Four bytes per pixel: 720 x 480 maps 1382400 bytes. The cast keeps the product unsigned;
           two u16 operands would be promoted to int, which 50000 x 50000 overflows. */
        status = CDI_Mmap(CDI_DEVICE_SURFACE, instance, (u32)width * height * 4u, 0);
        void* address = NULL;
        if (status == BIST_OK)
            status = CDI_GetMapAddress(CDI_DEVICE_SURFACE, instance, &address);
        if (status == BIST_OK) {
            surface->address = address;
            surface->width = width;
            surface->height = height;
        } else {
            CDI_Munmap(CDI_DEVICE_SURFACE, instance);
        }
    }
    if (status != BIST_OK) {
        DEBUG_PRINT("GFX_CDI: surface %u not configured (%u)\n", instance, status);
        releaseSurface(instance);
    }
    return status;
}

/* Opens the blitter and insists on version 2 of its extended capabilities. On BIST_OK the node
   stays open for blit; on failure it is closed again here. */
static u32 askBlitter(void)
{
    u32 status = CDI_Open(CDI_DEVICE_BLITTER, 0);
    if (status != BIST_OK)
        return status;
    u32 versions = 0;
    status = CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_GET_CAPS_EX_VERSIONS, &versions, CDI_STATE_UNCHANGED);
    if (status == BIST_OK && !(versions & BLITTER_CAPS_EX_VERSION_2))
        status = BIST_ERR_DRV_NOT_SUPPORTED;
    BlitterCapsEx2_cdi caps;
    memset(&caps, 0, sizeof caps);
    if (status == BIST_OK) {
        BlitterCapsExRequest_cdi request = {2, &caps, sizeof caps};
        status = CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_GET_CAPS_EX, &request, CDI_STATE_UNCHANGED);
    }
    if (status != BIST_OK) {
        CDI_Close(CDI_DEVICE_BLITTER, 0);
        return status;
    }
    /* Asked as the driver expects at set-up; nothing here depends on the
     * answers. */
    BlitterFormatConstraints_cdi constraints = {0x2u, {0, 0, 0, 0}};
    CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_GET_FORMAT_CONSTRAINTS, &constraints, CDI_STATE_UNCHANGED);
    /* Walks the operation bits 0x1, 0x2 and 0x4 and asks only about those reported: operations of
       0x5 lead to two requests. */
    for (u32 operation = 0x1u; operation <= 0x4u; operation <<= 1) {
        if (!(caps.operations & operation))
            continue;
        BlitterOperationCapsResult_cdi result;
        BlitterOperationCaps_cdi request = {operation, &result};
        CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_GET_OPERATION_CAPS, &request, CDI_STATE_UNCHANGED);
    }
    return BIST_OK;
}

/* A call while already initialised returns BIST_OK without writing the address or the size, so the
   caller has to keep the values of the first call. */
u32 GFX_CDI_Init(u32** bufferAddress, u32* bufferSize, u16 width, u16 height, u16 hdWidth, u16 hdHeight)
{
    if (!bufferAddress || !bufferSize)
        return BIST_ERR_PARAMETER;
    if (initialised())
        return BIST_OK;
    memset(&GFX_CDI_Data, 0, sizeof GFX_CDI_Data);
    u32 status = askBlitter();
    if (status != BIST_OK)
        return status;
    status = configureSurface(SURFACE_SD, 720, 480);
    if (status == BIST_OK)
        status = configureSurface(SURFACE_HD, hdWidth, hdHeight);
    if (status == BIST_OK)
        status = configureSurface(SURFACE_BUFFER, width, height);
    /* configureSurface cleans up after its own failure, so the buffer, configured last, needs no
       release here; the outputs and the blitter opened before it do. */
    if (status != BIST_OK) {
        releaseSurface(SURFACE_HD);
        releaseSurface(SURFACE_SD);
        CDI_Close(CDI_DEVICE_BLITTER, 0);
        return status;
    }
    *bufferAddress = GFX_CDI_Data.surfaces[SURFACE_BUFFER].address;
    *bufferSize = (u32)width * height * 4u;
    /* Stored last and with release order, so a thread that reads 1 through initialised() also sees
       the filled-in surface records. */
    __atomic_store_n(&MODULE_GFX_CDI.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Unmaps the drawing buffer, so the address given out by GFX_CDI_Init must not be used after this. */
u32 GFX_CDI_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    releaseSurface(SURFACE_BUFFER);
    releaseSurface(SURFACE_HD);
    releaseSurface(SURFACE_SD);
    CDI_Close(CDI_DEVICE_BLITTER, 0);
    __atomic_store_n(&MODULE_GFX_CDI.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Stretches the whole buffer over the whole destination in one resize operation; a 1280 x 720
   buffer fills 720 x 480 without regard to the aspect ratio. */
static u32 blit(u32 destination)
{
    const GFX_SURFACE* from = &GFX_CDI_Data.surfaces[SURFACE_BUFFER];
    const GFX_SURFACE* to = &GFX_CDI_Data.surfaces[destination];
    BlitterParams_cdi params;
    memset(&params, 0, sizeof params);
    params.resize.src.kind = BLITTER_BUFFER_SURFACE;
    params.resize.src.u.surface.id = SURFACE_BUFFER;
    params.resize.srcRect = (BlitterRectangle_cdi){0, 0, from->width, from->height};
    params.resize.dst.kind = BLITTER_BUFFER_SURFACE;
    params.resize.dst.u.surface.id = (u8)destination;
    params.resize.dstRect = (BlitterRectangle_cdi){0, 0, to->width, to->height};
    params.resize.globalBlending = 255;
    BlitterOperation_cdi operation = {BLITTER_OP_RESIZE_AREA, &params};
    BlitterOperationList_cdi list = {&operation, 1};
    return CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_EXECUTE_OPERATION_LIST, &list, CDI_STATE_UNCHANGED);
}

u32 GFX_CDI_Update(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* SD goes first; if it fails, HD is not tried and the SD status is returned. */
    const u32 status = blit(SURFACE_SD);
    return status != BIST_OK ? status : blit(SURFACE_HD);
}

u32 GFX_CDI_SetHDSize(u16 width, u16 height)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* The height alone decides: with an unchanged height the surface is kept as it is. */
    if (GFX_CDI_Data.surfaces[SURFACE_HD].height == height)
        return BIST_OK;
    /* configureSurface opens the node itself, so the old handle and mapping have to go first. */
    releaseSurface(SURFACE_HD);
    return configureSurface(SURFACE_HD, width, height);
}
