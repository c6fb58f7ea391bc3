/*
 * Builds, runs and takes down the demux path of each playback input through CDI node calls.
 * Configure stores the request in the input's record and links the nodes, Start sets the filters
 * going, InjectStart launches a task that fills the mapped ring chunk by chunk, and tearDown
 * undoes it all for Stop, Term, a new Configure or a failed one. Node instances are computed from
 * the input number, with 2 elementary and 3 TPID filters per input. The record is shared with the
 * task, so the stop flag is atomic and the ring is unmapped after the task has been ended.
 */
#include "server/hal/hal_demux.h"

#include "server/bist_http.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_demux.h"

#include <string.h>

#define RING_SIZE 2346240u    /* 12480 packets of 188 bytes */
/* A quarter of the ring. The driver may offer more, but one pass of the inject loop fills at most
   this much, so the stop flag is looked at again soon. */
#define CHUNK_MAX 586560u     /* 3120 packets */
#define EMPTY_CHUNK_WAIT_MS 50u
#define STOP_WAIT_MS 1000u
/* Selects by PES stream id instead of PID; PIDs have 13 bits, so no real one can equal it. */
#define PID_ANY_STREAM 0xFFFFu
#define KIND_VIDEO 0u
#define KIND_AUDIO 1u
#define CLOCK_SYNC_IDS_MAX 8u

MODULE_RECORD MODULE_HAL_DEMUX = {0, "HAL_DEMUX"};

/* One input's path. state tells tearDown whether there is anything to undo, ring is set from the
   mapping until tearDown, and connection is opened by HAL_DEMUX_InjectStart and closed by
   stopInjection. */
typedef struct DEMUX_RECORD {
    u32 input;
    HAL_DEMUX_PlayRequest request;
    u32 state;
    u8* ring;
    OSAL_TASK* taskHandle;
    HTTPCLIENT* connection;
    /* Each input its own: the end of one input's stream leaves the other
     * playing. */
    u8 stop;
} DEMUX_RECORD;

static DEMUX_RECORD DemuxConfig[HAL_DEMUX_INPUTS];

/* The acquire pairs with the release in HAL_DEMUX_Init: whoever sees the flag set also sees the
   prepared records. */
static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_DEMUX.initialised, __ATOMIC_ACQUIRE) != 0;
}

static u8 stopRequested(const DEMUX_RECORD* r)
{
    return __atomic_load_n(&r->stop, __ATOMIC_ACQUIRE);
}

static void setStop(DEMUX_RECORD* r, u8 value)
{
    __atomic_store_n(&r->stop, value, __ATOMIC_RELEASE);
}

static u8 qrtTransport(const HAL_DEMUX_PlayRequest* q)
{
    return q->streamType == 0 || q->streamType == 4;
}

/* A live path's PID filters are not attached to a channel, so nothing
 * opened them before their PID is set. */
static u32 openIfClosed(u32 device, u32 instance)
{
    u32 state = CDI_STATE_CLOSED;
    u32 status = CDI_GetState(device, instance, &state);
    if (status == BIST_OK && state == CDI_STATE_CLOSED)
        status = CDI_Open(device, instance);
    return status;
}

static u32 setTpid(u32 tpid, u16 pid)
{
    u32 status = openIfClosed(CDI_DEVICE_TPID_FILTER, tpid);
    if (status != BIST_OK)
        return status;
    u32 pidWord = pid;
    return CDI_IOCTL(CDI_DEVICE_TPID_FILTER, tpid, DEMUX_TPID_FILTER_SET_TPID, &pidWord, CDI_STATE_UNCHANGED);
}

/* Links two nodes by name: the source's node path goes to the other node with its length, the
   terminating zero counted. */
static u32 attachByName(u32 device, u32 instance, u32 request, const char* requestName, u32 sourceDevice,
                        u32 sourceInstance)
{
    const char* path = NULL;
    u32 status = CDI_GetNodePath(sourceDevice, sourceInstance, &path);
    if (status != BIST_OK)
        return status;
    CDIDeviceName_cdi name = {path, (u32)strlen(path) + 1};
    return CDI_Ioctl(device, instance, request, requestName, &name, CDI_STATE_UNCHANGED, 1);
}

