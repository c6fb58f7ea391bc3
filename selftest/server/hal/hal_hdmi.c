/*
 * Drives one HDMI transmitter through CDI calls: it opens the device, learns what it can send,
 * attaches picture and sound sources, configures the output for the TV it finds, and follows plug
 * and CEC events in a task. hdmiInit and hdmiStop bracket a session; changes of format, sound or
 * output go through them, because hdmiConfigure accepts only a transmitter that is attached or
 * connected. HDMIData keeps the wanted settings, so the task can configure again when a TV is
 * plugged in. protSem serialises restarts, plug changes and TV data, and hdmiStop may run while
 * its caller holds it.
 */
#include "server/hal/hal_hdmi.h"

#include "server/hal/hal_hdmi_edid.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include "cdi/cdi_hdmi.h"

#include <string.h>

/* Expands to two arguments, the device and its index, so it fits only calls whose parameters begin
   with that pair. */
#define HDMI CDI_DEVICE_HDMI, 0u
/* The # operator passes the request's own name as text beside its value. Calls that need 0 as the
   last argument are written out with CDI_Ioctl instead. */
#define HDMI_IOCTL(request, argument, newState) \
    CDI_Ioctl(CDI_DEVICE_HDMI, 0u, (request), #request, (argument), (newState), 1)
/* Formats are indexes 0 to 24, and kFormatVic must have an entry for each, since
   configureVideoCodes indexes it directly. */
#define LAST_FORMAT 24u
#define FORMAT_480P 3u
/* As a request, 4 means the pixel format already held in HDMIData; setPixelFormat resolves it. */
#define PIXEL_AUTO 4u
/* 5 is a request only: autoColorimetry turns it into 0 or 1 before anything is sent, and values
   above 4 are refused. */
#define COLORIMETRY_AUTO 5u
/* With this mode attachSources connects no audio source and configureAudio sends nothing to the
   driver. */
#define AUDIO_NONE 3u
#define EVENT_MASK (DVIHDMI_EVENT_ATTACH | DVIHDMI_EVENT_DETACH | DVIHDMI_EVENT_CEC_MESSAGE)
#define POLL_MS 100u
#define SETTLE_MS 100u
#define STOP_WAIT_MS 1000u
#define CEC_ANSWER_MS 1000u
#define CEC_MESSAGES 10u
/* CEC address 15 is the unregistered one, which a sender may use without claiming an address of
   its own. */
#define CEC_UNREGISTERED 15u
#define CEC_GIVE_VENDOR_ID 0x8Cu
#define CEC_VENDOR_ID 0x87u
#define VIDEO_LISTS 4u
#define CONNECTION_LISTS 3u
/* The largest count the u8 vicCount can hold, so a copied list fits in vics and vicFormats. */
#define VICS_MAX 255u
#define ASPECT_RECORD 14u
#define STATE_STARTED CDI_STATE_TRANSCODE_MAPPED

MODULE_RECORD MODULE_HAL_HDMI = {0, "HAL_HDMI"};

/* Everything the module knows about the transmitter and the TV. The event task and the public
   calls share it: plug handling, restarts and the TV's data are changed under protSem, while stop
   and the two hotplug counters are atomics. */
typedef struct HDMI_DATA {
    /* Mask of resolution bits from DVIHDMI_GET_CAPS, used only when vicListMode is 0. */
    u32 supportedFormats;
    u8 connectionCount[CONNECTION_LISTS];
    u8 cecSupported;
    /* 1 when the transmitter lists the video codes it takes. It selects both the support test and
       the way hdmiConfigure sets the picture. */
    u8 vicListMode;
    u8 vicCount;
    u8 vics[VICS_MAX];
    /* Runs parallel to vics: entry i is the format for vics[i], or the error status when that code
       maps to no format. */
    u32 vicFormats[VICS_MAX];
    /* Whether output is wanted. A TV plugged in while this is 0 is noted as connected but not
       configured. */
    u8 enabled;
    /* Set once a block of the TV's E-EDID has been read, cleared on unplugging and at each
       hdmiInit. */
    u8 edidRead;
    HDMI_EDID_TV tv;
    u32 cecVendorIndex;
    u32 cecVendorId;
    u32 format;
    u32 pixelFormat;
    u32 componentDepth;
    u32 colorimetry;
    /* The mode last put into effect, against which the mute and source calls decide whether a
       restart is needed. It differs from audioMode while muted. */
    u32 appliedAudioMode;
    u32 audioMode;
    /* The source given to the last successful attach, as opposed to audioSource, the one asked
       for. */
    u8 attachedAudioSource;
    u8 audioSource;
    OSAL_TASK* taskHandle;
    u8 stop;
    /* Created with a count of 1 and used as a mutex. The event task takes it only through
       takeLockUnlessStopped. */
    OSAL_SEM* protSem;
    /* Created with a count of 0; signalled when a vendor id has been stored, to wake
       HAL_HDMI_GetCECVendorID. */
    OSAL_SEM* eventsSem;
    u8 connectCount;
    u8 disconnectCount;
} HDMI_DATA;

static HDMI_DATA HDMIData;

/* Pairs a 24-bit vendor id with the index reported for it. Index 0 is kept for ids that are not in
   the table, so an entry must not use it. */
typedef struct CEC_VENDOR {
    u32 id;
    u32 index;
} CEC_VENDOR;

static const CEC_VENDOR kVendors[] = {
    {0x000039, 1},  {0x0000F0, 2},  {0x0005CD, 3},  {0x000678, 4},  {0x000982, 5},  {0x0009B0, 6},
    {0x000CB8, 7},  {0x000CE7, 8},  {0x0020C7, 9},  {0x002467, 10}, {0x008045, 11}, {0x00903E, 12},
    {0x009053, 13}, {0x00A0DE, 14}, {0x00D0D5, 15}, {0x00E036, 16}, {0x00E091, 17}, {0x08001F, 18},
    {0x080046, 19}, {0x18C086, 20}, {0x6B746D, 21}, {0x8065E9, 22}, {0x9C645E, 23},
};

/* The VIC sent for each format when the transmitter takes video codes. */
static const u8 kFormatVic[LAST_FORMAT + 1] = {6,  7,  2,  3,  21, 22, 17, 18, 60, 61, 62, 19, 4,
                                               20, 5,  32, 33, 34, 31, 16, 93, 94, 95, 96, 97};

/* The acquire load pairs with the release store at the end of HAL_HDMI_Init: a caller that sees 1
   also sees the semaphores and settings written before it. */
static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_HDMI.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* The result starts as closed, so a query that writes nothing reads as a closed device. Callers
   use the values both as bits and in order, for example state() >= CDI_STATE_HDMI_CONNECTED. */
static u32 state(void)
{
    u32 s = CDI_STATE_CLOSED;
    CDI_GetState(HDMI, &s);
    return s;
}

static u8 stopRequested(void)
{
    return __atomic_load_n(&HDMIData.stop, __ATOMIC_ACQUIRE);
}

/* Forgets the TV's name and formats together with the flag, so that data from one TV is not
   reported for the next. */
static void clearEdid(void)
{
    HDMIData.edidRead = 0;
    memset(&HDMIData.tv, 0, sizeof HDMIData.tv);
}

static u32 vendorIndex(u32 id)
{
    for (u32 i = 0; i < sizeof kVendors / sizeof kVendors[0]; ++i)
        if (kVendors[i].id == id)
            return kVendors[i].index;
    return 0;
}

static u32 autoColorimetry(u32 format)
{
    u8 hd = 0;
    CDI_IsHDFormat(format, &hd);
    return hd ? 1u : 0u;
}

/* --- formats */

static u32 isFormatSupported(u32 format)
{
    /* Tests what the transmitter can send, not what the TV accepts. With a code list the format
       must be among the mapped ones; otherwise its resolution bit must be in supportedFormats. */
    if (HDMIData.vicListMode) {
        for (u32 i = 0; i < HDMIData.vicCount; ++i)
            if (HDMIData.vicFormats[i] == format)
                return BIST_OK;
        return BIST_ERR_DRV_NOT_SUPPORTED;
    }
    u32 resolution = 0, aspect = 0;
    const u32 status = CDI_VideoFormatToResolution(format, &resolution, &aspect);
    /* Formats 20 to 24 may have no resolution bit to convert to, which here means unsupported. For
       lower formats the conversion's own error is passed on. */
    if (status != BIST_OK)
        return format >= 20 && format <= LAST_FORMAT ? BIST_ERR_DRV_NOT_SUPPORTED : status;
    return (HDMIData.supportedFormats & resolution) ? BIST_OK : BIST_ERR_DRV_NOT_SUPPORTED;
}

u32 hdmiIsFormatSupported(u32 format)
{
    if (format > LAST_FORMAT)
        return BIST_ERR_PARAMETER;
    return isFormatSupported(format);
}

static u32 setPixelFormat(u32 pixel)
{
    if (!(state() & CDI_STATE_HDMI_CONNECTED))
        return HAL_HDMI_ERR_NOT_ATTACHED;
    /* A request of 4 takes the held value. If that is 4 as well, as after HAL_HDMI_Init, the last
       arm below chooses YCbCr 4:4:4 and 4 stays stored. */
    if (pixel == PIXEL_AUTO)
        pixel = HDMIData.pixelFormat;
    u8 value = pixel == 0 ? DVIHDMI_PIXEL_RGB
               : pixel == 1 ? DVIHDMI_PIXEL_YCBCR420
               : pixel == 2 ? DVIHDMI_PIXEL_YCBCR422
                            : DVIHDMI_PIXEL_YCBCR444;
    const u32 status = HDMI_IOCTL(DVIHDMI_SET_PIXEL_FORMAT, &value, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        HDMIData.pixelFormat = pixel;
    return status;
}

static u32 setAspectRatio(u32 format)
{
    if (format > LAST_FORMAT)
        return BIST_ERR_PARAMETER;
    /* Either state will do, because configureVideoCodes calls this while connected and
       configureResolution after the move to configured. */
    if (!(state() & (CDI_STATE_CONFIGURED | CDI_STATE_HDMI_CONNECTED)))
        return HAL_HDMI_ERR_NOT_ATTACHED;
    u8 record[ASPECT_RECORD];
    memset(record, 0, sizeof record);
    /* Formats 0, 2, 4 and 6 stand for VICs 6, 2, 21 and 17 in kFormatVic, which are 4:3 pictures;
       the others get 32. */
    record[0] = (format == 0 || format == 2 || format == 4 || format == 6) ? 16u : 32u;
    return HDMI_IOCTL(DVIHDMI_SET_ASPECT_RATIO, record, CDI_STATE_UNCHANGED);
}

/* --- the TV's E-EDID */

static void readEdid(u32* pixel)
{
    /* Every HDMI sink takes 480p. */
    memset(HDMIData.tv.formats, 0, sizeof HDMIData.tv.formats);
    HDMIData.tv.formats[2] = 1;
    HDMIData.tv.formats[3] = 1;
    /* The loop starts with one block. Parsing block 0 can raise the count through &blocks, and the
       extensions that follow may change the caller's pixel format through the pointer. A failed
       read ends the loop and keeps what was gathered so far. */
    EEDIDBlock_cdi block;
    u32 blocks = 1;
    for (u32 index = 0; index < blocks; ++index) {
        memset(&block, 0, sizeof block);
        block.number = index;
        if (HDMI_IOCTL(DVIHDMI_GET_EEDID_BLOCK, &block, CDI_STATE_UNCHANGED) != BIST_OK)
            break;
        HDMIData.edidRead = 1;
        if (index == 0)
            HDMI_EDID_ParseBaseBlock(block.data, sizeof block.data, &HDMIData.tv, &blocks);
        else
            HDMI_EDID_ParseExtension(block.data, sizeof block.data, &HDMIData.tv, pixel);
    }
}

/* --- configuration */

static u32 configureVideoCodes(u32 format, u32 pixel, u32 depth, u32 colorimetry)
{
    /* The connected state is checked again before later steps, since each ioctl takes time and the
       order matters: the state may move to configured only with the last one. */
    if (!(state() & CDI_STATE_HDMI_CONNECTED))
        return HAL_HDMI_ERR_NOT_ATTACHED;
    u8 vic = kFormatVic[format];
    u32 status = HDMI_IOCTL(DVIHDMI_SET_VIDEO_CODE, &vic, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    /* Stored as soon as the code is accepted, so on this path the held format is the one sent, for
       instance 3 after a fall back to 480p. */
    HDMIData.format = format;
    status = setAspectRatio(format);
    if (status != BIST_OK)
        return status;
    if (depth > 1)
        return BIST_ERR_PARAMETER;
    if (!(state() & CDI_STATE_HDMI_CONNECTED))
        return HAL_HDMI_ERR_NOT_ATTACHED;
    u8 depthValue = depth == 1 ? DVIHDMI_DEPTH_10 : DVIHDMI_DEPTH_8;
    status = HDMI_IOCTL(DVIHDMI_SET_COMPONENT_DEPTH, &depthValue, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    HDMIData.componentDepth = depth;
    status = setPixelFormat(pixel);
    if (status != BIST_OK)
        return status;
    if (colorimetry == COLORIMETRY_AUTO)
        colorimetry = autoColorimetry(format);
    if (colorimetry > 4)
        return BIST_ERR_PARAMETER;
    if (!(state() & CDI_STATE_HDMI_CONNECTED))
        return HAL_HDMI_ERR_NOT_ATTACHED;
    static const u8 kColorimetry[5][2] = {{0x40, 0}, {0x80, 0}, {0xC0, 0x00}, {0xC0, 0x10}, {0x20, 0}};
    DVIHDMIColorimetry_cdi record = {kColorimetry[colorimetry][0], kColorimetry[colorimetry][1]};
    /* Only this last step asks for the configured state: the steps above test for connected, and
       configureAudio then needs at least configured. */
    return HDMI_IOCTL(DVIHDMI_SET_COLORIMETRY, &record, CDI_STATE_CONFIGURED);
}

static u32 configureResolution(u32 format, u32 pixel)
{
    u32 resolution = 0, aspect = 0;
    u32 status = CDI_VideoFormatToResolution(format, &resolution, &aspect);
    if (status != BIST_OK)
        return status;
    /* A refused pixel format does not keep the resolution from being set, but it is returned at
       the end, and hdmiConfigure then does not start the output. */
    u32 result = BIST_OK;
    if (pixel != PIXEL_AUTO && pixel != HDMIData.pixelFormat)
        result = setPixelFormat(pixel);
    status = HDMI_IOCTL(DVIHDMI_CONFIGURE, &resolution, CDI_STATE_CONFIGURED);
    if (status != BIST_OK)
        return status;
    setAspectRatio(format);
    return result;
}

/* Returns nothing: if the mode is refused the picture still starts, and appliedAudioMode keeps its
   old value, so a later mute or source call sees the mismatch and restarts. */
static void configureAudio(u32 audioMode)
{
    if (audioMode > AUDIO_NONE || state() < CDI_STATE_CONFIGURED)
        return;
    if (audioMode == AUDIO_NONE) {
        HDMIData.appliedAudioMode = audioMode;
        return;
    }
    DVIHDMIAudioConfiguration_cdi mode = {{audioMode == 0 ? 1u : 2u, audioMode == 0 ? 1u : 0u}};
    if (HDMI_IOCTL(DVIHDMI_SET_AUDIO_MODE, &mode, CDI_STATE_UNCHANGED) != BIST_OK)
        return;
    HDMIData.appliedAudioMode = audioMode;
    /* Modes 1 and 2 also choose the decoder output of the same number; mode 0 needs no choice. */
    if (audioMode != 0) {
        u8 output = (u8)audioMode;
        HDMI_IOCTL(DVIHDMI_QRT_SELECT_AUDIO_DECODER_OUTPUT, &output, CDI_STATE_UNCHANGED);
    }
}

/* Takes the transmitter from attached or connected to started. Apart from HAL_HDMI_Init, which
   runs before other calls are let in, callers hold protSem. */
static u32 hdmiConfigure(u32 format, u32 pixel, u32 depth, u32 colorimetry, u32 audioMode)
{
    if (format == HAL_HDMI_KEEP)
        format = HDMIData.format;
    if (format > LAST_FORMAT)
        return BIST_ERR_PARAMETER;
    const u32 s = state();
    if (s != CDI_STATE_ATTACHED && s != CDI_STATE_HDMI_CONNECTED)
        return BIST_ERR_NOT_STARTED;
    DVIHDMIConnectionStatus_cdi connection = {0, 0};
    u32 status = CDI_Ioctl(HDMI, DVIHDMI_QRT_GET_CONNECTION_STATUS, "DVIHDMI_QRT_GET_CONNECTION_STATUS", &connection,
                           CDI_STATE_HDMI_CONNECTED, 0);
    if (status != BIST_OK)
        return status;
    /* The query above asked for the connected state, so with no TV present it is put back to
       attached. The event task acts on a plug event only in that state. */
    if (!connection.present) {
        CDI_SetState(HDMI, CDI_STATE_ATTACHED);
        return HAL_HDMI_ERR_NOT_ATTACHED;
    }
    if (!connection.powered) {
        OSAL_TIME_SleepMs(SETTLE_MS);
        return HAL_HDMI_ERR_NOT_ATTACHED;
    }
    if (HDMIData.cecSupported)
        HDMI_IOCTL(DVIHDMI_QRT_CEC_SET_LOGICAL_ADDRESS, (void*)(uintptr_t)CEC_UNREGISTERED, CDI_STATE_UNCHANGED);
    /* Must come before the configuration, because the TV's extensions can replace the pixel
       format. */
    readEdid(&pixel);
    /* An unsupported format is replaced by 480p rather than refused, so a TV still gets a picture. */
    if (isFormatSupported(format) != BIST_OK)
        format = FORMAT_480P;
    status = HDMIData.vicListMode ? configureVideoCodes(format, pixel, depth, colorimetry)
                                  : configureResolution(format, pixel);
    if (status != BIST_OK)
        return status;
    configureAudio(audioMode);
    if (HDMI_IOCTL(DVIHDMI_START_AV, NULL, STATE_STARTED) != BIST_OK)
        return HAL_HDMI_ERR_ENABLE;
    /* The events read here are discarded, so that those pending from the set-up just done do not
       make the task configure again. */
    u32 dropped = 0;
    HDMI_IOCTL(DVIHDMI_GET_EVENTS, &dropped, CDI_STATE_UNCHANGED);
    return BIST_OK;
}

/* --- the event task */

/* The event task waits for the lock in steps, so that a stop asked for by
 * the lock's holder is not kept waiting. */
static u8 takeLockUnlessStopped(void)
{
    while (!stopRequested())
        if (OSAL_SEM_WaitTimeout(HDMIData.protSem, POLL_MS) == BIST_OK)
            return 1;
    return 0;
}

static void readCecMessages(void)
{
    DVIHDMICECMessage messages[CEC_MESSAGES];
    memset(messages, 0, sizeof messages);
    DVIHDMICECReadRequest_cdi ask;
    memset(&ask, 0, sizeof ask);
    ask.message = messages;
    ask.capacity = CEC_MESSAGES;
    if (HDMI_IOCTL(DVIHDMI_QRT_CEC_READ, &ask, CDI_STATE_UNCHANGED) != BIST_OK)
        return;
    /* The driver's count is limited to the ten messages the array holds. */
    const u32 count = ask.count < CEC_MESSAGES ? ask.count : CEC_MESSAGES;
    for (u32 i = 0; i < count; ++i) {
        const DVIHDMICECMessage* m = &messages[i];
        if (m->length < 1 || m->data[0] != CEC_VENDOR_ID)
            continue;
        /* A TV that sends the opcode without its three id bytes tells us nothing. */
        if (m->length < 4 || m->length > DVIHDMI_CEC_MAX_DATA) {
            DEBUG_PRINT("HAL_HDMI: vendor id message of %u bytes\n", m->length);
            continue;
        }
        /* The id is sent high byte first: 08 00 46 gives 0x080046, which vendorIndex finds as 19. */
        const u32 id = ((u32)m->data[1] << 16) | ((u32)m->data[2] << 8) | m->data[3];
        /* Under the lock the question clears them under. */
        if (!takeLockUnlessStopped())
            return;
        HDMIData.cecVendorId = id;
        HDMIData.cecVendorIndex = vendorIndex(id);
        OSAL_SEM_Signal(HDMIData.protSem);
        /* Signalled after the id is stored and the lock is free, so the waiting caller finds the
           answer in place. */
        OSAL_SEM_Signal(HDMIData.eventsSem);
    }
}

static void parseHDMIEvents(void* unused)
{
    (void)unused;
    while (!stopRequested()) {
        /* Passed in as the events wanted and read back as those that occurred. The 100 ms limit of
           the poll lets the loop notice a stop without any event. */
        u32 events = POSIX_POLL_PRI;
        if (CDI_Poll(HDMI, POLL_MS, &events) != BIST_OK || !(events & POSIX_POLL_PRI))
            continue;
        /* Lets the plug settle, so that a bouncing contact is gathered into one mask. */
        OSAL_TIME_SleepMs(SETTLE_MS);
        u32 mask = 0;
        if (HDMI_IOCTL(DVIHDMI_GET_EVENTS, &mask, CDI_STATE_UNCHANGED) != BIST_OK || mask == 0)
            continue;
        /* The plug's state and what the TV told are read under the lock:
         * they change under it, together. */
        if (mask & DVIHDMI_EVENT_DETACH) {
            __atomic_add_fetch(&HDMIData.disconnectCount, 1, __ATOMIC_RELAXED);
            if (!takeLockUnlessStopped())
                break;
            CDI_SetState(HDMI, CDI_STATE_ATTACHED);
            clearEdid();
            HDMIData.cecVendorIndex = 0;
            HDMIData.cecVendorId = 0;
            OSAL_SEM_Signal(HDMIData.protSem);
        }
        /* A plug event in another state is ignored and not counted, as the TV is already being
           served. */
        if ((mask & DVIHDMI_EVENT_ATTACH) && state() == CDI_STATE_ATTACHED) {
            __atomic_add_fetch(&HDMIData.connectCount, 1, __ATOMIC_RELAXED);
            if (!takeLockUnlessStopped())
                break;
            CDI_SetState(HDMI, CDI_STATE_HDMI_CONNECTED);
            if (HDMIData.enabled)
                hdmiConfigure(HDMIData.format, HDMIData.pixelFormat, HDMIData.componentDepth, HDMIData.colorimetry,
                              HDMIData.audioMode);
            OSAL_SEM_Signal(HDMIData.protSem);
        }
        if (mask & DVIHDMI_EVENT_CEC_MESSAGE)
            readCecMessages();
    }
    OSAL_TASK_Destroy(&HDMIData.taskHandle);
}

/* --- start and stop */

static u32 hdmiStop(void)
{
    __atomic_store_n(&HDMIData.stop, 1, __ATOMIC_RELEASE);
    OSAL_TASK_WaitClose(&HDMIData.taskHandle, STOP_WAIT_MS);
    /* A task that did not end would poll a closed node. */
    if (__atomic_load_n(&HDMIData.taskHandle, __ATOMIC_ACQUIRE))
        OSAL_TASK_Destroy(&HDMIData.taskHandle);
    return CDI_Close(HDMI);
}

static u32 readVideoCodes(const DVIHDMIExtendedCaps_cdi* caps)
{
    DVIHDMIVideoCaps_cdi lists;
    /* Zeroed pointers let the clean-up loop pass over lists that were not allocated after a
       failure. */
    memset(&lists, 0, sizeof lists);
    u32 status = BIST_OK;
    for (u32 i = 0; i < VIDEO_LISTS && status == BIST_OK; ++i) {
        lists.lists[i].count = caps->videoCapsCounts[i];
        /* One byte over keeps a count of 0 from asking for nothing. */
        lists.lists[i].codes = OSAL_MEM_AllocInit((u32)caps->videoCapsCounts[i] + 1u, 0);
        if (!lists.lists[i].codes)
            status = BIST_ERR_NO_MEMORY;
    }
    if (status == BIST_OK)
        status = HDMI_IOCTL(DVIHDMI_GET_VIDEO_CAPS, &lists, CDI_STATE_UNCHANGED);
    if (status == BIST_OK) {
        /* The driver fills four lists, but only the first one is kept. */
        HDMIData.vicCount = caps->videoCapsCounts[0];
        memcpy(HDMIData.vics, lists.lists[0].codes, HDMIData.vicCount);
        for (u32 i = 0; i < HDMIData.vicCount; ++i) {
            u32 format = 0;
            const u32 mapped = CDI_VicToVideoFormat(HDMIData.vics[i], &format);
            /* Keeps the error rather than 0, because 0 is itself a valid format and would make
               isFormatSupported accept it. */
            HDMIData.vicFormats[i] = mapped == BIST_OK ? format : mapped;
        }
    }
    for (u32 i = 0; i < VIDEO_LISTS; ++i)
        if (lists.lists[i].codes) {
            void* codes = lists.lists[i].codes;
            OSAL_MEM_Free(&codes);
        }
    return status;
}

/* Asks each extended-capability version offered; the last answer counts. */
static u32 readExtendedCaps(void)
{
    u32 versions = 0;
    /* A driver that cannot name its versions is no failure: hdmiInit then falls back to
       DVIHDMI_GET_CAPS. */
    if (CDI_Ioctl(HDMI, DVIHDMI_GET_CAPS_EX_VERSIONS, "DVIHDMI_GET_CAPS_EX_VERSIONS", &versions, CDI_STATE_UNCHANGED,
                  0) != BIST_OK)
        return BIST_OK;
    static const u32 kVersions[] = {DVIHDMI_CAPS_EX_VERSION_4, DVIHDMI_CAPS_EX_VERSION_8, DVIHDMI_CAPS_EX_VERSION_16};
    static const u32 kSizes[] = {8, 12, 20};
    u32 status = BIST_OK;
    for (u32 v = 0; v < 3; ++v) {
        if (!(versions & kVersions[v]))
            continue;
        DVIHDMIExtendedCaps_cdi caps;
        memset(&caps, 0, sizeof caps);
        DVIHDMIExtendedCapsRequest_cdi ask = {kVersions[v], &caps, kSizes[v]};
        status = HDMI_IOCTL(DVIHDMI_GET_CAPS_EX, &ask, CDI_STATE_UNCHANGED);
        if (status != BIST_OK)
            continue;
        HDMIData.cecSupported = (caps.flags & DVIHDMI_EXTCAP_CEC) != 0;
        /* The two smaller versions yield only the first connection count. The largest gives all
           three and may switch to the list of video codes. */
        if (kVersions[v] != DVIHDMI_CAPS_EX_VERSION_16) {
            HDMIData.connectionCount[0] = ((const u8*)&caps)[4];
            continue;
        }
        memcpy(HDMIData.connectionCount, caps.connectionCounts, CONNECTION_LISTS);
        if (caps.flags & DVIHDMI_EXTCAP_VIDEO_CODES) {
            HDMIData.vicListMode = 1;
            status = readVideoCodes(&caps);
        }
    }
    return status;
}

static u32 attachSources(u8 audioSource, u32 audioMode)
{
    u8* lists[CONNECTION_LISTS] = {NULL, NULL, NULL};
    u32 status = BIST_OK;
    for (u32 i = 0; i < CONNECTION_LISTS && status == BIST_OK; ++i) {
        lists[i] = OSAL_MEM_AllocInit((u32)HDMIData.connectionCount[i] + 1u, 0);
        if (!lists[i])
            status = BIST_ERR_NO_MEMORY;
    }
    if (status == BIST_OK) {
        DVIHDMIConnectionIds_cdi ids = {{lists[0], lists[1], lists[2]}};
        status = HDMI_IOCTL(DVIHDMI_GET_CONNECTION_IDS, &ids, CDI_STATE_UNCHANGED);
    }
    if (status == BIST_OK) {
        DVIHDMIAttach_cdi attach;
        /* The picture and the third entry use the first id their lists offer, while the audio
           entry is the caller's source. AUDIO_NONE leaves both entries after the picture empty,
           which is how muting works. */
        attach.bytes[0] = HDMIData.connectionCount[0] ? lists[0][0] : DVIHDMI_NO_SOURCE;
        attach.bytes[1] = audioMode == AUDIO_NONE ? DVIHDMI_NO_SOURCE : audioSource;
        attach.bytes[2] = audioMode == AUDIO_NONE || !HDMIData.connectionCount[2] ? DVIHDMI_NO_SOURCE : lists[2][0];
        status = HDMI_IOCTL(DVIHDMI_ATTACH_SOURCE, &attach, CDI_STATE_ATTACHED);
        if (status == BIST_OK)
            HDMIData.attachedAudioSource = audioSource;
    }
    for (u32 i = 0; i < CONNECTION_LISTS; ++i)
        if (lists[i]) {
            void* list = lists[i];
            OSAL_MEM_Free(&list);
        }
    return status;
}

/* Opens the device and brings it up to a running event task; on failure it is closed again. It
   expects a stopped session, so callers that change a setting run hdmiStop first. */
static u32 hdmiInit(u8 audioSource, u32 audioMode, u32 format, u32 pixel, u32 depth, u32 colorimetry)
{
    clearEdid();
    u32 status = CDI_Open(HDMI);
    if (status != BIST_OK)
        return status;
    HDMIData.vicListMode = 0;
    HDMIData.vicCount = 0;
    HDMIData.cecSupported = 0;
    status = readExtendedCaps();
    if (status == BIST_OK && !HDMIData.vicListMode) {
        DVIHDMICaps_cdi caps;
        memset(&caps, 0, sizeof caps);
        status = HDMI_IOCTL(DVIHDMI_GET_CAPS, &caps, CDI_STATE_UNCHANGED);
        if (status == BIST_OK) {
            HDMIData.supportedFormats = caps.resolutions;
            memcpy(HDMIData.connectionCount, caps.connectionCounts, CONNECTION_LISTS);
        }
    }
    if (status == BIST_OK)
        status = attachSources(audioSource, audioMode);
    if (status == BIST_OK) {
        /* The result is ignored on purpose of the flow: without a TV the session still starts, and
           the task configures when one is plugged in. Running it before the task exists keeps the
           two apart. */
        hdmiConfigure(format, pixel, depth, colorimetry, audioMode);
        /* Must precede the task's creation, or the task would see the old stop request and end at
           once. */
        __atomic_store_n(&HDMIData.stop, 0, __ATOMIC_RELEASE);
        status = HDMI_IOCTL(DVIHDMI_SUBSCRIBE_EVENTS, (void*)(uintptr_t)EVENT_MASK, CDI_STATE_UNCHANGED);
    }
    if (status == BIST_OK)
        status = OSAL_TASK_Create(&HDMIData.taskHandle, "&HDMIData.taskHandle", parseHDMIEvents, OSAL_TASK_ARG_NONE,
                                  NULL, 0);
    if (status != BIST_OK)
        CDI_Close(HDMI);
    return status;
}

/* --- public operations */

u32 HAL_HDMI_Init(void)
{
    if (initialised())
        return BIST_OK;
    memset(&HDMIData, 0, sizeof HDMIData);
    HDMIData.enabled = 1;
    HDMIData.format = FORMAT_480P;
    HDMIData.pixelFormat = PIXEL_AUTO;
    HDMIData.colorimetry = COLORIMETRY_AUTO;
    u32 status = OSAL_SEM_Create(&HDMIData.eventsSem, 0);
    if (status == BIST_OK)
        status = OSAL_SEM_Create(&HDMIData.protSem, 1);
    if (status == BIST_OK)
        status = hdmiInit(HDMIData.audioSource, HDMIData.audioMode, HDMIData.format, HDMIData.pixelFormat,
                          HDMIData.componentDepth, HDMIData.colorimetry);
    /* Undoes the start and leaves the module marked as not started, so HAL_HDMI_Init can be called
       again. */
    if (status != BIST_OK) {
        hdmiStop();
        OSAL_SEM_Destroy(&HDMIData.protSem);
        OSAL_SEM_Destroy(&HDMIData.eventsSem);
        return status;
    }
    __atomic_store_n(&MODULE_HAL_HDMI.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 HAL_HDMI_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* The task must be gone before the semaphores it waits on and signals are destroyed. */
    hdmiStop();
    OSAL_SEM_Destroy(&HDMIData.protSem);
    OSAL_SEM_Destroy(&HDMIData.eventsSem);
    __atomic_store_n(&MODULE_HAL_HDMI.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 HAL_HDMI_Probe(void)
{
    if (CDI_Open(HDMI) == BIST_OK)
        CDI_Close(HDMI);
    return BIST_OK;
}

u32 HAL_HDMI_I2CTest(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (OSAL_SEM_Wait(HDMIData.protSem) != BIST_OK)
        return BIST_ERR_OS;
    u32 status = HAL_HDMI_ERR_CHIP;
    const u32 s = state();
    /* A block can only be read with a TV connected, so without one the answer is HAL_HDMI_ERR_CHIP
       too. The zeroed record asks for block 0. */
    if (s == CDI_STATE_CONFIGURED || s == CDI_STATE_HDMI_CONNECTED || s == STATE_STARTED) {
        EEDIDBlock_cdi block;
        memset(&block, 0, sizeof block);
        if (HDMI_IOCTL(DVIHDMI_GET_EEDID_BLOCK, &block, CDI_STATE_UNCHANGED) == BIST_OK)
            status = BIST_OK;
    }
    OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

/* Values of HAL_HDMI_KEEP are filled in from the held settings first, then the whole set is
   compared, so repeating the current configuration costs no restart and no flicker of the output. */
u32 HAL_HDMI_SetVideoConfiguration(u32 format, u32 pixelFormat, u32 depth, u32 colorimetry)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (format == HAL_HDMI_KEEP)
        format = HDMIData.format;
    if (pixelFormat == HAL_HDMI_KEEP)
        pixelFormat = HDMIData.pixelFormat;
    if (depth == HAL_HDMI_KEEP)
        depth = HDMIData.componentDepth;
    if (colorimetry == HAL_HDMI_KEEP)
        colorimetry = HDMIData.colorimetry;
    if (format > LAST_FORMAT)
        return BIST_ERR_PARAMETER;
    u32 status = isFormatSupported(format);
    if (status != BIST_OK)
        return status;
    if (HDMIData.enabled && format == HDMIData.format && pixelFormat == HDMIData.pixelFormat &&
        depth == HDMIData.componentDepth && colorimetry == HDMIData.colorimetry)
        return BIST_OK;
    if (OSAL_SEM_Wait(HDMIData.protSem) != BIST_OK)
        return BIST_ERR_OS;
    HDMIData.enabled = 1;
    hdmiStop();
    status = hdmiInit(HDMIData.audioSource, HDMIData.audioMode, format, pixelFormat, depth, colorimetry);
    if (status == BIST_OK) {
        /* The settings are kept only if a TV was reached. They are stored as asked for: a pixel
           format of 4 replaces the resolved one, so the same request compares equal next time. */
        if (state() >= CDI_STATE_HDMI_CONNECTED) {
            HDMIData.format = format;
            HDMIData.pixelFormat = pixelFormat;
            HDMIData.componentDepth = depth;
            HDMIData.colorimetry = colorimetry;
        } else {
            status = HAL_HDMI_ERR_NOT_ATTACHED;
        }
    }
    OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

static u32 getValue(const u32* value, u32* out)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!out)
        return BIST_ERR_PARAMETER;
    *out = *value;
    return BIST_OK;
}

u32 HAL_HDMI_GetVideoFormat(u32* format)
{
    return getValue(&HDMIData.format, format);
}

u32 HAL_HDMI_GetPixelFormat(u32* pixelFormat)
{
    return getValue(&HDMIData.pixelFormat, pixelFormat);
}

u32 HAL_HDMI_GetComponentDepth(u32* depth)
{
    return getValue(&HDMIData.componentDepth, depth);
}

/* Unlike the other getters this resolves the automatic value, giving 0 or 1 according to the held
   format. */
u32 HAL_HDMI_GetColorimetry(u32* colorimetry)
{
    const u32 status = getValue(&HDMIData.colorimetry, colorimetry);
    if (status == BIST_OK && *colorimetry == COLORIMETRY_AUTO)
        *colorimetry = autoColorimetry(HDMIData.format);
    return status;
}

/* Under the lock: 0 when a TV's E-EDID is at hand. */
static u32 tvReadable(void)
{
    if (state() < CDI_STATE_HDMI_CONNECTED)
        return HAL_HDMI_ERR_NOT_ATTACHED;
    if (!HDMIData.edidRead)
        return HAL_HDMI_ERR_NO_EEDID;
    return BIST_OK;
}

/* Copies one byte per format index, so the caller's array must hold HAL_HDMI_FORMATS bytes. */
u32 HAL_HDMI_GetTVVIC(u8* formats)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!formats)
        return BIST_ERR_PARAMETER;
    if (OSAL_SEM_Wait(HDMIData.protSem) != BIST_OK)
        return BIST_ERR_OS;
    const u32 status = tvReadable();
    if (status == BIST_OK)
        memcpy(formats, HDMIData.tv.formats, HAL_HDMI_FORMATS);
    OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

u32 HAL_HDMI_GetTVName(char* name, u32 size)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!name || size == 0)
        return BIST_ERR_PARAMETER;
    if (OSAL_SEM_Wait(HDMIData.protSem) != BIST_OK)
        return BIST_ERR_OS;
    u32 status = tvReadable();
    /* A TV whose E-EDID was read but carries no name gets its own error, distinct from a missing
       E-EDID. */
    if (status == BIST_OK && HDMIData.tv.name[0] == '\0')
        status = HAL_HDMI_ERR_NO_NAME;
    if (status == BIST_OK) {
        /* A short buffer gets the name cut, still terminated. */
        strncpy(name, HDMIData.tv.name, size);
        name[size - 1] = '\0';
    }
    OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

u32 HAL_HDMI_GetCECVendorID(u32* index, u32* vendorId)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!index || !vendorId)
        return BIST_ERR_PARAMETER;
    if (!HDMIData.cecSupported)
        return BIST_ERR_DRV_NOT_SUPPORTED;
    if (state() < CDI_STATE_HDMI_CONNECTED)
        return HAL_HDMI_ERR_NOT_ATTACHED;
    /* Drops signals left by vendor ids that arrived unasked, which would otherwise end the wait
       below before the new answer. */
    OSAL_SEM_Reset(HDMIData.eventsSem);
    if (OSAL_SEM_Wait(HDMIData.protSem) != BIST_OK)
        return BIST_ERR_OS;
    HDMIData.cecVendorIndex = 0;
    HDMIData.cecVendorId = 0;
    DVIHDMICECMessage message;
    memset(&message, 0, sizeof message);
    /* The sender goes in the high four bits and the receiver in the low four: 15 << 4 is 0xF0,
       from unregistered to address 0, the TV. */
    message.header = (u8)(CEC_UNREGISTERED << 4);
    message.length = 1;
    message.data[0] = CEC_GIVE_VENDOR_ID;
    u32 status = HDMI_IOCTL(DVIHDMI_QRT_CEC_WRITE, &message, CDI_STATE_UNCHANGED);
    /* The lock must be released before the wait, because readCecMessages needs it to store the
       answer. */
    OSAL_SEM_Signal(HDMIData.protSem);
    if (status == BIST_ERR_DRV_TIMEOUT)
        return HAL_HDMI_ERR_CEC_NO_ACK;
    if (status != BIST_OK)
        return status;
    if (OSAL_SEM_WaitTimeout(HDMIData.eventsSem, CEC_ANSWER_MS) != BIST_OK)
        return BIST_ERR_TIMEOUT;
    *index = HDMIData.cecVendorIndex;
    *vendorId = HDMIData.cecVendorId;
    return BIST_OK;
}

/* The switches below may come before set-up: they then only note what is
 * wanted, for there is no transmitter task to restart yet. */
static u32 lockSwitch(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    return OSAL_SEM_Wait(HDMIData.protSem) == BIST_OK ? BIST_OK : BIST_ERR_OS;
}

/* A nonzero argument turns the output off. The device is opened or closed only if its state
   differs from the wish, so repeated calls do nothing more. */
u32 HAL_HDMI_SetOutputEnable(u32 disable)
{
    const u32 locked = lockSwitch();
    if (locked == BIST_ERR_OS)
        return locked;
    u32 status = BIST_OK;
    if (locked == BIST_OK) {
        if (!disable && state() == CDI_STATE_CLOSED)
            status = hdmiInit(HDMIData.audioSource, HDMIData.audioMode, HDMIData.format, HDMIData.pixelFormat,
                              HDMIData.componentDepth, HDMIData.colorimetry);
        else if (disable && state() != CDI_STATE_CLOSED)
            hdmiStop();
    }
    HDMIData.enabled = disable ? 0 : 1;
    if (locked == BIST_OK)
        OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

u32 HAL_HDMI_SetAudioMute(u32 mute)
{
    const u32 locked = lockSwitch();
    if (locked != BIST_OK)
        return locked == BIST_ERR_OS ? locked : BIST_OK;
    /* audioMode itself is left alone, so unmuting finds the mode to return to. */
    const u32 wanted = mute ? AUDIO_NONE : HDMIData.audioMode;
    u32 status = BIST_OK;
    if (wanted != HDMIData.appliedAudioMode) {
        hdmiStop();
        status = hdmiInit(HDMIData.attachedAudioSource, wanted, HDMIData.format, HDMIData.pixelFormat,
                          HDMIData.componentDepth, HDMIData.colorimetry);
    }
    OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

u32 HAL_HDMI_SetAudioSource(u8 source)
{
    HDMIData.audioSource = source;
    const u32 locked = lockSwitch();
    if (locked != BIST_OK)
        return locked == BIST_ERR_OS ? locked : BIST_OK;
    u32 status = BIST_OK;
    /* A muted transmitter also counts as a mismatch, so setting a source while muted restarts it
       with sound. In mode 0 a new source alone causes no restart. */
    if (HDMIData.appliedAudioMode != HDMIData.audioMode ||
        (HDMIData.audioMode != 0 && source != HDMIData.attachedAudioSource)) {
        hdmiStop();
        status = hdmiInit(source, HDMIData.audioMode, HDMIData.format, HDMIData.pixelFormat, HDMIData.componentDepth,
                          HDMIData.colorimetry);
    }
    OSAL_SEM_Signal(HDMIData.protSem);
    return status;
}

u32 HAL_HDMI_ResetHotplugCounters(void)
{
    __atomic_store_n(&HDMIData.connectCount, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&HDMIData.disconnectCount, 0, __ATOMIC_RELAXED);
    return BIST_OK;
}

/* Works without set-up, as the counters need no lock. They are u8 and wrap from 255 to 0, and the
   two are read one after the other, not as a single snapshot. */
u32 HAL_HDMI_GetHotplugCounters(u8* connects, u8* disconnects)
{
    if (!connects || !disconnects)
        return BIST_ERR_PARAMETER;
    *connects = __atomic_load_n(&HDMIData.connectCount, __ATOMIC_RELAXED);
    *disconnects = __atomic_load_n(&HDMIData.disconnectCount, __ATOMIC_RELAXED);
    return BIST_OK;
}
