/*
 * Plays audio through up to three decoders, a mixer, an S/PDIF formatter and an analog output.
 * HAL_AUDIO_Init finds and opens the nodes; HAL_AUDIO_FindDecoder then picks a decoder and links
 * it to the mixer, and the play and tone calls configure and start it. The node states kept by the
 * CDI layer decide which request may come next, so steps are checked against them before they are
 * sent. For a file, one background task writes the data into the decoder. AUDIO_Data is shared:
 * semProtection serialises the play, stop, mute and volume work, while the feeder's stop and
 * running flags are atomics.
 */
#include "server/hal/hal_audio.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_audiomixer.h"
#include "cdi/cdi_avoutput.h"
#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_spdif.h"

#include <stdio.h>
#include <string.h>

#define DECODERS 3u
/* Zero is a real mixer number, so a decoder that is not linked carries 255 instead. */
#define NO_MIXER 255u
#define IDS_MAX 256u
#define CODEC_PCM 3u
#define TYPE_MEMORY 3u
#define PATH_SIZE 256u
#define OUTPUT_CONNECTIONS_MAX 8u
#define CONNECTION_NAME_SLOT 255u
/* Fewer bytes are asked for than a slot of CONNECTION_NAME_SLOT holds, which leaves room for the
   terminator that findAnalogOutput writes. */
#define CONNECTION_NAME_ASKED 80u
#define OUTLET_NAME_SIZE 79u
/* 114688 bytes: the size of the feeder's buffer and the most it moves in one turn. */
#define FEED_CHUNK 0x1C000u
#define FEED_POLL_MS 250u
#define STOP_POLL_MS 10u
/* With sleeps of STOP_POLL_MS this allows stopFeeder at most 1000 rounds. */
#define STOP_WAIT_MS 10000u
#define LOW_THRESHOLD 10240u
#define EVENT_WANTS_DATA 2u
#define DYNAMIC_RANGE_DEFAULT 100u

/* Decoder node states. */
#define STATE_CONFIGURED CDI_STATE_DECODER_CONFIGURED
#define STATE_PLAYING CDI_STATE_PLAYING
#define STATE_BOTH CDI_STATE_PLAYING_WITH_TONE
#define STATE_TONE CDI_STATE_TONE_ONLY

MODULE_RECORD MODULE_HAL_AUDIO = {0, "HAL_AUDIO"};

/* What set-up learned about one decoder, plus its link and its file. For a present decoder the
   instance equals the index in AUDIO_Data.decoder, which is why the instance returned by
   HAL_AUDIO_FindDecoder can be used as an index. capsEx and transcode stay zero when the driver
   does not offer them. */
typedef struct AUDIO_DECODER_RECORD {
    u8 present;
    u8 instance;
    AudioDecoderCaps_cdi caps;
    AudioDecoderCapsEx_cdi capsEx;
    AudioDecoderTranscodeCaps_cdi transcode;
    u32 clockSyncIds[IDS_MAX];
    u8 mixer;
    /* A copy of the file name, because feederTask goes on reading it after HAL_AUDIO_PlayES has
       returned to the caller who owns the original. */
    char path[PATH_SIZE];
} AUDIO_DECODER_RECORD;

typedef struct AUDIO_DATA {
    OSAL_SEM* semProtection;
    AUDIO_DECODER_RECORD decoder[DECODERS];
    struct {
        u8 present;
        u8 portInUse[DECODERS];
        AudioMixerCaps_cdi caps;
        u32 decoderIds[IDS_MAX];
        /* The last attenuation successfully set on a port. There is one value for all ports, and
           startDecoder applies it again. */
        u8 attenuation;
    } mixer;
    struct {
        u8 used;
        AudioOutputCaps_cdi caps;
        char names[OUTPUT_CONNECTIONS_MAX][CONNECTION_NAME_SLOT];
    } output;
    struct {
        SPDIFCaps_cdi caps;
        u8 decoderIds[IDS_MAX];
        u8 extraId;
        u8 decoder;
    } spdif;
    struct {
        char name[OUTLET_NAME_SIZE + 1];
        u32 avMixer;
        /* Set only when findOutlet itself opened the A/V mixer; HAL_AUDIO_Term closes the node on
           that condition. */
        u8 avMixerOpened;
    } outlet;
    OSAL_TASK* feederHandle;
    u8 feederDecoder;
    /* Raised by HAL_AUDIO_PlayES before the task exists; lowered by the task when it ends, by
       stopFeeder when it gives up waiting, or when the task could not be created. */
    u8 feederRunning;
    u8 feederStop;
    u8 cut;
    u8 boost;
} AUDIO_DATA;

static AUDIO_DATA AUDIO_Data;

/* The CDI codec bit of each playback codec, and the capability bit that
 * must be there for playback (0: never played). */
static const u32 kCodecBit[9] = {0x1, 0x1, 0x2, 0x4, 0x8, 0x20, 0x40, 0x80, 0x200000};
/* The zeros at 0 and CODEC_PCM make coversStream refuse these codecs, so a search for them in the
   stream modes ends in BIST_ERR_BUSY. PCM is still configured for tones, through kCodecBit. */
static const u32 kCodecNeeded[9] = {0, 0x1, 0x2, 0, 0x8, 0x20, 0x40, 0x80, 0x200000};

static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_AUDIO.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* The local starts as closed, so a node whose state CDI_GetState does not deliver counts as
   closed. */
static u32 state(u32 device, u32 instance)
{
    u32 s = CDI_STATE_CLOSED;
    CDI_GetState(device, instance, &s);
    return s;
}

static int isClosed(u32 device, u32 instance)
{
    return state(device, instance) == CDI_STATE_CLOSED;
}

/* Lets HAL_AUDIO_Term name nodes that were never found or were closed again during set-up. */
static void closeIfOpen(u32 device, u32 instance)
{
    if (!isClosed(device, instance))
        CDI_Close(device, instance);
}

/* Gives the bit that is tested against caps.streamFormats and written into the configuration: type
   5 gives 0x2, type 4 gives 0x20, and TYPE_MEMORY falls through to 0x1. */