/* With video as kind 0 and audio as kind 1, the audio of input 1 gets elementary filter 1 + 2 * 1
   = 3 and TPID filter 1 + 3 * 1 = 4; TPID filter 5 is left for that input's clock. The filter is
   just set up here, HAL_DEMUX_Start sets it going. */
static u32 elementaryFilter(u32 kind, u32 input, u16 pid, u32 decoderDevice, u32 decoderInstance, u8 qrt)
{
    const u32 filter = kind + 2 * input;
    const u32 tpid = kind + 3 * input;
    u32 status = CDI_Open(CDI_DEVICE_ELEMENTARY_FILTER, filter);
    if (status != BIST_OK)
        return status;
    u8 tpidIndex = (u8)tpid;
    status = CDI_IOCTL(CDI_DEVICE_ELEMENTARY_FILTER, filter, DEMUX_ATTACH_TPID_FILTER, &tpidIndex,
                       CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    status = setTpid(tpid, pid);
    if (status != BIST_OK)
        return status;
    const char* sink = NULL;
    status = CDI_GetNodePath(decoderDevice, decoderInstance, &sink);
    if (status != BIST_OK)
        return status;
    DemuxElementaryfilter_cdi record = {qrt ? 1u : 2u, kind == KIND_VIDEO ? 0x400u : 0x800u, sink,
                                        (u32)strlen(sink) + 1};
    if (pid == PID_ANY_STREAM) {
        /* 0xE0 and 0xC0 are the first PES stream ids for video and audio. Should the driver refuse
           this request, the plain filter below is set with the same record, stream id included. */
        record.streamId = kind == KIND_VIDEO ? 0xE0u : 0xC0u;
        struct {
            DemuxElementaryfilter_cdi record;
            u32 zero;
        } qrtRecord = {record, 0};
        if (CDI_Ioctl(CDI_DEVICE_ELEMENTARY_FILTER, filter, DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER,
                      "DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER", &qrtRecord, CDI_STATE_UNCHANGED, 0) == BIST_OK)
            return BIST_OK;
    }
    return CDI_IOCTL(CDI_DEVICE_ELEMENTARY_FILTER, filter, DEMUX_ELEMENTARY_FILTER_SET_FILTER, &record,
                     CDI_STATE_UNCHANGED);
}

/* Ends the input's inject task; from the task itself this does not
 * return. */
static void stopInjection(DEMUX_RECORD* r, u8 fromTask)
{
    if (!__atomic_load_n(&r->taskHandle, __ATOMIC_ACQUIRE))
        return;
    if (!fromTask) {
        /* Raised before the wait, or a looping stream would keep the task busy until the wait ran
           out. */
        setStop(r, 1);
        OSAL_TASK_WaitClose(&r->taskHandle, STOP_WAIT_MS);
    }
    if (r->connection)
        HTTPCLIENT_Disconnect(&r->connection);
    CDI_IOCTL(CDI_DEVICE_DEMUX_INPUT, r->input, DEMUX_INPUT_FLUSH, NULL, CDI_STATE_UNCHANGED);
    if (r->taskHandle)
        OSAL_TASK_Destroy(&r->taskHandle);
}

/* Fills staging with size bytes of the source from *position on. 1 when
 * a play-once source ended (staging then holds *filled bytes), 0 when
 * full; a read error in *status. */
static u8 fillStaging(DEMUX_RECORD* r, u8* staging, u32 size, u32 length, u32* position, u32* filled, u32* status)
{
    const HAL_DEMUX_PlayRequest* q = &r->request;
    *filled = 0;
    *status = BIST_OK;
    while (*filled < size) {
        if (*position >= length) {
            /* An empty source ends even in a loop: with length 0 nothing could be taken and the
               while would spin for good. */
            if (q->playOnce || length == 0)
                return 1;
            *position = 0;
        }
        /* For length 1000, position 900 and size 300 the first pass takes 100. A looping source
           then wraps to 0 and takes 200 more; a play-once source returns 1 with *filled at 100. */
        u32 take = size - *filled;
        if (take > length - *position)
            take = length - *position;
        if (q->resource.kind == OSAL_PATH_KIND_RAMDISK) {
            memcpy(staging + *filled, q->memoryBuffer + *position, take);
        } else {
            *status = OSAL_FILE_Read(q->resource.localPath, staging + *filled, *position, take);
            if (*status != BIST_OK)
                return 0;
        }
        *filled += take;
        *position += take;
    }
    return 0;
}

/* Asks the driver for a free chunk, fills it and reports it ready, until a stop, the end of a
   play-once stream or an error. Both ways out go through stopInjection with fromTask set, which
   closes the connection and destroys the task. */
static void injectTask(void* argument)
{
    DEMUX_RECORD* r = argument;
    const HAL_DEMUX_PlayRequest* q = &r->request;
    u8* staging = NULL;
    u32 length = 0;
    u32 status = BIST_OK;

    if (q->resource.kind != OSAL_PATH_KIND_HTTP) {
        if (q->resource.kind == OSAL_PATH_KIND_RAMDISK)
            length = q->memoryLength;
        else
            status = OSAL_FILE_Length(q->resource.localPath, &length);
        if (status == BIST_OK) {
            staging = OSAL_MEM_Alloc(RING_SIZE);
            if (!staging)
                status = BIST_ERR_NO_MEMORY;
        }
    }
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_DEMUX: input %u cannot read its stream (%u)\n", r->input, status);
        stopInjection(r, 1);
        return;
    }

    CDI_IOCTL(CDI_DEVICE_DEMUX_INPUT, r->input, DEMUX_INPUT_FLUSH, NULL, CDI_STATE_UNCHANGED);
    u32 position = 0;
    while (!stopRequested(r)) {
        DemuxBufferChunk_cdi chunk;
        memset(&chunk, 0, sizeof chunk);
        status = CDI_IOCTL(CDI_DEVICE_DEMUX_INPUT, r->input, DEMUX_INPUT_NEXT_CHUNK, &chunk, CDI_STATE_UNCHANGED);
        if (status != BIST_OK)
            break;
        if (chunk.length == 0) {
            OSAL_TIME_SleepMs(EMPTY_CHUNK_WAIT_MS);
            continue;
        }
        u32 size = chunk.length < CHUNK_MAX ? chunk.length : CHUNK_MAX;
        /* Subtracting keeps the sum from wrapping at 32 bits. Offset 2300000 leaves 46240 bytes to
           the end of the ring, so a size of 100000 is refused instead of being written past the
           mapping. */
        if (chunk.offset > RING_SIZE || size > RING_SIZE - chunk.offset) {
            DEBUG_PRINT("HAL_DEMUX: input %u: chunk %u+%u outside the ring\n", r->input, chunk.offset, size);
            break;
        }
        if (q->resource.kind == OSAL_PATH_KIND_HTTP) {
            /* Straight into the ring: a stream needs no staging copy. */
            u32 got = size;
            status = HTTPCLIENT_Read(r->connection, r->ring + chunk.offset, &got);
            if (status == BIST_OK && got > 0)
                status = CDI_IOCTL(CDI_DEVICE_DEMUX_INPUT, r->input, DEMUX_INPUT_CHUNK_READY, &got,
                                   CDI_STATE_UNCHANGED);
            if (status != BIST_OK)
                break;
            continue;
        }
        u32 filled = 0;
        const u8 ended = fillStaging(r, staging, size, length, &position, &filled, &status);
        if (status != BIST_OK)
            break;
        /* The last piece of a play-once stream goes too, so that exactly
         * the stream reaches the demux. */
        if (filled > 0) {
            memcpy(r->ring + chunk.offset, staging, filled);
            status = CDI_IOCTL(CDI_DEVICE_DEMUX_INPUT, r->input, DEMUX_INPUT_CHUNK_READY, &filled,
                               CDI_STATE_UNCHANGED);
            if (status != BIST_OK)
                break;
        }
        if (ended) {
            setStop(r, 1);
            break;
        }
    }
    if (status != BIST_OK)
        DEBUG_PRINT("HAL_DEMUX: input %u injection ends (%u)\n", r->input, status);
    /* Freed before stopInjection, since nothing after that call runs. */
    OSAL_MEM_Free(&staging);
    stopInjection(r, 1);
}

