/*
 * Opens video decoder 0, attaches the first clock sync its driver names, and plays and measures a
 * stream for the tests. Init reads the capabilities, attaches the clock sync and applies a first
 * configuration; Start configures again for the wanted stream and sets the decoder playing.
 * Counting pictures and reading the picture's size need a Start that succeeded, Stop goes back to
 * the configured state, and Term closes the devices. All of them share one static table without a
 * lock, so calls must not overlap.
 */
#include "server/hal/hal_viddec.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_time.h"

#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_videodecoder.h"

#include <string.h>

#define DECODERS 2u
#define ERR_UNSUPPORTED 0x103u
#define ERR_VIDEO_CONFIGURATION 35840u
#define ERR_VIDEO_START 35841u
#define ERR_NO_VIDEO_FRAMES 35842u
#define ERR_VIDEO_RESOLUTION 35843u
#define EVENT_PICTURE 4u
#define NO_SPEED 0u
#define NORMAL_SPEED 1000u
#define CLOCK_SYNC_IDS_MAX 8u

MODULE_RECORD MODULE_HAL_VIDDEC = {0, "HAL_VIDDEC"};

/* Zeroed means closed and unused; closeEntry puts an entry back to that. */
typedef struct VIDDEC_ENTRY {
    /* Set once the device is open, so it also tells closeEntry that there is something to close. */
    u8 ready;
    u8 instance;
    u8 started;
    VideoDecoderCaps_cdi caps;
    u8 clockSync;
    u8 hasClockSync;
} VIDDEC_ENTRY;

/* Two slots, but only slot 0 is ever filled; the checks for decoder 0 come before the indexing. */
static VIDDEC_ENTRY VideoDecoder[DECODERS];

static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_VIDDEC.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* Swaps only the driver's unknown error for the caller's more telling code; success and other
   errors pass through unchanged. */
static u32 driverResult(u32 status, u32 replacement)
{
    return status == BIST_ERR_DRV_UNKNOWN ? replacement : status;
}

/* Turns kind and format into driver bits. Format 0 or 1 gives 2, format 2 gives 4, format 3 gives
   0x4000. The kind counts only for formats 0 and 1: kind 0, format 1 becomes encoded 2, stream
   0x10, while kind 0, format 3 becomes 0x4000 and 2. */
static u32 viddecConfigure(u32 decoder, u32 kind, u32 format, u32 speed)
{
    if (decoder != 0)
        return BIST_ERR_HW_RESTRICTION;
    if (format > 3 || kind > 5)
        return BIST_ERR_PARAMETER;
    const VIDDEC_ENTRY* e = &VideoDecoder[decoder];
    VideoDecoderConfiguration_cdi config;
    memset(&config, 0, sizeof config);
    config.memoryInput = (u8)decoder;
    config.encodedFormat = format <= 1 ? 2u : format == 2 ? 4u : 0x4000u;
    if (format >= 2)
        config.streamFormat = 2;
    else
        config.streamFormat = kind == 3 ? 1u : (kind == 0 || kind == 4) ? 0x10u : 2u;
    config.reserved = 0xFF;
    /* Both values are single bits looked up in the capability masks, so an unsupported stream is
       refused before the driver is asked to change anything. */
    if (!(e->caps.encodedFormats & config.encodedFormat) || !(e->caps.streamFormats & config.streamFormat))
        return ERR_UNSUPPORTED;
    u32 status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_CONFIGURE, &config,
                           CDI_STATE_DECODER_CONFIGURED);
    /* Set-up passes NO_SPEED and skips this; Start passes 1000. The number itself travels in the
       pointer argument. */
    if (status == BIST_OK && speed != NO_SPEED)
        status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_SET_DISPLAY_SPEED,
                           (void*)(uintptr_t)speed, CDI_STATE_UNCHANGED);
    return driverResult(status, ERR_VIDEO_CONFIGURATION);
}

/* Having no connections counts as success with hasClockSync still 0, and Start then plays without
   setting a clock source. Of several ids only the first is used. */