static u32 inputFormat(u32 type)
{
    if (type == 1 || type == 2 || type == 5)
        return 0x2;
    if (type == 0 || type == 4)
        return 0x20;
    return 0x1;   /* the elementary-stream input */
}

/* Reads one byte of a driver record by its offset; the caller has to keep the offset inside the
   record. */
static u8 capsByte(const void* caps, u32 offset)
{
    return ((const u8*)caps)[offset];
}

/* The acquire load pairs with the release stores of the flag, so whoever sees 0 also sees what the
   feeder did before it ended. */
static u32 feederRunning(void)
{
    return __atomic_load_n(&AUDIO_Data.feederRunning, __ATOMIC_ACQUIRE);
}

/* --- the mixer */

static u32 setPortAttenuation(u8 port, u8 attenuation)
{
    /* The mixer takes an attenuation only once a decoder is attached, so before the first
       successful linkToMixer this returns the error of the check and leaves the remembered value
       alone. */
    u32 status = CDI_CheckState(CDI_DEVICE_AUDIO_MIXER, 0, CDI_STATE_ATTACHED);
    if (status != BIST_OK)
        return status;
    AudioMixerAttenuation_cdi record = {port, attenuation};
    status = CDI_IOCTL(CDI_DEVICE_AUDIO_MIXER, 0, AUDIO_MIXER_SET_PORT_ATTENUATION, &record, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        AUDIO_Data.mixer.attenuation = attenuation;
    return status;
}

/* Marks the port free and sets it to the attenuation found in byte 4 of the mixer's capabilities.
   That value also becomes the remembered one, until linkToMixer sets 0 for the next playback. */
static void releasePort(u8 port)
{
    AUDIO_Data.mixer.portInUse[port] = 0;
    setPortAttenuation(port, capsByte(&AUDIO_Data.mixer.caps, 4));
}

/* Connects a decoder to the mixer port with its own number and sets the port to attenuation 0.
   Only output mode 0 can be linked. A decoder that is already linked skips the attach request and
   just has its port marked and reset. */
static u32 linkToMixer(AUDIO_DECODER_RECORD* d, u32 outputMode)
{
    if (outputMode != 0)
        return BIST_ERR_PARAMETER;
    if (!AUDIO_Data.mixer.present)
        return HAL_AUDIO_ERR_UNSUPPORTED;
    const u8 port = d->instance;
    if (d->mixer == 0) {
        AUDIO_Data.mixer.portInUse[port] = 1;
        setPortAttenuation(port, 0);
        return BIST_OK;
    }
    /* Attached is accepted besides open because several decoders can be attached in turn to the
       same mixer node. */
    u32 status = CDI_CheckState(CDI_DEVICE_AUDIO_MIXER, 0, CDI_STATE_OPEN | CDI_STATE_ATTACHED);
    if (status != BIST_OK)
        return status;
    AudioMixerAttach_cdi attach = {port, d->instance};
    status = CDI_IOCTL(CDI_DEVICE_AUDIO_MIXER, 0, AUDIO_MIXER_ATTACH_AUDIO_DECODER, &attach, CDI_STATE_ATTACHED);
    if (status != BIST_OK)
        return status;
    for (u32 i = 0; i < DECODERS; ++i)
        if (AUDIO_Data.decoder[i].present && AUDIO_Data.decoder[i].instance == d->instance) {
            /* The link is recorded only after the driver accepted it; later calls rely on mixer
               being 0 before they touch the port. */
            AUDIO_Data.decoder[i].mixer = 0;
            AUDIO_Data.mixer.portInUse[port] = 1;
        }
    /* Has to follow the attach request, which moves the node to the attached state that
       setPortAttenuation demands. */
    setPortAttenuation(port, 0);
    return BIST_OK;
}

/* --- S/PDIF */

static u32 spdifMute(u32 mute)
{
    const u32 s = state(CDI_DEVICE_SPDIF_FORMATTER, 0);
    if (mute && s == CDI_STATE_SPDIF_UNMUTED)
        return CDI_IOCTL(CDI_DEVICE_SPDIF_FORMATTER, 0, SPDIF_FORMATTER_MUTE_CONTROL, (void*)(uintptr_t)1,
                         CDI_STATE_CONFIGURED);
    if (!mute && s == CDI_STATE_CONFIGURED)
        return CDI_IOCTL(CDI_DEVICE_SPDIF_FORMATTER, 0, SPDIF_FORMATTER_MUTE_CONTROL, (void*)(uintptr_t)0,
                         CDI_STATE_SPDIF_UNMUTED);
    return BIST_OK;
}

static u32 spdifSetPcm(void)
{
    /* Muting moves an unmuted formatter back to configured. Without it the check below would
       refuse the formatter, since the unmuted state is not in its mask. */
    spdifMute(1);
    u32 status = CDI_CheckState(CDI_DEVICE_SPDIF_FORMATTER, 0, CDI_STATE_ATTACHED | CDI_STATE_CONFIGURED);
    if (status == BIST_OK) {
        SPDIFAudioConfiguration mode = {SPDIF_FORMAT_PCM, 1};
        status = CDI_IOCTL(CDI_DEVICE_SPDIF_FORMATTER, 0, SPDIF_FORMATTER_SET_AUDIO_MODE, &mode, CDI_STATE_CONFIGURED);
    }
    /* The sound comes back only if the mode was accepted; after a failure the formatter stays
       muted. */
    if (status == BIST_OK)
        status = spdifMute(0);
    return status;
}

/* --- decoders */

static u32 configureDecoder(AUDIO_DECODER_RECORD* d, u32 codec, u32 type)
{
    const u32 i = d->instance;
    u32 status = CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, i, CDI_STATE_OPEN | STATE_CONFIGURED | STATE_TONE);
    if (status != BIST_OK)
        return status;
    /* PCM comes from memory whatever the type says: HAL_AUDIO_ToneStart passes type 0 and still
       gets a memory configuration. */
    const u8 fromMemory = type == TYPE_MEMORY || codec == CODEC_PCM;
    const u32 format = inputFormat(type);
    AudioDecoderConfiguration_cdi config;
    memset(&config, 0, sizeof config);
    config.memoryInput = fromMemory;
    config.streamFormat = format;
    config.encodedFormat = kCodecBit[codec];
    /* These settings agree with what askDecoder demands of a tone generator: rate bit 0x100, which
       is 256, and size bit 0x1. */
    if (codec == CODEC_PCM) {
        config.pcmFlags = 5;
        config.pcmSampleRate = 256;
        config.pcmSampleSize = 1;
    }
    config.streamId = 0xFF;
    /* The codec must be supported in any case; the stream format is not looked at for PCM. */
    if (!(d->caps.encodedFormats & config.encodedFormat) ||
        (!(d->caps.streamFormats & format) && codec != CODEC_PCM))
        return HAL_AUDIO_ERR_UNSUPPORTED;
    /* Zero means the driver gave no extended information, and the test is skipped. Otherwise
       memory input needs bit 0x2 and stream input bit 0x1: with a memoryUse of 0x1 a file is
       refused and a stream accepted. */
    const u32 memoryUse = d->capsEx.memoryUse;
    if (memoryUse != 0 && (fromMemory ? !(memoryUse & 0x2) : !(memoryUse & 0x1)))
        return HAL_AUDIO_ERR_UNSUPPORTED;
    status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_CONFIGURE, &config, STATE_CONFIGURED);
    /* Only codecs 4 and 7 go on to the range and compression requests below. Those are extras:
       their failures do not change the BIST_OK returned at the end. */
    if (status != BIST_OK || (codec != 4 && codec != 7))
        return status;
    const u32 running = STATE_CONFIGURED | STATE_PLAYING | STATE_BOTH | STATE_TONE;
    if (CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, i, running) == BIST_OK)
        CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_DYNAMIC_RANGE_CONTROL, (void*)(uintptr_t)1,
                  CDI_STATE_UNCHANGED);
    if (CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, i, running) == BIST_OK) {
        AudioDecoderDynamicRange_cdi range = {AUDIO_Data.boost, AUDIO_Data.cut};
        CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_DYNAMIC_RANGE_CONFIGURE, &range, CDI_STATE_UNCHANGED);
    }
    if (CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, i, running) == BIST_OK)
        CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_HEAVY_COMPRESSION_MODE_CONTROL, (void*)(uintptr_t)0,
                  CDI_STATE_UNCHANGED);
    if (d->mixer == 0)
        setPortAttenuation(d->instance, 0);
    return BIST_OK;
}