/* Undoes a complete or half-built configure by closing each node the input may own, opened or not.
   With HAL_DEMUX_STATE_NONE it does nothing, so it can be called repeatedly. */
static void tearDown(DEMUX_RECORD* r)
{
    const u32 i = r->input;
    if (r->state == HAL_DEMUX_STATE_NONE)
        return;
    /* Must match the flag HAL_DEMUX_Configure hands to configure: stream type 3 goes through the
       ring even when inject is 0. */
    const u8 injected = r->request.inject || r->request.streamType == 3;
    /* The task writes to the ring, so it is ended before the nodes close and the mapping goes. */
    if (injected)
        stopInjection(r, 0);
    CDI_Close(CDI_DEVICE_TS_CHANNEL, i);
    for (u32 t = 3 * i; t < 3 * i + 3; ++t)
        CDI_Close(CDI_DEVICE_TPID_FILTER, t);
    CDI_Close(CDI_DEVICE_ELEMENTARY_FILTER, 2 * i);
    CDI_Close(CDI_DEVICE_ELEMENTARY_FILTER, 2 * i + 1);
    CDI_Close(CDI_DEVICE_CLOCK_FILTER, i);
    if (injected) {
        CDI_Munmap(CDI_DEVICE_DEMUX_INPUT, i);
        CDI_Close(CDI_DEVICE_DEMUX_INPUT, i);
        r->ring = NULL;
    }
    r->state = HAL_DEMUX_STATE_NONE;
}

