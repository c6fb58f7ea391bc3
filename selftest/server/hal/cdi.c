/*
 * Gives access to the device nodes under /dev/vaz by a device and an instance number instead of a
 * path. CDI_Init fills gNodes from the constant kClasses and has to come first; until then the
 * lookups through node() answer BIST_ERR_NOT_STARTED. A node holds its handle, one memory mapping
 * and a state word, which opening, closing and mapping set themselves and which CDI_Ioctl and
 * CDI_SetState set as the caller asks. The transfers themselves are left to the POSIX layer. The
 * tables at the end translate video formats and key codes and need no initialisation.
 */
#include "server/hal/cdi.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"

#include <fcntl.h>
#include <stddef.h>

/* Calls have to exceed this to be logged: 1000 ms is not reported, 1001 ms is. */
#define SLOW_CALL_MS 1000u

/* Its initialised flag opens and closes the module; here it is read and written with atomic
   operations only. */
MODULE_RECORD MODULE_CDI = {0, "CDI"};

/* One kind of device: the paths of its instances, how many there are, and the flags they are
   opened with. The count has to match the listed paths, because the slots behind them are null and
   only the count keeps the other functions away from them. */
typedef struct CDI_CLASS {
    const char* paths[CDI_MAX_INSTANCES];
    u8 instances;
    s32 openFlags;
} CDI_CLASS;

#define RW O_RDWR
#define RO O_RDONLY

/* Paths by instance; the elementary filter is one node opened afresh for
 * each filter. NVRAM 0 is opened read-only (see CDI_Init). */