static u32 openClockSync(VIDDEC_ENTRY* e)
{
    const u32 count = e->caps.numClockSyncConnections;
    if (count == 0)
        return BIST_OK;
    /* The driver writes one id per connection it names: never more than
     * this holds. */
    if (count > CLOCK_SYNC_IDS_MAX) {
        DEBUG_PRINT("HAL_VIDDEC: %u clock-sync connections\n", count);
        return BIST_ERR_HW_RESTRICTION;
    }
    u32 ids[CLOCK_SYNC_IDS_MAX];
    memset(ids, 0, sizeof ids);
    u32 status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_GET_CLOCK_SYNC_IDS, ids,
                           CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    u32 state = CDI_STATE_CLOSED;
    /* Opened only when closed; a clock sync that is already open is attached as it is. */
    status = CDI_GetState(CDI_DEVICE_CLOCK_SYNC, ids[0], &state);
    if (status == BIST_OK && state == CDI_STATE_CLOSED)
        status = CDI_Open(CDI_DEVICE_CLOCK_SYNC, ids[0]);
    if (status != BIST_OK)
        return status;
    status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_ATTACH_CLOCK_SYNC,
                       (void*)(uintptr_t)ids[0], CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    e->clockSync = (u8)ids[0];
    e->hasClockSync = 1;
    return BIST_OK;
}

/* Safe to repeat: the final clearing resets ready, so a second call returns at once. The clock
   sync is closed before the decoder it is attached to. */
static void closeEntry(VIDDEC_ENTRY* e)
{
    if (!e->ready)
        return;
    if (e->hasClockSync)
        CDI_Close(CDI_DEVICE_CLOCK_SYNC, e->clockSync);
    CDI_Close(CDI_DEVICE_VIDEO_DECODER, e->instance);
    memset(e, 0, sizeof *e);
}

u32 videodecoderInit(void)
{
    if (initialised())
        return BIST_OK;
    memset(VideoDecoder, 0, sizeof VideoDecoder);
    VIDDEC_ENTRY* e = &VideoDecoder[0];
    u32 status = CDI_NodeExists(CDI_DEVICE_VIDEO_DECODER, 0);
    if (status == BIST_OK)
        status = CDI_Open(CDI_DEVICE_VIDEO_DECODER, 0);
    if (status != BIST_OK)
        return status;
    e->instance = 0;
    /* Must precede the steps below, because closeEntry ignores an entry that is not ready and
       would leave the device open after a failure. */
    e->ready = 1;
    status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, 0, VIDEO_DECODER_GET_CAPS, &e->caps, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        status = openClockSync(e);
    /* Kind 0, format 1 asks for encoded 2 and stream 0x10; a decoder lacking either fails the
       set-up. */
    if (status == BIST_OK)
        status = viddecConfigure(0, 0, 1, NO_SPEED);
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_VIDDEC: video decoder not set up (%u)\n", status);
        closeEntry(e);
        return status;
    }
    /* Published last, with release order, so that a caller who sees the flag through initialised()
       also sees the filled entry. */
    __atomic_store_n(&MODULE_HAL_VIDDEC.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u8 HAL_VIDDEC_HasSecondDecoder(void)
{
    return 0;
}

u32 HAL_VIDDEC_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    closeEntry(&VideoDecoder[1]);
    closeEntry(&VideoDecoder[0]);
    __atomic_store_n(&MODULE_HAL_VIDDEC.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Common gate for calls that need an open decoder. The number is checked before it is used as an
   index. */
static u32 usable(u32 decoder)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (decoder != 0)
        return BIST_ERR_HW_RESTRICTION;
    if (!VideoDecoder[decoder].ready)
        return BIST_ERR_DRV_NOT_SUPPORTED;
    return BIST_OK;
}

/* The order matters: configure, name the clock source, drop stale data, then play. A failure on
   the way leaves started as it was. */
u32 HAL_VIDDEC_Start(u32 decoder, u32 kind, u32 format, u8 clock)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (kind > 5 || format > 3)
        return BIST_ERR_PARAMETER;
    u32 status = usable(decoder);
    if (status != BIST_OK)
        return status;
    VIDDEC_ENTRY* e = &VideoDecoder[decoder];
    status = viddecConfigure(decoder, kind, format, NORMAL_SPEED);
    if (status != BIST_OK)
        return status;
    /* Asking for the clock on a decoder without a clock sync is no error; it plays without one. */
    if (clock && e->hasClockSync) {
        const char* path = NULL;
        status = CDI_GetNodePath(CDI_DEVICE_VIDEO_DECODER, e->instance, &path);
        if (status != BIST_OK)
            return status;
        /* The length includes the closing NUL: a path of 12 characters is passed as 13. */
        CDIAttachSource_cdi source = {path, (u32)strlen(path) + 1};
        status = CDI_IOCTL(CDI_DEVICE_CLOCK_SYNC, e->clockSync, CLOCK_SYNC_SET_SOURCE, &source, CDI_STATE_UNCHANGED);
        if (status != BIST_OK)
            return status;
    }
    /* The result is dropped on purpose of the flow: a failed flush does not keep the decoder from
       starting. */
    CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_FLUSH_RATE_BUFFER, NULL, CDI_STATE_UNCHANGED);
    status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_START, NULL, CDI_STATE_PLAYING);
    if (status != BIST_OK)
        return driverResult(status, ERR_VIDEO_START);
    e->started = 1;
    return BIST_OK;
}