/* Live input takes its clock from the stream: the clock filter is given a clock sync id and a TPID
   filter on the PCR PID, then the clock sync is pointed at the clock filter. */
static u32 liveClock(u32 i, u16 pcrPid)
{
    u32 status = CDI_Open(CDI_DEVICE_CLOCK_FILTER, i);
    if (status != BIST_OK)
        return status;
    u8 count = 0;
    status = CDI_IOCTL(CDI_DEVICE_CLOCK_FILTER, i, DEMUX_CLOCK_FILTER_GET_CAPS, &count, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    /* The driver's count decides how many ids it writes; the id this input
     * takes must be among them. */
    if (count == 0 || count > CLOCK_SYNC_IDS_MAX || i >= count) {
        DEBUG_PRINT("HAL_DEMUX: clock filter %u offers %u clock syncs\n", i, count);
        return BIST_ERR_HW_RESTRICTION;
    }
    /* The check above keeps the driver's ids within these 8 words; input 1 needs a count of 2 or
       more, as it takes ids[1]. */
    u32 ids[CLOCK_SYNC_IDS_MAX];
    memset(ids, 0, sizeof ids);
    status = CDI_IOCTL(CDI_DEVICE_CLOCK_FILTER, i, DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS, ids,
                       CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    u8 id = (u8)(ids[i] & 0xFF);
    status = CDI_IOCTL(CDI_DEVICE_CLOCK_FILTER, i, DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC, &id, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    /* The third TPID filter of the input: 2 for input 0, 5 for input 1. */
    u8 tpid = (u8)(3 * i + 2);
    status = CDI_IOCTL(CDI_DEVICE_CLOCK_FILTER, i, DEMUX_ATTACH_TPID_FILTER, &tpid, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    status = setTpid(tpid, pcrPid);
    if (status != BIST_OK)
        return status;
    /* The clock sync is the decoders' too: it may be open already, and it
     * stays open. */
    status = openIfClosed(CDI_DEVICE_CLOCK_SYNC, i);
    if (status != BIST_OK)
        return status;
    return attachByName(CDI_DEVICE_CLOCK_SYNC, i, CLOCK_SYNC_SET_SOURCE, "CLOCK_SYNC_SET_SOURCE",
                        CDI_DEVICE_CLOCK_FILTER, i);
}

/* Opens the nodes in the order the stream runs through them and returns once a step fails, without
   cleaning up; the caller's tearDown does that. */
static u32 configure(DEMUX_RECORD* r, u8 injected)
{
    const u32 i = r->input;
    const HAL_DEMUX_PlayRequest* q = &r->request;
    const u8 qrt = qrtTransport(q) && q->streamType != 3;
    u32 status;

    if (injected) {
        if (q->resource.kind != OSAL_PATH_KIND_HTTP && q->resource.kind != OSAL_PATH_KIND_RAMDISK) {
            status = OSAL_FILE_Exists(q->resource.localPath);
            if (status != BIST_OK)
                return status;
        }
        status = CDI_Open(CDI_DEVICE_DEMUX_INPUT, i);
        if (status != BIST_OK)
            return status;
        u32 size = RING_SIZE;
        status = CDI_IOCTL(CDI_DEVICE_DEMUX_INPUT, i, DEMUX_SET_BUFFER_SIZE, &size, CDI_STATE_CONFIGURED);
        if (status == BIST_OK)
            status = CDI_Mmap(CDI_DEVICE_DEMUX_INPUT, i, RING_SIZE, 0);
        if (status == BIST_OK)
            status = CDI_GetMapAddress(CDI_DEVICE_DEMUX_INPUT, i, (void**)&r->ring);
        if (status != BIST_OK)
            return status;
    }
    status = CDI_Open(CDI_DEVICE_TS_CHANNEL, i);
    if (status != BIST_OK)
        return status;
    u32 mode = qrt ? DEMUX_TS_MODE_QRT : DEMUX_TS_MODE_TS;
    status = CDI_IOCTL(CDI_DEVICE_TS_CHANNEL, i, DEMUX_TS_CHANNEL_SET_TS_MODE, &mode, CDI_STATE_CONFIGURED);
    if (status != BIST_OK)
        return status;
    if (injected) {
        status = attachByName(CDI_DEVICE_TS_CHANNEL, i, DEMUX_ATTACH_SOURCE, "DEMUX_ATTACH_SOURCE",
                              CDI_DEVICE_DEMUX_INPUT, i);
        if (status != BIST_OK)
            return status;
        /* Goes through the three filters even after a failure; the last error is the one returned. */
        for (u32 t = 3 * i; t < 3 * i + 3; ++t) {
            u8 channel = (u8)i;
            u32 one = CDI_Open(CDI_DEVICE_TPID_FILTER, t);
            if (one == BIST_OK)
                one = CDI_IOCTL(CDI_DEVICE_TPID_FILTER, t, DEMUX_ATTACH_TS_CHANNEL, &channel, CDI_STATE_UNCHANGED);
            if (one != BIST_OK)
                status = one;
        }
        if (status != BIST_OK)
            return status;
    }
    /* Codec 0 stands for no such stream. Video goes to the decoder with the input's own number,
       audio to the one named in the request. */
    if (q->videoCodec != 0) {
        status = elementaryFilter(KIND_VIDEO, i, q->videoPid, CDI_DEVICE_VIDEO_DECODER, i, qrt);
        if (status != BIST_OK)
            return status;
    }
    if (q->audioCodec != 0) {
        status = elementaryFilter(KIND_AUDIO, i, q->audioPid, CDI_DEVICE_AUDIO_DECODER, q->audioDecoder, qrt);
        if (status != BIST_OK)
            return status;
    }
    if (injected)
        return BIST_OK;
    return liveClock(i, q->pcrPid);
}

u32 HAL_DEMUX_Init(void)
{
    if (initialised())
        return BIST_OK;
    memset(DemuxConfig, 0, sizeof DemuxConfig);
    for (u32 i = 0; i < HAL_DEMUX_INPUTS; ++i) {
        DemuxConfig[i].input = i;
        /* Needed after the memset: 0 is HAL_DEMUX_STATE_LIVE, so a cleared record would pass for a
           live input. */
        DemuxConfig[i].state = HAL_DEMUX_STATE_NONE;
    }
    __atomic_store_n(&MODULE_HAL_DEMUX.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 HAL_DEMUX_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    for (u32 i = 0; i < HAL_DEMUX_INPUTS; ++i)
        tearDown(&DemuxConfig[i]);
    __atomic_store_n(&MODULE_HAL_DEMUX.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* The request is copied into the record, but memoryBuffer just as a pointer: the caller's buffer
   must outlive the injection. */
u32 HAL_DEMUX_Configure(u32 input, const HAL_DEMUX_PlayRequest* request)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (input >= HAL_DEMUX_INPUTS || !request || request->videoCodec > 3 || request->audioCodec > 8 ||
        request->streamType > 5 || request->inject > 1)
        return BIST_ERR_PARAMETER;
    DEMUX_RECORD* r = &DemuxConfig[input];
    /* Runs on the old request, which tells whether a ring was mapped, so it comes before the copy.
       The state is then set before configure runs, because tearDown skips a record in
       HAL_DEMUX_STATE_NONE and could not clean up a failed set-up. */
    tearDown(r);
    r->request = *request;
    /* The inject flag as given is the state, whatever the stream type. */
    r->state = request->inject;
    const u32 status = configure(r, request->inject || request->streamType == 3);
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_DEMUX: input %u not set up (%u)\n", input, status);
        tearDown(r);
    }
    return status;
}

u32 HAL_DEMUX_Start(u32 input)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (input >= HAL_DEMUX_INPUTS)
        return BIST_ERR_PARAMETER;
    const DEMUX_RECORD* r = &DemuxConfig[input];
    if (r->state == HAL_DEMUX_STATE_NONE)
        return BIST_ERR_NOT_STARTED;
    u32 status = BIST_OK;
    if (r->request.videoCodec != 0)
        status = CDI_IOCTL(CDI_DEVICE_ELEMENTARY_FILTER, 2 * input, DEMUX_START, NULL, CDI_STATE_UNCHANGED);
    if (status == BIST_OK && r->request.audioCodec != 0)
        status = CDI_IOCTL(CDI_DEVICE_ELEMENTARY_FILTER, 2 * input + 1, DEMUX_START, NULL, CDI_STATE_UNCHANGED);
    if (status == BIST_OK && r->state == HAL_DEMUX_STATE_LIVE)
        status = CDI_IOCTL(CDI_DEVICE_CLOCK_FILTER, input, DEMUX_START, NULL, CDI_STATE_UNCHANGED);
    return status;
}

u32 HAL_DEMUX_InjectStart(u32 input, const char* interfaceName)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (input >= HAL_DEMUX_INPUTS)
        return BIST_ERR_PARAMETER;
    DEMUX_RECORD* r = &DemuxConfig[input];
    if (r->state != HAL_DEMUX_STATE_INJECTED || !r->ring)
        return BIST_ERR_NOT_STARTED;
    if (r->taskHandle)
        return BIST_ERR_BUSY;
    if (r->request.resource.kind == OSAL_PATH_KIND_HTTP) {
        u32 length = 0;
        /* Connecting here and not in the task lets the caller see the error. The record holds the
           connection from now on. */
        const u32 status = HTTPCLIENT_Connect(interfaceName ? interfaceName : "", r->request.resource.httpHost,
                                              r->request.resource.httpPort, r->request.resource.sourcePath, 1,
                                              &r->connection, &length);
        if (status != BIST_OK)
            return status;
    } else if (r->request.resource.kind != OSAL_PATH_KIND_RAMDISK) {
        const u32 status = OSAL_FILE_Exists(r->request.resource.localPath);
        if (status != BIST_OK)
            return status;
    }
    /* The flag is still 1 from the last stop or stream end and would send the new task straight
       out of its loop, so it is cleared before the task can run. */
    setStop(r, 0);
    const u32 status = OSAL_TASK_Create(&r->taskHandle, "&DemuxConfig[input].taskHandle", injectTask,
                                        OSAL_TASK_ARG_POINTER, r, 0);
    if (status != BIST_OK && r->connection)
        HTTPCLIENT_Disconnect(&r->connection);
    return status;
}

/* The nodes are closed, not paused: a new HAL_DEMUX_Configure is needed before the input can start
   again. */
u32 HAL_DEMUX_Stop(u32 input)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (input >= HAL_DEMUX_INPUTS)
        return BIST_ERR_PARAMETER;
    tearDown(&DemuxConfig[input]);
    return BIST_OK;
}

u32 HAL_DEMUX_GetState(u32 input)
{
    return input < HAL_DEMUX_INPUTS && initialised() ? DemuxConfig[input].state : HAL_DEMUX_STATE_NONE;
}

/* Reads the handle atomically, because the task ends on its own thread while the command thread
   asks. */
u8 HAL_DEMUX_IsInjecting(u32 input)
{
    return input < HAL_DEMUX_INPUTS && __atomic_load_n(&DemuxConfig[input].taskHandle, __ATOMIC_ACQUIRE) != NULL;
}