static const CDI_CLASS kClasses[CDI_DEVICE_COUNT] = {
    [CDI_DEVICE_TUNER] = {{"/dev/vaz/tuner0", "/dev/vaz/tuner1", "/dev/vaz/tuner2", "/dev/vaz/tuner3",
                           "/dev/vaz/tuner4", "/dev/vaz/tuner5", "/dev/vaz/tuner6", "/dev/vaz/tuner7",
                           "/dev/vaz/tuner8", "/dev/vaz/tuner9"}, 10, RW},
    [CDI_DEVICE_RF_MICRO] = {{"/dev/vaz/rfmicro"}, 1, RW},
    [CDI_DEVICE_FRONTEND_CONTROL] = {{"/dev/vaz/frontendcontrol"}, 1, RW},
    [CDI_DEVICE_TUNER_BONDING] = {{"/dev/vaz/tunerbond0"}, 1, RW},
    [CDI_DEVICE_DEMUX_CONTROL] = {{"/dev/vaz/demux0/control"}, 1, RW},
    [CDI_DEVICE_TS_CHANNEL] = {{"/dev/vaz/demux0/tschannel0", "/dev/vaz/demux0/tschannel1",
                                "/dev/vaz/demux0/tschannel2", "/dev/vaz/demux0/tschannel3",
                                "/dev/vaz/demux0/tschannel4", "/dev/vaz/demux0/tschannel5",
                                "/dev/vaz/demux0/tschannel6", "/dev/vaz/demux0/tschannel7",
                                "/dev/vaz/demux0/tschannel8"}, 9, RW},
    [CDI_DEVICE_TPID_FILTER] = {{"/dev/vaz/demux0/tpidfilter0", "/dev/vaz/demux0/tpidfilter1",
                                 "/dev/vaz/demux0/tpidfilter2", "/dev/vaz/demux0/tpidfilter3",
                                 "/dev/vaz/demux0/tpidfilter4", "/dev/vaz/demux0/tpidfilter5",
                                 "/dev/vaz/demux0/tpidfilter6", "/dev/vaz/demux0/tpidfilter7",
                                 "/dev/vaz/demux0/tpidfilter8"}, 9, RW},
    [CDI_DEVICE_ELEMENTARY_FILTER] = {{"/dev/vaz/demux0/elementaryfilter", "/dev/vaz/demux0/elementaryfilter",
                                       "/dev/vaz/demux0/elementaryfilter", "/dev/vaz/demux0/elementaryfilter",
                                       "/dev/vaz/demux0/elementaryfilter"}, 5, RW},
    [CDI_DEVICE_CLOCK_FILTER] = {{"/dev/vaz/demux0/clockfilter0", "/dev/vaz/demux0/clockfilter1",
                                  "/dev/vaz/demux0/clockfilter2", "/dev/vaz/demux0/clockfilter3"}, 4, RW},
    [CDI_DEVICE_REMUX] = {{"/dev/vaz/demux0/remux0", "/dev/vaz/demux0/remux1", "/dev/vaz/demux0/remux2",
                           "/dev/vaz/demux0/remux3"}, 4, RW},
    [CDI_DEVICE_DEMUX_INPUT] = {{"/dev/vaz/demux0/input0", "/dev/vaz/demux0/input1",
                                 "/dev/vaz/demux0/input2"}, 3, RW},
    [CDI_DEVICE_DEMUX_OUTPUT] = {{"/dev/vaz/demux0/output0", "/dev/vaz/demux0/output1",
                                  "/dev/vaz/demux0/output2", "/dev/vaz/demux0/output3"}, 4, RW},
    [CDI_DEVICE_FRAME_FILTER] = {{"/dev/vaz/demux0/framefilter"}, 1, RW},
    [CDI_DEVICE_VIDEO_DECODER] = {{"/dev/vaz/videodecoder0", "/dev/vaz/videodecoder1"}, 2, RW},
    [CDI_DEVICE_IFRAME_DECODER] = {{"/dev/vaz/iframedecoder0"}, 1, O_WRONLY | O_NONBLOCK},
    [CDI_DEVICE_AUDIO_DECODER] = {{"/dev/vaz/audiodecoder0", "/dev/vaz/audiodecoder1", "/dev/vaz/audiodecoder2",
                                   "/dev/vaz/audiodecoder3"}, 4, RW},
    [CDI_DEVICE_AUDIO_MIXER] = {{"/dev/vaz/audiomixer0", "/dev/vaz/audiomixer1"}, 2, RW},
    [CDI_DEVICE_CLOCK_SYNC] = {{"/dev/vaz/clocksync0", "/dev/vaz/clocksync1"}, 2, RW},
    [CDI_DEVICE_SMARTCARD_READER] = {{"/dev/vaz/screader0"}, 1, RW},
    [CDI_DEVICE_SURFACE] = {{"/dev/vaz/surface0", "/dev/vaz/surface1", "/dev/vaz/surface2", "/dev/vaz/surface3",
                             "/dev/vaz/surface4", "/dev/vaz/surface5"}, 6, RW},
    [CDI_DEVICE_BLITTER] = {{"/dev/vaz/blitter"}, 1, RW},
    [CDI_DEVICE_BLENDER] = {{"/dev/vaz/blender0", "/dev/vaz/blender1", "/dev/vaz/blender2"}, 3, RW},
    [CDI_DEVICE_DENC] = {{"/dev/vaz/avoutput0/denc0"}, 1, RW},
    [CDI_DEVICE_HD_DAC] = {{"/dev/vaz/avoutput0/hddac0"}, 1, RW},
    [CDI_DEVICE_AUDIO_OUTPUT] = {{"/dev/vaz/avoutput0/audiooutput0", "/dev/vaz/avoutput0/audiooutput1"}, 2, RW},
    [CDI_DEVICE_AV_MIXER] = {{"/dev/vaz/avoutput0/avmixer0", "/dev/vaz/avoutput0/avmixer1"}, 2, RW},
    [CDI_DEVICE_RF_REMODULATOR] = {{"/dev/vaz/avoutput0/remod0"}, 1, RW},
    [CDI_DEVICE_COMPOSITE_OUTLET] = {{"/dev/vaz/avoutput0/cvbscinch0"}, 1, RW},
    [CDI_DEVICE_STEREO_AUDIO_OUTLET] = {{"/dev/vaz/avoutput0/stereoaudiocinch0"}, 1, RW},
    [CDI_DEVICE_USHIDEN_OUTLET] = {{"/dev/vaz/avoutput0/ushiden0"}, 1, RW},
    [CDI_DEVICE_COMPONENT_OUTLET] = {{"/dev/vaz/avoutput0/yuvcinch0"}, 1, RW},
    [CDI_DEVICE_NVRAM] = {{"/dev/vaz/nvram0", "/dev/vaz/nvram1"}, 2, RW},
    [CDI_DEVICE_CONTIGUOUS_MEMORY] = {{"/dev/vaz/contiguousmemory0"}, 1, RW},
    [CDI_DEVICE_REMOTE_INPUT] = {{"/dev/vaz/userinputremote0", "/dev/vaz/userinputremote1"}, 2, RO},
    [CDI_DEVICE_FRONT_PANEL_INPUT] = {{"/dev/vaz/userinputfp"}, 1, RO},
    [CDI_DEVICE_FRONT_PANEL_INDICATOR] = {{"/dev/vaz/fpindicator"}, 1, RW},
    [CDI_DEVICE_IR_BLASTER] = {{"/dev/vaz/irblaster"}, 1, RW},
    [CDI_DEVICE_TEMPERATURE_SENSORS] = {{"/dev/vaz/temperaturesensors"}, 1, RW},
    [CDI_DEVICE_VERSION_INFORMATION] = {{"/dev/vaz/versioninformation"}, 1, RO},
    [CDI_DEVICE_RESET_CONTROL] = {{"/dev/vaz/resetcontrol"}, 1, RW},
    [CDI_DEVICE_POWER] = {{"/dev/vaz/power"}, 1, RW},
    [CDI_DEVICE_FANS] = {{"/dev/vaz/fans"}, 1, RW},
    [CDI_DEVICE_SELF_TEST] = {{"/dev/vaz/selftest"}, 1, RW},
    [CDI_DEVICE_MODEM] = {{"/dev/vaz/modem0"}, 1, O_RDWR | O_NONBLOCK},
    [CDI_DEVICE_HDMI] = {{"/dev/vaz/digitaloutput0/hdmi0"}, 1, RW},
    [CDI_DEVICE_SPDIF_FORMATTER] = {{"/dev/vaz/digitaloutput0/spdifformatter0"}, 1, RW},
    [CDI_DEVICE_RF4CE_CONTROL] = {{"/dev/vaz/rf4ce/control"}, 1, RW},
    [CDI_DEVICE_RF4CE_KEY_INPUT] = {{"/dev/vaz/rf4ce/zrcinput"}, 1, RW},
    [CDI_DEVICE_VIDEO_ENCODER] = {{"/dev/vaz/videoencoder0", "/dev/vaz/videoencoder1"}, 2, RW},
    [CDI_DEVICE_AUDIO_ENCODER] = {{"/dev/vaz/audioencoder0", "/dev/vaz/audioencoder1"}, 2, RW},
    [CDI_DEVICE_MUXER] = {{"/dev/vaz/muxer0", "/dev/vaz/muxer1"}, 2, RW},
    [CDI_DEVICE_TRANSCODE_OUTPUT] = {{"/dev/vaz/transcodeoutput0", "/dev/vaz/transcodeoutput1"}, 2, RW},
    [CDI_DEVICE_CA_CARD_READER] = {{"/dev/vaz/demux0/icam0/icamscreader0"}, 1, RW},
};