/* Starts a configured decoder. The state before the request picks the state after it: configured
   becomes playing, while a decoder already giving a tone becomes playing with tone. */
static u32 startDecoder(AUDIO_DECODER_RECORD* d)
{
    const u32 i = d->instance;
    const u32 before = state(CDI_DEVICE_AUDIO_DECODER, i);
    if (!(before & (STATE_CONFIGURED | STATE_TONE)))
        return BIST_ERR_NOT_STARTED;
    const u32 status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_START, NULL,
                                 before == STATE_CONFIGURED ? STATE_PLAYING : STATE_BOTH);
    /* The port gets the remembered attenuation again after the start, but only if the decoder is
       linked and its port is marked as in use. */
    if (status == BIST_OK && d->mixer == 0 && AUDIO_Data.mixer.portInUse[i])
        setPortAttenuation(d->instance, AUDIO_Data.mixer.attenuation);
    return status;
}

static int playing(const AUDIO_DECODER_RECORD* d)
{
    const u32 s = state(CDI_DEVICE_AUDIO_DECODER, d->instance);
    return s == STATE_PLAYING || s == STATE_BOTH;
}

static int playingTone(const AUDIO_DECODER_RECORD* d)
{
    const u32 s = state(CDI_DEVICE_AUDIO_DECODER, d->instance);
    return s == STATE_TONE || s == STATE_BOTH;
}

/* The codec and the stream format must both be supported. Codec 2 with type 1, for example, needs
   0x2 in encodedFormats and 0x2 in streamFormats. */
static int coversStream(const AUDIO_DECODER_RECORD* d, u32 codec, u32 type)
{
    return kCodecNeeded[codec] != 0 && (d->caps.encodedFormats & kCodecNeeded[codec]) &&
           (d->caps.streamFormats & inputFormat(type));
}

/* Searches the connection list that askDecoder fetched; a decoder with no connections matches no
   clock sync. */
static int hasClockSync(const AUDIO_DECODER_RECORD* d, u32 clockSync)
{
    for (u32 k = 0; k < d->caps.numClockSyncConnections; ++k)
        if (d->clockSyncIds[k] == clockSync)
            return 1;
    return 0;
}

/* Returns the first present decoder, in index order, that can do the job and is not busy with the
   same kind of work. This is more than a query: a candidate is linked to the mixer on the way.
   BIST_ERR_BUSY covers both a decoder in use and one that lacks the capability. */
u32 HAL_AUDIO_FindDecoder(u32 outputMode, u32 mode, u32 codec, u32 type, u32 clockSync, u32* instance)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (mode > HAL_AUDIO_MODE_TONE || outputMode > 3 || !instance || codec > 8 || type > 5)
        return BIST_ERR_PARAMETER;
    for (u32 i = 0; i < DECODERS; ++i) {
        AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[i];
        if (!d->present)
            continue;
        /* A tone needs the generator and PCM support; codec, type and clock sync are only
           range-checked or ignored. Linking stands last in the condition, so an unsuitable decoder
           is never attached. */
        if (mode == HAL_AUDIO_MODE_TONE) {
            if (!(d->caps.flags & AUDIO_DECODER_CAP_TONE) || !(d->caps.encodedFormats & kCodecBit[CODEC_PCM]) ||
                playingTone(d) || linkToMixer(d, outputMode) != BIST_OK)
                continue;
        } else {
            if (!coversStream(d, codec, type) || playing(d))
                continue;
            /* Files are written into the decoder by feederTask, so memory input is required. */
            if (mode == HAL_AUDIO_MODE_ES && !d->caps.memoryInput)
                continue;
            if (linkToMixer(d, outputMode) != BIST_OK)
                continue;
            if (mode == HAL_AUDIO_MODE_TS && !hasClockSync(d, clockSync))
                continue;
        }
        *instance = d->instance;
        return BIST_OK;
    }
    return BIST_ERR_BUSY;
}

