/*
 * Answers the Play commands by turning each request into a chain of HAL calls and remembering per
 * decoder whether a stream runs. playFile checks the parameters, readies the source, then starts
 * either a lone audio stream or a transport stream through demux, audio and video decoder.
 * decoderStop undoes this, both for the stop commands and for a transport stream that fails
 * halfway. The slots in gPlay decide which decoder is busy, which stream gets sound and when the
 * stick may be unmounted.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_audio.h"
#include "server/hal/hal_demux.h"
#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_network.h"
#include "server/hal/hal_smalldevices.h"
#include "server/hal/hal_viddec.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/usb.h"

#include <arpa/inet.h>
#include <string.h>

/* The Play module (number 0x5C): a test stream from a file, the USB stick,
 * the RAM disk or HTTP, injected into one of the two demux inputs and
 * decoded, and the state of what plays. */

#define PLAY_DECODERS 2u
#define STREAM_TYPE_AUDIO_ES 3u
/* The wired port, as the Network module numbers it. */
#define NETWORK_INTERFACE 1u

MODULE_RECORD MODULE_LL_PLAYBACK = {0, "LOGIC_PLAYBACK"};

typedef struct PLAY_STATE {
    u8 running;
    u8 audioDecoder;
    u8 playOnce;
    u32 reserved;
} PLAY_STATE;

static PLAY_STATE gPlay[PLAY_DECODERS];
/* One request serves both decoders. playFile clears and refills it for each start, so it describes
   the latest attempt and not necessarily what either decoder plays now. */
static HAL_DEMUX_PlayRequest gRequest;

static u8 anyPlaying(void)
{
    for (u32 d = 0; d < PLAY_DECODERS; ++d)
        if (gPlay[d].running)
            return 1;
    return 0;
}

/* Also cleans up a start that failed halfway, when running is still 0, so it does not insist on a
   running stream. The answer is the video decoder's status alone. The slot is cleared before
   anyPlaying looks, or this stream would itself keep the stick mounted. */
static u32 decoderStop(u32 d)
{
    HAL_AUDIO_PlayStop(gPlay[d].audioDecoder);
    const u32 status = HAL_VIDDEC_Stop(d);
    HAL_DEMUX_Stop(d);
    gPlay[d].running = 0;
    /* The stick stays mounted while a stream may still read from it. */
    if (!anyPlaying())
        USB_Umount();
    return status;
}

/* Starts demux and injection, then audio, then video, each step only while status is still
   BIST_OK. d ^ 1 is the other decoder (1 for 0, 0 for 1); if that one runs, this stream drops its
   audio codec and plays silent. */
static u32 transportStreamStart(u32 d, HAL_DEMUX_PlayRequest* r)
{
    r->playOnce = 0;
    /* Only one stream has sound. */
    if (HAL_VIDDEC_HasSecondDecoder() && gPlay[d ^ 1u].running)
        r->audioCodec = 0;
    /* With audio codec 0 no decoder is searched, instance stays 0, and the HDMI and audio steps
       below are skipped too. */
    u32 status = BIST_OK;
    u32 instance = 0;
    if (r->audioCodec != 0)
        status = HAL_AUDIO_FindDecoder(0, HAL_AUDIO_MODE_TS, r->audioCodec, r->streamType, d, &instance);
    if (status == BIST_OK) {
        r->audioDecoder = (u8)instance;
        gPlay[d].audioDecoder = (u8)instance;
        gPlay[d].playOnce = r->playOnce;
        status = HAL_DEMUX_Configure(d, r);
    }
    if (status == BIST_OK)
        status = HAL_DEMUX_Start(d);
    if (status == BIST_OK)
        status = HAL_DEMUX_InjectStart(d, r->resource.kind == OSAL_PATH_KIND_HTTP ? HAL_NETWORK_PORT_NAME : NULL);
    if (status == BIST_OK && r->audioCodec != 0) {
        status = HAL_HDMI_SetAudioSource((u8)instance);
        if (status == BIST_OK)
            status = HAL_AUDIO_PlayTS(0, r->audioCodec, r->streamType, instance, d, r->videoCodec == 0, 1);
    }
    if (status == BIST_OK && r->videoCodec != 0)
        status = HAL_VIDDEC_Start(d, r->streamType, r->videoCodec, (u8)r->inject);
    if (status != BIST_OK) {
        DEBUG_PRINT("PLAY_CMD_File: decoder %u does not start (%u)\n", d, status);
        decoderStop(d);
    }
    return status;
}