/* Each row has room for CDI_MAX_INSTANCES, but a class uses only its own count: a video decoder
   has the slots 0 and 1, and node() refuses the rest. */
static CDI_NODE gNodes[CDI_DEVICE_COUNT][CDI_MAX_INSTANCES];

/* A node's state word is kept by the module's tasks and read by the
 * commands' threads: one word, read and written atomically. */
static u32 stateOf(const CDI_NODE* n)
{
    /* Pairs with the release in setStateOf: a thread that sees a new state also sees what the
       setting thread wrote to the node before it. */
    return __atomic_load_n(&n->state, __ATOMIC_ACQUIRE);
}

static void setStateOf(CDI_NODE* n, u32 state)
{
    __atomic_store_n(&n->state, state, __ATOMIC_RELEASE);
}

static int initialised(void)
{
    /* Pairs with the release store that ends CDI_Init, so a thread that sees the flag also sees
       the filled node table. */
    return __atomic_load_n(&MODULE_CDI.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* The node, or null with the status to answer. */
static CDI_NODE* node(u32 device, u32 instance, u32* status)
{
    /* Tested before the numbers, so even a wrong device answers "not started" until CDI_Init has
       run. */
    if (!initialised()) {
        *status = BIST_ERR_NOT_STARTED;
        return NULL;
    }
    /* The device has to be tested first, as it indexes kClasses in the second test. The limit is
       the class's own count: tuner 9 is accepted, tuner 10 is not. */
    if (device >= CDI_DEVICE_COUNT || instance >= kClasses[device].instances) {
        *status = BIST_ERR_PARAMETER;
        return NULL;
    }
    *status = BIST_OK;
    return &gNodes[device][instance];
}

/* The slow call in both logs; request null for an open. */
static void reportSlow(u32 startMs, const char* path, const char* request)
{
    /* Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
       0x100 gives 0x200, which is 512 ms. */
    const u32 elapsed = OSAL_TIME_CurrentMs() - startMs;
    if (elapsed <= SLOW_CALL_MS)
        return;
    if (request) {
        DEBUG_PRINT("bist_cdi: ioctl(%s, %s) took %ums\n", path, request, elapsed);
        OSAL_SYSLOG_Print("bist_cdi: ioctl(%s, %s) took %ums\n", path, request, elapsed);
    } else {
        DEBUG_PRINT("bist_cdi: %s took %ums to open\n", path, elapsed);
        OSAL_SYSLOG_Print("bist_cdi: %s took %ums to open\n", path, elapsed);
    }
}

/* Sets up the nodes without opening a device. A second call returns at once and leaves open nodes
   alone, where running the loop again would lose their descriptors. */
u32 CDI_Init(void)
{
    if (initialised())
        return BIST_OK;
    for (u32 d = 0; d < CDI_DEVICE_COUNT; ++d)
        for (u32 i = 0; i < kClasses[d].instances; ++i) {
            CDI_NODE* n = &gNodes[d][i];
            /* Minus one means "not open". The static table starts out as zeros, and 0 is a valid
               descriptor that CDI_Close would go on to close. */
            n->handle.descriptor = -1;
            n->handle.openFlags = kClasses[d].openFlags;
            n->handle.name = kClasses[d].paths[i];
            /* The null address is the sign for "no mapping" that CDI_Munmap and the two map
               queries test. */
            n->map = (POSIX_MemoryMap){0, 0, NULL, POSIX_MAP_READ};
            setStateOf(n, CDI_STATE_CLOSED);
        }
    /* Overrides the class's read-write flags for the first NVRAM alone; nvram1 keeps them. It has
       to follow the loop, which would write the class's flags over it. */
    gNodes[CDI_DEVICE_NVRAM][0].handle.openFlags = O_RDONLY;
    /* Raised last, so that no other thread gets a node that is only half filled. */
    __atomic_store_n(&MODULE_CDI.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Only lowers the flag; descriptors and mappings stay as they are. Callers have to unmap and close
   their nodes beforehand, because CDI_Munmap and CDI_Close answer "not started" from here on. So
   does a second CDI_Term. */
u32 CDI_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    __atomic_store_n(&MODULE_CDI.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Looks for the path in the file system and neither opens the node nor reads its state. Whatever
   keeps the path from being found, the answer is BIST_ERR_DRV_NOT_SUPPORTED. */
u32 CDI_NodeExists(u32 device, u32 instance)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    return OSAL_FILE_Exists(n->handle.name) == BIST_OK ? BIST_OK : BIST_ERR_DRV_NOT_SUPPORTED;
}

/* The path handed out is a string constant of kClasses: it stays valid for the whole run and is
   not to be freed. */
u32 CDI_GetNodePath(u32 device, u32 instance, const char** path)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!path)
        return BIST_ERR_PARAMETER;
    *path = n->handle.name;
    return BIST_OK;
}

/* Does not go through node(), as there is no instance to check, and so repeats its two tests. The
   count is the table's, not that of the nodes present: tuners answer 10 on any box. */
u32 CDI_GetInstanceCount(u32 device, u8* count)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (device >= CDI_DEVICE_COUNT || !count)
        return BIST_ERR_PARAMETER;
    *count = kClasses[device].instances;
    return BIST_OK;
}

/* A snapshot: another thread may change the state right after it is read. */
u32 CDI_GetState(u32 device, u32 instance, u32* state)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!state)
        return BIST_ERR_PARAMETER;
    *state = stateOf(n);
    return BIST_OK;
}