/* --- the elementary-stream feeder */

static void feederTask(void* argument)
{
    AUDIO_DECODER_RECORD* d = argument;
    const u32 i = d->instance;
    u32 length = 0;
    u8* buffer = NULL;
    if (OSAL_FILE_Length(d->path, &length) != BIST_OK || length == 0)
        DEBUG_PRINT("HAL_AUDIO: nothing to play in %s\n", d->path);
    else
        buffer = OSAL_MEM_Alloc(FEED_CHUNK);
    u32 position = 0;
    while (buffer && !__atomic_load_n(&AUDIO_Data.feederStop, __ATOMIC_ACQUIRE)) {
        u32 events = POSIX_POLL_PRI;
        /* The result is not looked at: after an event, a time-out or an error the buffer state is
           asked for anyway. The time-out bounds how long a stop request can go unnoticed here. */
        CDI_Poll(CDI_DEVICE_AUDIO_DECODER, i, FEED_POLL_MS, &events);
        AudioDecoderRateBufferState_cdi rate = {0, 0};
        if (CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_GET_RATE_BUFFER_STATE, &rate, CDI_STATE_UNCHANGED) !=
            BIST_OK)
            break;
        /* Nothing to fill yet, so poll again. The test also keeps the subtraction below from
           wrapping when level exceeds size. */
        if (rate.size == 0 || rate.size <= rate.level)
            continue;
        /* The smallest of free space, chunk and rest of the file wins. With size 262144 and level
           100000 there are 162144 bytes free, cut to 114688; at position 229376 of a 300000-byte
           file only 70624 remain and are read. */
        u32 count = rate.size - rate.level;
        if (count > FEED_CHUNK)
            count = FEED_CHUNK;
        if (count > length - position)
            count = length - position;
        if (OSAL_FILE_Read(d->path, buffer, position, count) != BIST_OK)
            break;
        u32 written = 0;
        if (CDI_Write(CDI_DEVICE_AUDIO_DECODER, i, buffer, count, &written) != BIST_OK)
            break;
        /* Moves on by what the decoder took, not by what was read, so the rest of a short write is
           read and sent again. */
        position += written;
        if (position >= length)
            position = 0;   /* the file plays in a loop */
    }
    if (buffer)
        OSAL_MEM_Free((void**)&buffer);
    /* Lowered only after the last use of the decoder and the buffer, because stopFeeder takes it
       as the sign that the decoder may be stopped. */
    __atomic_store_n(&AUDIO_Data.feederRunning, 0, __ATOMIC_RELEASE);
    OSAL_TASK_Destroy(&AUDIO_Data.feederHandle);
}

/* --- public operations */

u32 HAL_AUDIO_PlayTS(u32 outputMode, u32 codec, u32 type, u32 decoder, u32 clockSync, u32 setClockSource,
                     u32 clockSourceWanted)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* TYPE_MEMORY is refused because data from memory goes through HAL_AUDIO_PlayES, which also
       starts the feeder. */
    if (outputMode > 3 || codec > 8 || type > 5 || type == TYPE_MEMORY || decoder >= DECODERS)
        return BIST_ERR_PARAMETER;
    u32 instance = 0;
    u32 status = HAL_AUDIO_FindDecoder(outputMode, HAL_AUDIO_MODE_TS, codec, type, clockSync, &instance);
    if (status != BIST_OK)
        return status;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[instance];
    /* The search ran before the semaphore was taken, so the state is checked again now that it is
       held. */
    status = CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, instance, CDI_STATE_OPEN | STATE_CONFIGURED | STATE_TONE);
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, instance, AUDIO_DECODER_ATTACH_CLOCK_SYNC,
                           (void*)(uintptr_t)clockSync, CDI_STATE_UNCHANGED);
    /* The decoder becomes the source of the clock sync only when both arguments ask for it, and
       the clock sync must already have been opened elsewhere. */
    if (status == BIST_OK && setClockSource && clockSourceWanted) {
        const u32 s = state(CDI_DEVICE_CLOCK_SYNC, clockSync);
        const char* path = NULL;
        if (s != CDI_STATE_OPEN && s != CDI_STATE_TRANSCODE_MAPPED)
            status = BIST_ERR_NOT_STARTED;
        else
            status = CDI_GetNodePath(CDI_DEVICE_AUDIO_DECODER, instance, &path);
        if (status == BIST_OK) {
            /* The length counts the terminator: a path of 12 characters is passed as 13 bytes. */
            CDIAttachSource_cdi source = {path, (uint32_t)strlen(path) + 1u};
            status = CDI_IOCTL(CDI_DEVICE_CLOCK_SYNC, clockSync, CLOCK_SYNC_SET_SOURCE, &source, CDI_STATE_UNCHANGED);
        }
    }
    /* The formatter is set to PCM between configuring and starting, and an error in either step
       keeps the decoder from being started. */
    if (status == BIST_OK)
        status = configureDecoder(d, codec, type);
    if (status == BIST_OK && outputMode == 0)
        status = spdifSetPcm();
    if (status == BIST_OK)
        status = startDecoder(d);
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