/* Decoders other than 0 and a decoder that is not playing both give success, so clean-up code can
   call this without knowing whether Start worked. */
u32 HAL_VIDDEC_Stop(u32 decoder)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (decoder != 0)
        return BIST_OK;
    VIDDEC_ENTRY* e = &VideoDecoder[decoder];
    if (!e->started)
        return BIST_OK;
    const u32 status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_STOP, NULL,
                                 CDI_STATE_DECODER_CONFIGURED);
    e->started = 0;
    return status;
}

/* A count of 0 succeeds without polling; a timeout of 0 with a count above 0 fails at once with
   ERR_NO_VIDEO_FRAMES. */
u32 HAL_VIDDEC_WaitFrames(u32 decoder, u32 count, u32 timeoutMs)
{
    u32 status = usable(decoder);
    if (status != BIST_OK)
        return status;
    const VIDDEC_ENTRY* e = &VideoDecoder[decoder];
    if (!e->started)
        return BIST_ERR_NOT_STARTED;
    status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_SUBSCRIBE_EVENTS,
                       (void*)(uintptr_t)EVENT_PICTURE, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    const u32 startMs = OSAL_TIME_CurrentMs();
    u32 seen = 0;
    while (seen < count) {
        /* Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. */
        const u32 elapsed = OSAL_TIME_CurrentMs() - startMs;
        if (elapsed >= timeoutMs) {
            status = ERR_NO_VIDEO_FRAMES;
            break;
        }
        u32 events = POSIX_POLL_PRI;
        /* Each poll gets only the time left, so the limit covers the whole wait: after 300 of 1000
           ms it may block for 700. */
        status = CDI_Poll(CDI_DEVICE_VIDEO_DECODER, e->instance, timeoutMs - elapsed, &events);
        if (status == BIST_ERR_TIMEOUT || status == BIST_ERR_DRV_TIMEOUT) {
            status = ERR_NO_VIDEO_FRAMES;
            break;
        }
        if (status != BIST_OK)
            break;
        u32 value = 0;
        status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_GET_EVENTS, &value,
                           CDI_STATE_UNCHANGED);
        if (status == BIST_ERR_TIMEOUT) {
            status = ERR_NO_VIDEO_FRAMES;
            break;
        }
        if (status != BIST_OK)
            break;
        if (value == EVENT_PICTURE)
            ++seen;
    }
    /* Reached from every way out of the loop, so the subscription is withdrawn after errors too.
       Its own result is ignored to keep the wait's. */
    CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, e->instance, VIDEO_DECODER_SUBSCRIBE_EVENTS, (void*)(uintptr_t)0,
              CDI_STATE_UNCHANGED);
    return status;
}

/* The caller's structure is written only after all checks have passed; on an error it keeps its
   old contents. */
u32 HAL_VIDDEC_GetVideoParams(u32 decoder, HAL_VIDDEC_VideoParams* params)
{
    if (decoder != 0)
        return BIST_ERR_HW_RESTRICTION;
    if (!params)
        return BIST_ERR_PARAMETER;
    if (!initialised() || !VideoDecoder[decoder].started)
        return BIST_ERR_NOT_STARTED;
    VideoParams_cdi p;
    memset(&p, 0, sizeof p);
    const u32 status = CDI_IOCTL(CDI_DEVICE_VIDEO_DECODER, VideoDecoder[decoder].instance, VIDEO_DECODER_GET_PARAMS,
                                 &p, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    /* The signed comparison refuses 0 as well as values from 0x80000000 up. */
    if ((s32)p.width < 1 || (s32)p.height < 1)
        return ERR_VIDEO_RESOLUTION;
    /* 1280-wide pictures are always progressive, whatever the driver
     * reads from the stream. */
    const u8 scan = p.width == 1280 ? 1 : p.scanType;
    params->width = (u16)p.width;
    params->height = (u16)p.height;
    params->aspect = p.aspectRatio >= 1 && p.aspectRatio <= 4 ? p.aspectRatio : 0;
    /* The driver's numbering is the reverse of the caller's: its 1 becomes 2 and its 2 becomes 1. */
    params->scan = scan == 1 ? 2u : scan == 2 ? 1u : 0u;
    params->frameRate = p.frameRate >= 1 && p.frameRate <= 8 ? p.frameRate : 0;
    return BIST_OK;
}