/* Records a state without touching the device. CDI_STATE_UNCHANGED writes nothing, though the
   device and instance are still checked. */
u32 CDI_SetState(u32 device, u32 instance, u32 state)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (state != CDI_STATE_UNCHANGED)
        setStateOf(n, state);
    return BIST_OK;
}

/* Passes when the state shares at least one bit with the mask, so a mask can admit several states
   at once. A mask of 0 fails for any state. */
u32 CDI_CheckState(u32 device, u32 instance, u32 mask)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    return (stateOf(n) & mask) ? BIST_OK : BIST_ERR_NOT_STARTED;
}

u32 CDI_Open(u32 device, u32 instance)
{
    const u32 startMs = OSAL_TIME_CurrentMs();
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    /* A node in the open state keeps its descriptor, so opening it again does no harm and costs no
       driver call. */
    if (stateOf(n) == CDI_STATE_OPEN)
        return BIST_OK;
    status = POSIX_open_impl(&n->handle, 1);
    if (status != BIST_OK) {
        /* Puts the "not open" mark back, so that a later CDI_Close does not act on whatever the
           failed attempt left in the handle. */
        n->handle.descriptor = -1;
        return status;
    }
    /* Set only once the descriptor is in place, so a thread that sees the open state finds a
       usable handle. Only successful opens are timed below. */
    setStateOf(n, CDI_STATE_OPEN);
    reportSlow(startMs, n->handle.name, NULL);
    return BIST_OK;
}