u32 HAL_AUDIO_PlayES(u32 outputMode, u32 codec, const char* path)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* A path may have at most 255 characters, so the copy into d->path below is never cut short. */
    if (outputMode > 3 || codec > 8 || !path || strlen(path) >= PATH_SIZE)
        return BIST_ERR_PARAMETER;
    /* One feeder at a time: its flags are shared. */
    if (feederRunning())
        return BIST_ERR_BUSY;
    u32 instance = 0;
    u32 status = HAL_AUDIO_FindDecoder(outputMode, HAL_AUDIO_MODE_ES, codec, TYPE_MEMORY, 0, &instance);
    if (status != BIST_OK)
        return status;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[instance];
    status = configureDecoder(d, codec, TYPE_MEMORY);
    if (status == BIST_OK && outputMode == 0)
        status = spdifSetPcm();
    if (status == BIST_OK)
        status = CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, instance,
                                STATE_CONFIGURED | STATE_PLAYING | STATE_BOTH | STATE_TONE);
    /* Threshold and event subscription come before the start, so both are in place when feederTask
       polls for the first time. */
    if (status == BIST_OK) {
        u32 threshold = LOW_THRESHOLD;
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, instance, AUDIO_DECODER_SET_LOW_THRESHOLD, &threshold,
                           CDI_STATE_UNCHANGED);
    }
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, instance, AUDIO_DECODER_SUBSCRIBE_EVENTS,
                           (void*)(uintptr_t)EVENT_WANTS_DATA, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        status = startDecoder(d);
    if (status == BIST_OK) {
        /* A flag left at 1 by an earlier stop would end the new task at once. The stop flag, path
           and decoder number are all written before the task is created, as it reads them without
           the semaphore. */
        __atomic_store_n(&AUDIO_Data.feederStop, 0, __ATOMIC_RELEASE);
        snprintf(d->path, sizeof d->path, "%s", path);
        AUDIO_Data.feederDecoder = (u8)instance;
        /* Raised before the task is created: a task that finds an empty file may end at once, and
           raising the flag afterwards would undo its 0 and leave HAL_AUDIO_PlayES busy. */
        __atomic_store_n(&AUDIO_Data.feederRunning, 1, __ATOMIC_RELEASE);
        status = OSAL_TASK_Create(&AUDIO_Data.feederHandle, "audiodecoder_feederTask", feederTask,
                                  OSAL_TASK_ARG_POINTER, d, 0);
        /* No task will lower the flag, so it is taken back here; otherwise the next file would be
           refused with BIST_ERR_BUSY. */
        if (status != BIST_OK)
            __atomic_store_n(&AUDIO_Data.feederRunning, 0, __ATOMIC_RELEASE);
    }
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

/* Asks the feeder to end and waits for it. HAL_AUDIO_PlayStop calls this while holding
   semProtection, which cannot deadlock because feederTask never takes that semaphore; keep it so. */
static void stopFeeder(void)
{
    if (!feederRunning())
        return;
    __atomic_store_n(&AUDIO_Data.feederStop, 1, __ATOMIC_RELEASE);
    /* The task looks at the flag at least every poll; a task that never
     * comes back is not waited for forever. */
    for (u32 waited = 0; feederRunning() && waited < STOP_WAIT_MS; waited += STOP_POLL_MS)
        OSAL_TIME_SleepMs(STOP_POLL_MS);
    /* After about ten seconds the task is destroyed from outside and the flag lowered on its
       behalf, so that a new file can be played. */
    if (feederRunning()) {
        DEBUG_PRINT("HAL_AUDIO: the feeder does not stop\n");
        OSAL_TASK_Destroy(&AUDIO_Data.feederHandle);
        __atomic_store_n(&AUDIO_Data.feederRunning, 0, __ATOMIC_RELEASE);
    }
}

/* Stops the stream on one decoder. A decoder that is absent or not playing gives BIST_OK without a
   request. The status returned is that of the stop request; the flush and the settings after it do
   not affect it. */
u32 HAL_AUDIO_PlayStop(u32 decoder)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (decoder >= DECODERS)
        return BIST_ERR_PARAMETER;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[decoder];
    u32 status = BIST_OK;
    if (d->present && playing(d)) {
        const u32 i = d->instance;
        /* The feeder goes first, so that it does not write into a decoder that is being stopped. */
        if (AUDIO_Data.feederDecoder == i)
            stopFeeder();
        const u32 before = state(CDI_DEVICE_AUDIO_DECODER, i);
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_STOP, NULL,
                           before == STATE_PLAYING ? STATE_CONFIGURED : STATE_TONE);
        /* The port is given up only if the stream was alone; with a tone on the same decoder it is
           still needed. */
        if (status == BIST_OK && before == STATE_PLAYING && d->mixer == 0)
            releasePort(d->instance);
        if (CDI_CheckState(CDI_DEVICE_AUDIO_DECODER, i, STATE_CONFIGURED | STATE_TONE) == BIST_OK)
            CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_FLUSH_RATE_BUFFER, NULL, CDI_STATE_UNCHANGED);
        CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_SUBSCRIBE_EVENTS, (void*)(uintptr_t)0,
                  CDI_STATE_UNCHANGED);
        /* Replaces the settings of the stopped stream with codec 1 and type 1, which means codec
           bit 0x1, stream format 0x2 and no memory input. */
        configureDecoder(d, 1, 1);
    }
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

u32 HAL_AUDIO_ToneStart(u32 frequency, u32 outputMode)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (outputMode > 3)
        return BIST_ERR_PARAMETER;
    u32 instance = 0;
    u32 status = HAL_AUDIO_FindDecoder(outputMode, HAL_AUDIO_MODE_TONE, CODEC_PCM, 0, 0, &instance);
    if (status != BIST_OK)
        return status;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[instance];
    /* Another caller may have started a tone between the search and the semaphore, so this is
       asked again. */
    if (playingTone(d))
        status = BIST_ERR_BUSY;
    if (status == BIST_OK)
        status = configureDecoder(d, CODEC_PCM, 0);
    /* Read after configureDecoder, because a successful configuration changes the state that the
       start request depends on. */
    const u32 before = state(CDI_DEVICE_AUDIO_DECODER, instance);
    if (status == BIST_OK && before != STATE_CONFIGURED && before != STATE_PLAYING)
        status = BIST_ERR_NOT_STARTED;
    if (status == BIST_OK) {
        const u32 low = d->caps.toneLowest, high = d->caps.toneHighest, step = d->caps.toneStep;
        /* The frequency must lie on the decoder's grid. With lowest 100, highest 1000 and step 50,
           450 passes since 350 divides by 50, and 460 does not. A step of 0 allows only the lowest
           frequency and avoids a division by zero; testing the lower limit first keeps the
           subtraction from wrapping. */
        if (frequency < low || frequency > high || (step ? (frequency - low) % step != 0 : frequency != low))
            status = HAL_AUDIO_ERR_UNSUPPORTED;
    }
    if (status == BIST_OK) {
        u32 hz = frequency;
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, instance, AUDIO_DECODER_START_TONE, &hz,
                           before == STATE_CONFIGURED ? STATE_TONE : STATE_BOTH);
    }
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