/* Where the stream comes from: the RAM disk's buffer, the stick mounted, or
 * a peer given by its address. */
static u32 prepareSource(HAL_DEMUX_PlayRequest* r)
{
    switch (r->resource.kind) {
    case OSAL_PATH_KIND_RAMDISK: {
        void* address = NULL;
        u32 length = 0;
        const u32 status = HAL_CONTIG_GetBuffer(&address, &length);
        if (status != BIST_OK)
            return status;
        r->memoryBuffer = address;
        r->memoryLength = length;
        return BIST_OK;
    }
    case OSAL_PATH_KIND_USB:
        return USB_Mount();
    case OSAL_PATH_KIND_HTTP: {
        /* The port needs its address, and the peer must answer, before any
         * decoder is set up for a stream that would never come. */
        u8 own[4];
        const u32 status = CMD_NETWORK_AddressStep(NETWORK_INTERFACE, 2, own);
        if (status != BIST_OK)
            return status;
        u8 peer[4];
        /* inet_pton returns 1 only for a numeric IPv4 address. A name such as localhost gives 0
           and is refused, as no name lookup is done here. */
        if (inet_pton(AF_INET, r->resource.httpHost, peer) != 1) {
            DEBUG_PRINT("PLAY_CMD_File: host \"%s\" is no IPv4 address\n", r->resource.httpHost);
            return BIST_ERR_PARAMETER;
        }
        return HAL_NETWORK_Ping(NETWORK_INTERFACE, peer);
    }
    default:
        return BIST_OK;
    }
}

/* Parameters are read from p[1] on, in the order of the table's types. They are checked before the
   source is touched, and the decoder number must be in range before it indexes gPlay. */
static u32 playFile(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 decoder = (u32)p[1], streamType = (u32)p[2], videoCodec = (u32)p[3], audioCodec = (u32)p[4];
    const char* name = (const char*)p[8];
    if (videoCodec == 3)
        return BIST_ERR_HW_RESTRICTION;
    if (decoder >= PLAY_DECODERS)
        return BIST_ERR_PARAMETER;
    if (decoder == 1 && !HAL_VIDDEC_HasSecondDecoder())
        return BIST_ERR_HW_RESTRICTION;
    if (streamType != STREAM_TYPE_AUDIO_ES && gPlay[decoder].running)
        return BIST_ERR_BUSY;
    if (videoCodec != 0 && (streamType == 4 || streamType == 5))
        return BIST_ERR_NOT_SUPPORTED;
    if (streamType > 5 || audioCodec > 8)
        return BIST_ERR_PARAMETER;

    HAL_DEMUX_PlayRequest* r = &gRequest;
    /* Clearing matters for fields that only some paths set: memoryBuffer and memoryLength are
       filled for the RAM disk alone and stay NULL and 0 otherwise. */
    memset(r, 0, sizeof *r);
    u32 status = OSAL_PATH_GetData(name, &r->resource);
    if (status != BIST_OK)
        return status;
    status = prepareSource(r);
    if (status != BIST_OK)
        return status;
    /* This check has to follow prepareSource, since a file on the stick cannot be found until the
       stick is mounted. HTTP has no local file to look for. */
    if (r->resource.kind != OSAL_PATH_KIND_HTTP && OSAL_FILE_Exists(r->resource.localPath) != BIST_OK) {
        if (!anyPlaying())
            USB_Umount();
        return BIST_ERR_FILE_NOT_FOUND;
    }
    r->decoder = (u8)decoder;
    r->streamType = (u8)streamType;
    r->videoCodec = (u8)videoCodec;
    r->audioCodec = (u8)audioCodec;
    r->videoPid = (u16)p[5];
    r->audioPid = (u16)p[6];
    r->pcrPid = (u16)p[7];
    r->inject = 1;

    /* An elementary stream bypasses the demux: the audio layer gets the file path itself. The
       instance is noted so that decoderStop can stop it later. */
    if (streamType == STREAM_TYPE_AUDIO_ES) {
        u32 instance = 0;
        status = HAL_AUDIO_FindDecoder(0, HAL_AUDIO_MODE_ES, audioCodec, STREAM_TYPE_AUDIO_ES, 0, &instance);
        if (status == BIST_OK)
            status = HAL_HDMI_SetAudioSource((u8)instance);
        if (status == BIST_OK) {
            gPlay[decoder].audioDecoder = (u8)instance;
            status = HAL_AUDIO_PlayES(0, audioCodec, r->resource.localPath);
        }
    } else {
        status = transportStreamStart(decoder, r);
    }
    if (status == BIST_OK)
        gPlay[decoder].running = 1;
    else if (!anyPlaying())
        USB_Umount();
    return status;
}