u32 CDI_Close(u32 device, u32 instance)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    /* A node that is not open skips the driver call and still ends as closed with BIST_OK. If
       closing fails, descriptor and state stay as they were. The mapping is not touched: n->map
       keeps its address until CDI_Munmap. */
    if (n->handle.descriptor >= 0) {
        status = POSIX_close(&n->handle);
        if (status != BIST_OK)
            return status;
    }
    n->handle.descriptor = -1;
    setStateOf(n, CDI_STATE_CLOSED);
    return BIST_OK;
}

/* Sends a request to the driver and, if it succeeds, moves the node to newState. The request's
   name serves the logs and may be null. */
u32 CDI_Ioctl(u32 device, u32 instance, u32 request, const char* requestName, void* argument, u32 newState,
              u8 logErrors)
{
    const u32 startMs = OSAL_TIME_CurrentMs();
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    status = POSIX_ioctl_impl(&n->handle, request, requestName ? requestName : "?", argument, logErrors);
    /* A failed request leaves the state alone, and so does CDI_STATE_UNCHANGED, for requests that
       only query. The comparison saves a store when the node is in that state already. */
    if (status == BIST_OK && newState != stateOf(n) && newState != CDI_STATE_UNCHANGED)
        setStateOf(n, newState);
    /* The "?" matters here: a null name would make reportSlow write the line for an open. Unlike
       in CDI_Open, failed calls are timed too. */
    reportSlow(startMs, n->handle.name, requestName ? requestName : "?");
    return status;
}