/* Needs no decoder number: it looks at all present decoders and stops the tone wherever one
   sounds. A stream on the same decoder goes on, as playing with tone turns into playing and the
   mixer port is kept. */
u32 HAL_AUDIO_ToneStop(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    u32 status = BIST_OK;
    for (u32 i = 0; i < DECODERS; ++i) {
        AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[i];
        if (!d->present || !playingTone(d))
            continue;
        const u32 before = state(CDI_DEVICE_AUDIO_DECODER, d->instance);
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, d->instance, AUDIO_DECODER_STOP_TONE, NULL,
                           before == STATE_TONE ? STATE_CONFIGURED : STATE_PLAYING);
        if (status == BIST_OK && before == STATE_TONE && d->mixer == 0)
            releasePort(d->instance);
    }
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

/* Mutes or unmutes the analog output, S/PDIF or both: the first block is left out only for S/PDIF,
   the second only for analog. If the analog request fails, S/PDIF is left as it was. */
u32 HAL_AUDIO_SetMuteState(u32 output, u32 mute)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (output > HAL_AUDIO_OUTPUT_SPDIF || mute > 1)
        return BIST_ERR_PARAMETER;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    u32 status = BIST_OK;
    if (output != HAL_AUDIO_OUTPUT_SPDIF) {
        /* The state serves as the mute flag, so asking for what is already set sends nothing. The
           same holds for an output that was never attached to the mixer. */
        const u32 s = state(CDI_DEVICE_AUDIO_OUTPUT, 0);
        if (mute && s == CDI_STATE_ATTACHED)
            status = CDI_IOCTL(CDI_DEVICE_AUDIO_OUTPUT, 0, AUDIO_OUTPUT_MUTE_CONTROL, (void*)(uintptr_t)1,
                               CDI_STATE_OUTPUT_MUTED);
        else if (!mute && s == CDI_STATE_OUTPUT_MUTED)
            status = CDI_IOCTL(CDI_DEVICE_AUDIO_OUTPUT, 0, AUDIO_OUTPUT_MUTE_CONTROL, (void*)(uintptr_t)0,
                               CDI_STATE_ATTACHED);
    }
    if (output != HAL_AUDIO_OUTPUT_ANALOG && status == BIST_OK)
        status = spdifMute(mute);
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

u32 HAL_AUDIO_SetAnalogVolume(u32 leftPercent, u32 rightPercent)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* Above 100 % the attenuation would come out negative. */
    if (leftPercent > 100 || rightPercent > 100)
        return BIST_ERR_PARAMETER;
    if (OSAL_SEM_Wait(AUDIO_Data.semProtection) != BIST_OK)
        return BIST_ERR_OS;
    u32 status = BIST_OK;
    /* Only an attached, unmuted output is given a new volume; in other states no request is sent
       and the result is BIST_OK. */
    if (state(CDI_DEVICE_AUDIO_OUTPUT, 0) == CDI_STATE_ATTACHED) {
        const u32 maximum = AUDIO_Data.output.caps.words[4];
        AudioOutputAttenuation_cdi record;
        memset(&record, 0, sizeof record);
        record.channels = AUDIO_OUTPUT_CHANNEL_LEFT | AUDIO_OUTPUT_CHANNEL_RIGHT;
        /* Turns a volume into an attenuation: with a maximum of 63, 75 % gives 63 - 47 = 16, 100 %
           gives 0 and 0 % gives 63. The division rounds down, so the attenuation rounds up. */
        record.left = (u16)(maximum - maximum * leftPercent / 100u);
        record.right = (u16)(maximum - maximum * rightPercent / 100u);
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_OUTPUT, 0, AUDIO_OUTPUT_SET_ATTENUATION, &record, CDI_STATE_UNCHANGED);
    }
    OSAL_SEM_Signal(AUDIO_Data.semProtection);
    return status;
}

/* --- set-up */

static void rejectDecoder(u32 i)
{
    closeIfOpen(CDI_DEVICE_AUDIO_DECODER, i);
}

/* Fills the decoder's record from the driver. An error return makes findDecoders reject the
   decoder, so only the optional parts may fail quietly. */
static u32 askDecoder(AUDIO_DECODER_RECORD* d)
{
    const u32 i = d->instance;
    u32 status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_GET_CAPS, &d->caps, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    /* A decoder that reports a tone generator must also accept the PCM settings configureDecoder
       uses for tones, or it is rejected as a whole. */
    if ((d->caps.flags & AUDIO_DECODER_CAP_TONE) &&
        (!(d->caps.encodedFormats & kCodecBit[CODEC_PCM]) || !(d->caps.pcmSampleRates & 0x100) ||
         !(d->caps.pcmSampleSizes & 0x1))) {
        DEBUG_PRINT("HAL_AUDIO: decoder %u has a tone generator it cannot drive\n", i);
        return HAL_AUDIO_ERR_UNSUPPORTED;
    }
    u32 versions = 0;
    /* Called directly rather than through CDI_IOCTL to pass 0 for logErrors: a driver without this
       request is acceptable. capsEx then stays zero, which switches off the memoryUse test in
       configureDecoder. */
    if (CDI_Ioctl(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_GET_CAPS_EX_VERSIONS, "AUDIO_DECODER_GET_CAPS_EX_VERSIONS",
                  &versions, CDI_STATE_UNCHANGED, 0) == BIST_OK &&
        (versions & AUDIO_DECODER_CAPS_EX_VERSION_16)) {
        AudioDecoderCapsExRequest_cdi ask = {AUDIO_DECODER_CAPS_EX_VERSION_16, &d->capsEx, sizeof d->capsEx};
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_GET_CAPS_EX, &ask, CDI_STATE_UNCHANGED);
        if (status != BIST_OK)
            return status;
        if (d->capsEx.transcode & 0x1) {
            /* The record is both question and answer: the first word is set before the driver is
               asked. */
            d->transcode.words[0] = 1;
            status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_QRT_GET_TRANSCODE_CAPS, &d->transcode,
                               CDI_STATE_UNCHANGED);
            if (status != BIST_OK) {
                memset(&d->transcode, 0, sizeof d->transcode);
                return status;
            }
        }
    }
    if (d->caps.numClockSyncConnections > 0)
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_DECODER, i, AUDIO_DECODER_GET_CLOCK_SYNC_CONNECTION_IDS, d->clockSyncIds,
                           CDI_STATE_UNCHANGED);
    return status;
}