/* With one parameter, 0 or 1 stops that decoder whether or not its slot is marked running, and 2
   means both. Without a second decoder, 1 is refused and 2 becomes 0. The loop takes only running
   slots, so it answers BIST_OK when nothing plays. */
static u32 playStop(PARSER_ENTRY* e, uintptr_t* p)
{
    if (e->currentForm.paramCount == 1) {
        u32 decoder = (u32)p[1];
        if (decoder > 2)
            return BIST_ERR_HW_RESTRICTION;
        if (decoder == 1 && !HAL_VIDDEC_HasSecondDecoder())
            return BIST_ERR_HW_RESTRICTION;
        if (decoder == 2 && !HAL_VIDDEC_HasSecondDecoder())
            decoder = 0;
        if (decoder < PLAY_DECODERS)
            return decoderStop(decoder);
        /* Decoder 2 means both, as the form without a decoder. */
    }
    u32 status = BIST_OK;
    for (u32 d = 0; d < PLAY_DECODERS; ++d)
        if (gPlay[d].running)
            status = decoderStop(d);
    return status;
}

/* Answers for decoder 0 only. The running flag just opens the way; the result itself comes from
   HAL_VIDDEC_WaitFrames with the last two parameters. */
static u32 playGetRunning(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (p[1] != 0)
        return BIST_ERR_HW_RESTRICTION;
    if (!gPlay[0].running)
        return BIST_ERR_NOT_STARTED;
    return HAL_VIDDEC_WaitFrames(0, (u32)p[2], (u32)p[3]);
}

u32 CMD_PLAY_Term(void)
{
    u32 status = BIST_OK;
    for (u32 d = 0; d < PLAY_DECODERS; ++d)
        if (gPlay[d].running)
            status = decoderStop(d);
    return status;
}

#define U8 PARSER_U8
#define U16 PARSER_U16

/* The position of a type fixes the index its handler reads: PlayFile's three U16 values are p[5]
   to p[7] and its text is p[8]. Reordering types means changing the handler as well. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x5C00, CMD_RunHwRestriction, 0, 0),                  /* PlayCapMPEGH */
    CMD_ENTRY(0x5C20, playGetRunning, 3, U8, U8, PARSER_U32),       /* PlayGetRunning */
    {.command = 0x5C30, .run = playStop, .formCount = 2,   /* PlayStop */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x5C31, CMD_RunHwRestriction, 8, U8, U8, U8, U8, U8, U16, U16, U16),   /* PlayLive */
    CMD_ENTRY(0x5C32, playFile, 8, U8, U8, U8, U8, U16, U16, U16, PARSER_TEXT),      /* PlayFile */
};

u32 CMD_PLAY_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