/* Maps length bytes from the start of the node. The node has one mapping record, which the two map
   queries and CDI_Munmap work from. */
u32 CDI_Mmap(u32 device, u32 instance, u32 length, u8 readOnly)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    n->map.offset = 0;
    n->map.length = length;
    n->map.access = readOnly ? POSIX_MAP_READ : POSIX_MAP_READWRITE;
    status = POSIX_mmap(&n->handle, &n->map);
    if (status != BIST_OK) {
        /* The queries take any other address for a live mapping, so none may remain after a
           failure. */
        n->map.address = NULL;
        return status;
    }
    /* The transcode output has a mapped state of its own, so a CDI_CheckState mask for it has to
       name that one. */
    setStateOf(n, device == CDI_DEVICE_TRANSCODE_OUTPUT ? CDI_STATE_TRANSCODE_MAPPED : CDI_STATE_MAPPED);
    return BIST_OK;
}

/* Needs a mapping made by CDI_Mmap. On success the node goes back to the configured state, not to
   open; on failure the address and state stay, so the call can be repeated. */
u32 CDI_Munmap(u32 device, u32 instance)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!n->map.address)
        return BIST_ERR_NOT_STARTED;
    status = POSIX_munmap(&n->handle, &n->map);
    if (status != BIST_OK)
        return status;
    n->map.address = NULL;
    setStateOf(n, CDI_STATE_CONFIGURED);
    return BIST_OK;
}

/* BIST_ERR_NOT_STARTED has two causes here: the module is not initialised, or the node has no
   mapping. The address is good only until CDI_Munmap. */
u32 CDI_GetMapAddress(u32 device, u32 instance, void** address)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!address)
        return BIST_ERR_PARAMETER;
    if (!n->map.address)
        return BIST_ERR_NOT_STARTED;
    *address = n->map.address;
    return BIST_OK;
}

u32 CDI_GetMapLength(u32 device, u32 instance, u32* length)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!length)
        return BIST_ERR_PARAMETER;
    /* The address decides, not the length: the length field keeps its old value after an unmap or
       a failed mapping. */
    if (!n->map.address)
        return BIST_ERR_NOT_STARTED;
    *length = n->map.length;
    return BIST_OK;
}

/* Neither checks nor changes the node's state. A node that was not opened passes its descriptor of
   -1 on, and the POSIX layer's status is the answer. */
u32 CDI_Read(u32 device, u32 instance, void* buffer, u32 length, u32* count)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!buffer || !count)
        return BIST_ERR_PARAMETER;
    return POSIX_read(&n->handle, buffer, length, count);
}

/* Works like CDI_Read in the other direction; count is required here as well, so the caller can
   see how much of length went out. */
u32 CDI_Write(u32 device, u32 instance, const void* buffer, u32 length, u32* count)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!buffer || !count)
        return BIST_ERR_PARAMETER;
    return POSIX_write(&n->handle, buffer, length, count);
}

/* The offset is widened to 64 bits for the POSIX layer, but as a 32-bit parameter it reaches no
   further than 4 GiB less one byte. */
u32 CDI_Seek(u32 device, u32 instance, u32 offset)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    return POSIX_lseek(&n->handle, (u64)offset);
}

u32 CDI_Poll(u32 device, u32 instance, u32 timeoutMs, u32* events)
{
    u32 status;
    CDI_NODE* n = node(device, instance, &status);
    if (!n)
        return status;
    if (!events)
        return BIST_ERR_PARAMETER;
    /* The timeout becomes signed. Without the limit 0xFFFFFFFF would turn into -1, which poll
       takes as waiting without end; limited, it is about 24.8 days. */
    return POSIX_poll(&n->handle, (s32)(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeoutMs), events);
}