/* Looks at the instances in order and ends at the first that is already open, does not exist or
   cannot be opened. A decoder that opens but fails askDecoder is closed, and the search goes on. */
static void findDecoders(void)
{
    for (u32 i = 0; i < DECODERS; ++i) {
        AUDIO_DECODER_RECORD* d = &AUDIO_Data.decoder[i];
        /* AUDIO_Data was just zeroed, and 0 would read as linked to the mixer, so the marker is
           set before the decoder can be used. */
        d->mixer = NO_MIXER;
        d->instance = (u8)i;
        if (!isClosed(CDI_DEVICE_AUDIO_DECODER, i) || CDI_NodeExists(CDI_DEVICE_AUDIO_DECODER, i) != BIST_OK ||
            CDI_Open(CDI_DEVICE_AUDIO_DECODER, i) != BIST_OK)
            break;
        if (askDecoder(d) == BIST_OK)
            d->present = 1;
        else
            rejectDecoder(i);
    }
}

static void findMixer(void)
{
    if (!isClosed(CDI_DEVICE_AUDIO_MIXER, 0) || CDI_Open(CDI_DEVICE_AUDIO_MIXER, 0) != BIST_OK)
        return;
    u32 status =
        CDI_IOCTL(CDI_DEVICE_AUDIO_MIXER, 0, AUDIO_MIXER_GET_CAPS, &AUDIO_Data.mixer.caps, CDI_STATE_UNCHANGED);
    const u8 count = capsByte(&AUDIO_Data.mixer.caps, 1);
    /* The count must not be zero and has to agree with byte 12 of the same record; a mixer that
       fails this is closed and present stays 0, so linkToMixer refuses to link. */
    if (status == BIST_OK && (count == 0 || count != capsByte(&AUDIO_Data.mixer.caps, 12)))
        status = HAL_AUDIO_ERR_UNSUPPORTED;
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_MIXER, 0, AUDIO_MIXER_GET_AUDIO_DECODER_CONNECTION_IDS,
                           AUDIO_Data.mixer.decoderIds, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        AUDIO_Data.mixer.present = 1;
    else
        CDI_Close(CDI_DEVICE_AUDIO_MIXER, 0);
}

static void findSpdif(void)
{
    /* Set before the first return, because configureDecoder uses both values even when there is no
       S/PDIF formatter. */
    AUDIO_Data.cut = DYNAMIC_RANGE_DEFAULT;
    AUDIO_Data.boost = DYNAMIC_RANGE_DEFAULT;
    if (!isClosed(CDI_DEVICE_SPDIF_FORMATTER, 0) || CDI_Open(CDI_DEVICE_SPDIF_FORMATTER, 0) != BIST_OK)
        return;
    u32 status = CDI_IOCTL(CDI_DEVICE_SPDIF_FORMATTER, 0, SPDIF_FORMATTER_GET_CAPS, &AUDIO_Data.spdif.caps,
                           CDI_STATE_UNCHANGED);
    if (status == BIST_OK && AUDIO_Data.spdif.caps.decoderConnections == 0)
        status = HAL_AUDIO_ERR_UNSUPPORTED;
    if (status == BIST_OK) {
        /* The attach request below needs extraId, which this request fills in. */
        SPDIFConnectionIds_cdi ids = {AUDIO_Data.spdif.decoderIds, &AUDIO_Data.spdif.extraId};
        status = CDI_IOCTL(CDI_DEVICE_SPDIF_FORMATTER, 0, SPDIF_FORMATTER_GET_CONNECTION_IDS, &ids,
                           CDI_STATE_UNCHANGED);
    }
    if (status == BIST_OK) {
        /* The first decoder is the source, so findDecoders has to run earlier. Success moves the
           node to attached, one of the two states spdifSetPcm accepts. */
        SPDIFAttachment_cdi attach = {AUDIO_Data.decoder[0].instance, AUDIO_Data.spdif.extraId};
        status = CDI_IOCTL(CDI_DEVICE_SPDIF_FORMATTER, 0, SPDIF_FORMATTER_ATTACH, &attach, CDI_STATE_ATTACHED);
        if (status == BIST_OK)
            AUDIO_Data.spdif.decoder = AUDIO_Data.decoder[0].instance;
    }
    if (status == BIST_OK)
        status = spdifSetPcm();
    if (status != BIST_OK)
        CDI_Close(CDI_DEVICE_SPDIF_FORMATTER, 0);
}