/* Polls several nodes in one call. The events field of an entry goes in as the events wanted and
   comes back as the flags of the result, so it has to be set again before the next call. */
u32 CDI_PollList(CDI_POLL_ENTRY* entries, u32 count, u32 timeoutMs)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!entries || count == 0)
        return BIST_ERR_PARAMETER;
    /* The local list has a fixed size. Entries past it are not polled and keep their events field
       as given. */
    if (count > POSIX_POLL_LIST_MAX)
        count = POSIX_POLL_LIST_MAX;
    POSIX_PollEntry list[POSIX_POLL_LIST_MAX];
    for (u32 i = 0; i < count; ++i) {
        u32 status;
        /* One wrong device or instance ends the call before the poll, with the events of all
           entries still untouched. */
        CDI_NODE* n = node(entries[i].device, entries[i].instance, &status);
        if (!n)
            return status;
        list[i].descriptor = n->handle.descriptor;
        list[i].openFlags = n->handle.openFlags;
        list[i].name = n->handle.name;
        list[i].flags = entries[i].events;
    }
    const u32 status =
        POSIX_pollList(list, count, (s32)(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeoutMs));
    /* Copied back whatever the status is, so the requested events are overwritten after a failed
       poll too. */
    for (u32 i = 0; i < count; ++i)
        entries[i].events = list[i].flags;
    return status;
}

/* --- code tables */

typedef struct VIDEO_FORMAT {
    /* The key that CDI_VicToVideoFormat searches for. The values in the table differ from each
       other, so the first match is the only one. */
    u8 vic;
    u32 resolution;   /* 0: none that the outputs take */
    u32 aspect;
} VIDEO_FORMAT;

#define ASPECT_4_3 16u
#define ASPECT_16_9 32u
/* Has to equal the number of rows: with fewer rows the array would end in zeros, and a VIC of 0
   would then find a format. */
#define VIDEO_FORMATS 25u

/* A row's position is the format number, so rows must not be reordered: VIC 16 stands in row 19
   and therefore gives format 19, with resolution 0x400000 and aspect 32. */
static const VIDEO_FORMAT kFormats[VIDEO_FORMATS] = {
    {6, 0x8, ASPECT_4_3},        {7, 0x8, ASPECT_16_9},       {2, 0x2, ASPECT_4_3},
    {3, 0x2, ASPECT_16_9},       {21, 0x80, ASPECT_4_3},      {22, 0x80, ASPECT_16_9},
    {17, 0x40, ASPECT_4_3},      {18, 0x40, ASPECT_16_9},     {60, 0x100, ASPECT_16_9},
    {61, 0x400, ASPECT_16_9},    {62, 0x800, ASPECT_16_9},    {19, 0x2000, ASPECT_16_9},
    {4, 0x4000, ASPECT_16_9},    {20, 0x1000000, ASPECT_16_9}, {5, 0x2000000, ASPECT_16_9},
    {32, 0x10000, ASPECT_16_9},  {33, 0x40000, ASPECT_16_9},  {34, 0x80000, ASPECT_16_9},
    {31, 0x200000, ASPECT_16_9}, {16, 0x400000, ASPECT_16_9}, {93, 0, 0},
    {94, 0, 0},                  {95, 0, 0},                  {96, 0, 0},
    {97, 0, 0},
};

/* Rows 0 to 7 count as SD, and row 8, VIC 60, is the first HD one. An SD row added later would
   have to go before it, with this number raised. */
#define FIRST_HD_FORMAT 8u

/* Format 0 gives resolution 0x8 and aspect 16. The rows 20 to 24 have no resolution and are
   refused like a number out of range, with both outputs left unwritten. */
u32 CDI_VideoFormatToResolution(u32 format, u32* resolution, u32* aspect)
{
    if (format >= VIDEO_FORMATS || !resolution || !aspect || kFormats[format].resolution == 0)
        return BIST_ERR_PARAMETER;
    *resolution = kFormats[format].resolution;
    *aspect = kFormats[format].aspect;
    return BIST_OK;
}

/* An unknown VIC leaves *format unwritten. A found format need not have a resolution: VIC 93 gives
   20, which CDI_VideoFormatToResolution refuses. */
u32 CDI_VicToVideoFormat(u32 vic, u32* format)
{
    if (!format)
        return BIST_ERR_PARAMETER;
    for (u32 f = 0; f < VIDEO_FORMATS; ++f)
        if (kFormats[f].vic == vic) {
            *format = f;
            return BIST_OK;
        }
    return BIST_ERR_NOT_SUPPORTED;
}

/* Goes by the row's position alone: format 7 gives 0, format 8 gives 1, and so do the rows without
   a resolution. */
u32 CDI_IsHDFormat(u32 format, u8* isHD)
{
    if (format >= VIDEO_FORMATS || !isHD)
        return BIST_ERR_PARAMETER;
    *isHD = format >= FIRST_HD_FORMAT;
    return BIST_OK;
}

/* Both bounds are included, so keys needs last - first + 1 entries: 0xE000 to 0xE014 takes 21
   bytes. A shorter array would be read past its end. */
typedef struct KEY_RANGE {
    u16 first;
    u16 last;
    const u8* keys;   /* one per code of the range */
} KEY_RANGE;

/* 0xFF stands for a code inside the range that has no key. */
static const u8 kSystemKeys[] = {17, 10, 15, 37, 38, 39, 32, 33, 0xFF, 0xFF, 0xFF,
                                 20, 0xFF, 0xFF, 19, 0xFF, 0xFF, 46, 29, 44, 43};
static const u8 kArrowKeys[] = {11, 12, 13, 14};
static const u8 kColourKeys[] = {23, 24, 25, 26};
static const u8 kDigitKeys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
/* Several codes may give the same key, here 40 for both 0xE404 and 0xE408, so the translation
   cannot be turned round without a choice. */
static const u8 kTransportKeys[] = {30, 35, 31, 21, 40, 36, 28, 48, 40, 28};
static const u8 kMenuKeys[] = {22, 47, 16, 18, 34, 42, 41, 43, 44};
static const u8 kRemoteKeys[] = {0xFF, 0xFF, 0xFF, 0xFF, 29, 46, 0xFF, 0xFF, 0xFF, 0xFF, 27, 29, 45};

/* The ranges do not overlap, so their order has no influence on the result. */
static const KEY_RANGE kKeyRanges[] = {
    {0xE000, 0xE014, kSystemKeys},    {0xE100, 0xE103, kArrowKeys}, {0xE200, 0xE203, kColourKeys},
    {0xE300, 0xE309, kDigitKeys},     {0xE400, 0xE409, kTransportKeys}, {0xE500, 0xE508, kMenuKeys},
    {0xE600, 0xE60C, kRemoteKeys},
};

/* Finds the range that holds the code and takes the key at the code's distance from its start:
   0xE102 is entry 2 of kArrowKeys and gives 13. */
u32 CDI_KeyCodeToKey(u32 cdiKey, u32* key)
{
    if (!key)
        return BIST_ERR_PARAMETER;
    for (size_t r = 0; r < sizeof kKeyRanges / sizeof kKeyRanges[0]; ++r) {
        const KEY_RANGE* range = &kKeyRanges[r];
        if (cdiKey < range->first || cdiKey > range->last)
            continue;
        const u8 found = range->keys[cdiKey - range->first];
        /* No other range can hold this code, so the search ends. 0xE008 gets the same error as a
           code outside the ranges, and *key stays unwritten in both cases. */
        if (found == 0xFF)
            break;
        *key = found;
        return BIST_OK;
    }
    return BIST_ERR_DRIVER;
}