static void findAnalogOutput(void)
{
    if (!isClosed(CDI_DEVICE_AUDIO_OUTPUT, 0) || CDI_Open(CDI_DEVICE_AUDIO_OUTPUT, 0) != BIST_OK)
        return;
    AudioOutputCaps_cdi* caps = &AUDIO_Data.output.caps;
    u32 status = CDI_IOCTL(CDI_DEVICE_AUDIO_OUTPUT, 0, AUDIO_OUTPUT_GET_CAPS, caps, CDI_STATE_UNCHANGED);
    const u32 connections = caps->words[7];
    /* words[4] is the maximum HAL_AUDIO_SetAnalogVolume scales from; a zero there would give
       attenuation 0 at any volume, so the output is turned down. */
    if (status == BIST_OK && (caps->words[1] == 0 || caps->words[4] == 0 || connections == 0 ||
                              !(caps->words[0] & 0x5) || !(caps->words[2] & 0x5)))
        status = HAL_AUDIO_ERR_UNSUPPORTED;
    /* The names array has eight slots, so a driver reporting nine connections is refused before
       the loop could write past the end. */
    if (status == BIST_OK && connections > OUTPUT_CONNECTIONS_MAX) {
        DEBUG_PRINT("HAL_AUDIO: %u output connections\n", connections);
        status = HAL_AUDIO_ERR_UNSUPPORTED;
    }
    for (u32 c = 0; c < connections && status == BIST_OK; ++c) {
        AudioOutputConnectionName_cdi name = {(u8)c, AUDIO_Data.output.names[c], CONNECTION_NAME_ASKED};
        status = CDI_IOCTL(CDI_DEVICE_AUDIO_OUTPUT, 0, AUDIO_OUTPUT_GET_CONNECTION_NAME, &name, CDI_STATE_UNCHANGED);
        /* A driver that fills the whole buffer still leaves a name that ends. */
        AUDIO_Data.output.names[c][CONNECTION_NAME_ASKED - 1] = '\0';
    }
    /* With a mixer present the output must be attached to it, or it is closed again. The right
       connection is the one whose name equals the mixer's node path. Without a mixer the output
       stays open but unattached. */
    if (status == BIST_OK && AUDIO_Data.mixer.present) {
        const char* mixerPath = NULL;
        status = CDI_GetNodePath(CDI_DEVICE_AUDIO_MIXER, 0, &mixerPath);
        u8 attached = 0;
        for (u32 c = 0; c < connections && status == BIST_OK && !attached; ++c) {
            if (strcmp(AUDIO_Data.output.names[c], mixerPath) != 0)
                continue;
            CDIAttachSource_cdi source = {AUDIO_Data.output.names[c],
                                          (uint32_t)strlen(AUDIO_Data.output.names[c]) + 1u};
            attached = CDI_IOCTL(CDI_DEVICE_AUDIO_OUTPUT, 0, AUDIO_OUTPUT_ATTACH_SOURCE, &source,
                                 CDI_STATE_ATTACHED) == BIST_OK;
        }
        if (status == BIST_OK && !attached)
            status = HAL_AUDIO_ERR_UNSUPPORTED;
    }
    if (status == BIST_OK)
        AUDIO_Data.output.used = 1;
    else
        CDI_Close(CDI_DEVICE_AUDIO_OUTPUT, 0);
}

/* Opens the stereo outlet and, if its name leads to an A/V mixer, that node too. The outlet stays
   open even when no usable mixer is named. */
static void findOutlet(void)
{
    if (!isClosed(CDI_DEVICE_STEREO_AUDIO_OUTLET, 0) || CDI_Open(CDI_DEVICE_STEREO_AUDIO_OUTLET, 0) != BIST_OK)
        return;
    /* One byte less than the array holds is offered, which leaves the last one for the terminator
       set below. */
    AVOutletCaps_cdi caps = {AUDIO_Data.outlet.name, OUTLET_NAME_SIZE};
    if (CDI_IOCTL(CDI_DEVICE_STEREO_AUDIO_OUTLET, 0, AVOUTLET_GET_CAPS, &caps, CDI_STATE_UNCHANGED) != BIST_OK) {
        CDI_Close(CDI_DEVICE_STEREO_AUDIO_OUTLET, 0);
        return;
    }
    AUDIO_Data.outlet.name[OUTLET_NAME_SIZE] = '\0';
    unsigned mixer = 0;
    /* sscanf matches from the first character, so the name has to begin with avmixer: avmixer1
       gives 1. A number of 10 or more is refused, as instances end at 9. */
    if (!strstr(AUDIO_Data.outlet.name, "avmixer") || sscanf(AUDIO_Data.outlet.name, "avmixer%u", &mixer) != 1 ||
        mixer >= CDI_MAX_INSTANCES || CDI_NodeExists(CDI_DEVICE_AV_MIXER, mixer) != BIST_OK)
        return;
    AUDIO_Data.outlet.avMixer = mixer;
    /* A mixer that is already open belongs to another user; it is left alone and avMixerOpened
       stays 0. */
    if (!isClosed(CDI_DEVICE_AV_MIXER, mixer) || CDI_Open(CDI_DEVICE_AV_MIXER, mixer) != BIST_OK)
        return;
    u8 avCaps = 0;
    if (CDI_IOCTL(CDI_DEVICE_AV_MIXER, mixer, AVMIXER_GET_CAPS, &avCaps, CDI_STATE_UNCHANGED) != BIST_OK)
        CDI_Close(CDI_DEVICE_AV_MIXER, mixer);
    else
        AUDIO_Data.outlet.avMixerOpened = 1;
}

/* Only a failing semaphore makes this fail. Missing or unsuitable hardware is left out, and the
   later calls report it or do nothing. */
u32 HAL_AUDIO_Init(void)
{
    if (initialised())
        return BIST_OK;
    memset(&AUDIO_Data, 0, sizeof AUDIO_Data);
    u32 status = OSAL_SEM_Create(&AUDIO_Data.semProtection, 1);
    if (status != BIST_OK)
        return status;
    /* The order matters: findSpdif attaches the first decoder, and findAnalogOutput needs to know
       whether findMixer found a mixer. */
    findDecoders();
    findMixer();
    findSpdif();
    findAnalogOutput();
    findOutlet();
    /* Published last, so calls that pass initialised() find the semaphore and the records
       complete. */
    __atomic_store_n(&MODULE_HAL_AUDIO.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Closes what set-up opened. The semaphore is destroyed without being taken, so no other call of
   this module may be in progress. */
u32 HAL_AUDIO_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* Has to come before the nodes are closed, since the feeder polls and writes its decoder
       without holding the semaphore. */
    stopFeeder();
    closeIfOpen(CDI_DEVICE_STEREO_AUDIO_OUTLET, 0);
    /* The video outputs may hold the A/V mixer too: only ours is closed. */
    if (AUDIO_Data.outlet.avMixerOpened)
        closeIfOpen(CDI_DEVICE_AV_MIXER, AUDIO_Data.outlet.avMixer);
    closeIfOpen(CDI_DEVICE_AUDIO_OUTPUT, 0);
    closeIfOpen(CDI_DEVICE_SPDIF_FORMATTER, 0);
    closeIfOpen(CDI_DEVICE_AUDIO_MIXER, 0);
    for (u32 i = 0; i < DECODERS; ++i)
        if (AUDIO_Data.decoder[i].present)
            closeIfOpen(CDI_DEVICE_AUDIO_DECODER, i);
    OSAL_SEM_Destroy(&AUDIO_Data.semProtection);
    __atomic_store_n(&MODULE_HAL_AUDIO.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}
