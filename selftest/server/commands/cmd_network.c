/*
 * Gives the wired port an address, runs pings and iperf, and fetches files over HTTP. Most
 * commands first pass through checkInterface or CMD_NETWORK_AddressStep, which may ask for a lease
 * and so restart the file server. A download needs the claim on the one state in NETWORK_Data:
 * netDownloadFile takes it, prepares the state and leaves the transfer to downloadTask, while
 * CMD_NETWORK_Download does the transfer on the caller's thread. Both meet in downloadFetch, and
 * netDownloadProgress reads the counters meanwhile. CMD_NETWORK_Term waits for running tasks
 * before it stops the file server.
 */
#include "server/commands/cmd_common.h"

#include "server/bist_http.h"
#include "server/hal/hal_moca.h"
#include "server/hal/hal_network.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_path.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

/* The Network module (number 0x54): the wired port's address (static or by
 * DHCP), the DHCP server, ping, file downloads over HTTP with their
 * throughput, iperf runs, and the server's own HTTP file server. Interface 1
 * is the port; 0, 2 and 3 are known but absent. */

#define U8 PARSER_U8
#define U16 PARSER_U16
#define NETWORK_INTERFACES 4u
#define NETWORK_PORT 1u
// 1 MiB. A file of exactly this size already goes to the RAM disk; one of 1048575 bytes still goes
// to /tmp.
#define LARGE_DOWNLOAD 0x100000u
/* The RAM disk lives in the box's memory: a server's length above this is
 * refused rather than allowed to take it all. */
#define DOWNLOAD_MAX (256u * 1024u * 1024u)
#define IPERF_LOG_END "\nIPERF LOG END\n"
#define IPERF_LOG_MAX (1024u * 1024u)

MODULE_RECORD MODULE_LL_NETWORK = {1, "LOGIC_NETWORK"};

// Set by one thread and read by the download task on another, hence the atomic access on both
// sides.
static CMD_NETWORK_DownloadEndHook gDownloadEndHook;

// The state of the one download there can be. The holder of the claim alone may write it; after
// the release its fields may belong to the next download.
typedef struct NETWORK_DOWNLOAD {
    u8 server[4];
    u32 interface;
    // The request to answer when the transfer ends; it stays NULL for CMD_NETWORK_Download, which
    // has no client waiting.
    PARSER_ENTRY* entry;
    /* Read by a status query on another client's thread while the task
     * writes them: each read and written atomically. */
    u32 startMs;
    u32 received;
    u32 total;
    // Starts as a copy of the requested resource; downloadOpen then fills in where the file is
    // stored.
    OSAL_PATH_Data resource;
} NETWORK_DOWNLOAD;

static struct {
    // Set once netSetIP has given the interface a static address and cleared when a lease is asked
    // for. While it is set, mode 2 of CMD_NETWORK_AddressStep keeps the address.
    u8 configured[NETWORK_INTERFACES];
    NETWORK_DOWNLOAD download;
    u32 downloadRunning;   /* owns download; claimed and released atomically */
    /* Download tasks not yet ended. A task gives up the claim before it
     * reports, so that the client it answers may start the next download at
     * once: the next task may run before this one has ended, and no handle
     * is shared between them for one to end the other's. */
    u32 downloadTasks;
} NETWORK_Data;

// Tells a number out of range from an interface that is known but absent: 4 gives a parameter
// error, 0, 2 and 3 give a hardware restriction, 1 passes. Callers may therefore use NETWORK_PORT
// after a success.
static u32 checkInterface(u32 interface)
{
    if (interface >= NETWORK_INTERFACES)
        return BIST_ERR_PARAMETER;
    return interface == NETWORK_PORT ? BIST_OK : BIST_ERR_HW_RESTRICTION;
}

static u32 toAddress(const u8 a[4])
{
    return (u32)a[0] | (u32)a[1] << 8 | (u32)a[2] << 16 | (u32)a[3] << 24;
}

static u32 dhcp(void)
{
    const u32 status = HAL_NETWORK_DHCP(NETWORK_PORT);
    if (status != BIST_OK)
        return status;
    // The file server listens on the old address: it starts again on the new.
    HTTPSERVER_Restart();
    return BIST_OK;
}

// Mode 0 just reads the address, mode 1 takes a fresh lease in any case, and mode 2 takes one
// unless a static address was set. A lease does not set the configured flag, so repeated calls in
// mode 2 ask again each time. The MoCA link status has to succeed first in all three modes.
u32 CMD_NETWORK_AddressStep(u32 interface, u32 mode, u8 address[4])
{
    if (mode > 2 || !address)
        return BIST_ERR_PARAMETER;
    u32 status = checkInterface(interface);
    if (status != BIST_OK)
        return status;
    status = HAL_MOCA_GetLinkStatus(0, 0);
    if (status != BIST_OK)
        return status;
    if (mode == 1) {
        // Cleared before the request, so the static address counts as given up even when no lease
        // is obtained.
        NETWORK_Data.configured[interface] = 0;
        status = dhcp();
    } else if (mode == 2 && !NETWORK_Data.configured[interface]) {
        status = dhcp();
    }
    return status != BIST_OK ? status : HAL_NETWORK_GetIP(NETWORK_PORT, address);
}

// The parameter is a plain pointer in spite of its [18]: the caller must provide that much room,
// as the whole of mac.text is copied. On failure the text is left untouched.
u32 CMD_NETWORK_GetMACText(char text[18])
{
    if (!text)
        return BIST_ERR_PARAMETER;
    HAL_NETWORK_MAC mac;
    const u32 status = HAL_NETWORK_GetMAC(NETWORK_PORT, &mac);
    if (status == BIST_OK)
        memcpy(text, mac.text, sizeof mac.text);
    return status;
}

static u32 netSetIP(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    const u32 interface = (u32)p[1];
    // Just the range is checked here, because the index into configured depends on it; whether the
    // interface can take an address is left to the HAL.
    if (interface >= NETWORK_INTERFACES)
        return BIST_ERR_PARAMETER;
    const u8 a[4] = {(u8)p[2], (u8)p[3], (u8)p[4], (u8)p[5]};
    const u32 status = HAL_NETWORK_SetIP(interface, toAddress(a));
    if (status != BIST_OK)
        return status;
    // Marked after the HAL has accepted the address: a refused one must not keep mode 2 from
    // asking for a lease.
    NETWORK_Data.configured[interface] = 1;
    HTTPSERVER_Restart();
    return BIST_OK;
}

static u32 netGetIP(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 count = e->currentForm.paramCount;
    // Without parameters the port is used in mode 1, so even the plain query takes a fresh lease
    // and drops a static address.
    const u32 interface = count >= 1 ? (u32)p[1] : NETWORK_PORT;
    const u32 mode = count >= 2 ? (u32)p[2] : 1;
    u8 address[4];
    const u32 status = CMD_NETWORK_AddressStep(interface, mode, address);
    return status != BIST_OK ? status : CMD_AddBytes(e, address, 4);
}

/* The DHCP server that gave the lease, answering a ping: a few fresh leases
 * are tried before giving up. */
static u32 dhcpServer(u32 interface, u8 server[4])
{
    u32 status = checkInterface(interface);
    if (status != BIST_OK)
        return status;
    // From here on the interface counts as not configured, so a static address is no longer
    // protected from a later lease.
    NETWORK_Data.configured[interface] = 0;
    status = HAL_NETWORK_GetDHCPServer(NETWORK_PORT, server);
    if (status == BIST_OK)
        status = HAL_NETWORK_Ping(NETWORK_PORT, server);
    // The lease at hand is tried first, then up to five fresh ones, which makes six pings at most.
    // A failing address step ends the search at once with its own status.
    for (u32 tries = 0; status != BIST_OK && tries < 5; ++tries) {
        u8 address[4];
        const u32 step = CMD_NETWORK_AddressStep(interface, 1, address);
        if (step != BIST_OK)
            return step;
        status = HAL_NETWORK_GetDHCPServer(NETWORK_PORT, server);
        if (status == BIST_OK)
            status = HAL_NETWORK_Ping(NETWORK_PORT, server);
    }
    return status;
}

static u32 netGetDHCPServerIP(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 interface = e->currentForm.paramCount ? (u32)p[1] : NETWORK_PORT;
    u8 server[4] = {0, 0, 0, 0};
    const u32 status = dhcpServer(interface, server);
    CMD_AddBytes(e, server, 4);
    return status;
}

static u32 netGetFlags(PARSER_ENTRY* e, uintptr_t* p)
{
    u8 flags[HAL_NETWORK_FLAGS];
    u32 status;
    // Both forms have one parameter, so the count cannot tell them apart; the type does. A text is
    // taken as an interface name, a number goes through checkInterface.
    if (e->currentForm.paramTypes[0] == PARSER_TEXT) {
        status = netGetInterfaceFlags((const char*)p[1], flags);
    } else {
        status = checkInterface((u32)p[1]);
        if (status == BIST_OK)
            status = HAL_NETWORK_GetPortFlags(NETWORK_PORT, flags);
    }
    return status != BIST_OK ? status : CMD_AddBytes(e, flags, HAL_NETWORK_FLAGS);
}

static u32 netGetMAC(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 interface = e->currentForm.paramCount ? (u32)p[1] : NETWORK_PORT;
    u32 status = checkInterface(interface);
    if (status != BIST_OK)
        return status;
    HAL_NETWORK_MAC mac;
    status = HAL_NETWORK_GetMAC(NETWORK_PORT, &mac);
    return status != BIST_OK ? status : CMD_AddBytes(e, mac.bytes, 6);
}

static u32 netGetPortName(PARSER_ENTRY* e, uintptr_t* p)
{
    const char* name = HAL_NETWORK_GetPortName((u32)p[1]);
    if (!name)
        return BIST_ERR_PARAMETER;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_TEXT, (uintptr_t)name, 0, 0);
}

// Lets the iperf commands work with or without a process number: a missing one is replaced by what
// the HAL reports. The value is written even when that fails, so callers must look at the status
// before using it.
static u32 iperfPid(PARSER_ENTRY* e, uintptr_t* p, u32* pid)
{
    if (e->currentForm.paramCount) {
        *pid = (u32)p[1];
        return BIST_OK;
    }
    u16 last = 0;
    const u32 status = HAL_NETWORK_IperfGetPID(&last);
    *pid = last;
    return status;
}

static u32 netGetIperfStatus(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 pid = 0;
    u32 status = iperfPid(e, p, &pid);
    if (status != BIST_OK)
        return status;
    u32 state = 0;
    status = HAL_NETWORK_IperfStatus(pid, &state);
    const u8 value = (u8)state;
    return status != BIST_OK ? status : CMD_AddBytes(e, &value, 1);
}

static u32 netGetIperfLog(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 pid = 0;
    u32 status = iperfPid(e, p, &pid);
    if (status != BIST_OK)
        return status;
    char path[HAL_NETWORK_IPERF_LOG_MAX];
    status = HAL_NETWORK_IperfLogPath(pid, path);
    if (status != BIST_OK)
        return status;
    u32 length = 0;
    status = OSAL_FILE_Length(path, &length);
    if (status != BIST_OK)
        return status;
    // A run left on its own for days writes on: the answer keeps the start.
    if (length > IPERF_LOG_MAX)
        length = IPERF_LOG_MAX;
    // One zeroed byte more than the log, because the response call is given no length and the text
    // must end by itself.
    char* text = OSAL_MEM_AllocInit(length + 1, 0);
    if (!text)
        return BIST_ERR_NO_MEMORY;
    status = length ? OSAL_FILE_Read(path, text, 0, length) : BIST_OK;
    if (status == BIST_OK) {
        // Zero bytes within the log would cut the answer short; they are turned into blanks.
        for (u32 i = 0; i < length; ++i)
            if (text[i] == 0)
                text[i] = ' ';
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_RAW, (uintptr_t)text, 0, 0);
        // The end mark follows an empty or shortened log too, so it tells the client that the
        // answer is complete, not that the log is.
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_RAW, (uintptr_t)IPERF_LOG_END, 0, 0);
    }
    OSAL_MEM_Free(&text);
    return status;
}

static u32 netIperfStart(PARSER_ENTRY* e, uintptr_t* p)
{
    const char* arguments = (const char*)p[1];
    // The check comes before the start, so refused arguments never reach HAL_NETWORK_IperfStart.
    if (!HAL_NETWORK_IperfArgumentsSafe(arguments))
        return BIST_ERR_PARAMETER;
    u16 pid = 0;
    const u32 status = HAL_NETWORK_IperfStart(arguments, &pid);
    return status != BIST_OK ? status : MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, pid, 0, 0);
}

static u32 netIperfStop(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 pid = 0;
    const u32 status = iperfPid(e, p, &pid);
    return status != BIST_OK ? status : HAL_NETWORK_IperfStop(pid);
}

static u32 netHTTPServerStart(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HTTPSERVER_Start();
}

static u32 netHTTPServerStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return HTTPSERVER_Stop();
}

static u32 netPing(PARSER_ENTRY* e, uintptr_t* p)
{
    const int withInterface = e->currentForm.paramCount == 5;
    const u32 interface = withInterface ? (u32)p[1] : NETWORK_PORT;
    // Skips the interface if there is one: the target is in p[1] to p[4] in the short form and in
    // p[2] to p[5] in the long one.
    const uintptr_t* a = p + (withInterface ? 2 : 1);
    const u8 target[4] = {(u8)a[0], (u8)a[1], (u8)a[2], (u8)a[3]};
    u8 own[4];
    // Mode 2 makes sure of an address without giving up a static one; the address itself is not
    // used.
    const u32 status = CMD_NETWORK_AddressStep(interface, 2, own);
    return status != BIST_OK ? status : HAL_NETWORK_Ping(NETWORK_PORT, target);
}

/* The download command and the flash module's update may start together
 * from two clients: one of them gets the state, the other is refused. */
static int claimDownload(void)
{
    // A failed exchange writes the current value into idle, so it has to be a fresh variable on
    // each call. The acquire order pairs with the release in releaseDownload: a new owner sees
    // what the last one wrote.
    u32 idle = 0;
    return __atomic_compare_exchange_n(&NETWORK_Data.downloadRunning, &idle, 1u, 0, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

static void releaseDownload(void)
{
    __atomic_store_n(&NETWORK_Data.downloadRunning, 0u, __ATOMIC_RELEASE);
}

/* Opens the connection and gets the file ready: on the RAM disk for large
 * ones, in /tmp for the rest. The connection is closed on failure. */
static u32 downloadOpen(NETWORK_DOWNLOAD* d, HTTPCLIENT** client, FILE** file)
{
    u32 total = 0;
    u32 status = HTTPCLIENT_Connect(HAL_NETWORK_PORT_NAME, d->resource.httpHost, d->resource.httpPort,
                                    d->resource.sourcePath, 0, client, &total);
    if (status != BIST_OK)
        return status;
    // An announced length is required: the read loop runs up to it, and the percentage divides by
    // it.
    if (total == 0) {
        HTTPCLIENT_Disconnect(client);
        return BIST_ERR_NOT_SUPPORTED;
    }
    if (total > DOWNLOAD_MAX) {
        DEBUG_PRINT("downloadTask: %s announces %u bytes, more than the RAM disk may hold\n", d->resource.fileName,
                    total);
        HTTPCLIENT_Disconnect(client);
        return BIST_ERR_NO_MEMORY;
    }
    // From here netDownloadProgress reports real figures, as it answers zeros while the total is
    // 0.
    __atomic_store_n(&d->total, total, __ATOMIC_RELEASE);
    char local[sizeof d->resource.localPath];
    const int large = total >= LARGE_DOWNLOAD;
    const int used = snprintf(local, sizeof local, "%s/%s", large ? OSAL_PATH_RAMDISK : "/tmp", d->resource.fileName);
    // A path that was cut off would name a different file, so it is refused.
    if (used < 0 || (u32)used >= sizeof local) {
        HTTPCLIENT_Disconnect(client);
        return BIST_ERR_PARAMETER;
    }
    if (large) {
        status = OSAL_PATH_MountRamdisk(OSAL_PATH_RAMDISK, total);
        // Set even when the mount failed: the cleanup below goes by this kind and unmounts in
        // either case.
        d->resource.kind = OSAL_PATH_KIND_RAMDISK;
    } else {
        // The file is opened with "x" further down, which fails if it exists, so an earlier
        // download of that name has to go first.
        OSAL_FILE_Delete(local);
    }
    memcpy(d->resource.localPath, local, sizeof local);
    // ".signed" takes seven characters and the final zero makes eight, so the name always fits.
    // The marker of an earlier file must not outlive it and stand beside the new content.
    char marker[sizeof local + 8];
    snprintf(marker, sizeof marker, "%s.signed", local);
    OSAL_FILE_Delete(marker);
    char path[OSAL_BOX_PATH_MAX];
    if (status == BIST_OK && OSAL_BOX_Path(local, path, sizeof path) != BIST_OK)
        status = BIST_ERR_PARAMETER;
    if (status == BIST_OK) {
        *file = fopen(path, "wbx");
        if (!*file) {
            DEBUG_PRINT("downloadTask: %s not created\n", local);
            status = BIST_ERR_OS;
        }
    }
    // Failures after the connection was made gather here, so the disconnect and the unmount are
    // written once. The caller gets neither an open file nor a connection to close.
    if (status != BIST_OK) {
        if (d->resource.kind == OSAL_PATH_KIND_RAMDISK)
            OSAL_PATH_Unmount(OSAL_PATH_RAMDISK);
        HTTPCLIENT_Disconnect(client);
    }
    return status;
}

/* The download steps after the address: connect, fetch, write. */
static u32 downloadFetch(NETWORK_DOWNLOAD* d)
{
    HTTPCLIENT* client = NULL;
    FILE* file = NULL;
    u32 status = downloadOpen(d, &client, &file);
    if (status != BIST_OK)
        return status;
    const u32 total = __atomic_load_n(&d->total, __ATOMIC_ACQUIRE);
    // Sizes the chunk for about a hundred reads, in whole KiB: 10240000 bytes give 100 + 1 = 101
    // KiB, or 103424 bytes. The added 1 keeps small files at 1024 instead of 0.
    const u32 chunk = (total / 102400u + 1u) * 1024u;
    DEBUG_PRINT("downloadTask: %u bytes in chunks of %u to %s\n", total, chunk, d->resource.localPath);
    u8* buffer = OSAL_MEM_Alloc(chunk);
    // Does not return, since the file and the connection are open by now: the loop is skipped and
    // the cleanup below runs.
    if (!buffer)
        status = BIST_ERR_NO_MEMORY;
    u32 received = 0;
    while (status == BIST_OK && received < total) {
        // Shortens the last read to what is left: 2500 bytes in chunks of 1024 are asked for as
        // 1024, 1024 and 452. The call may deliver less, which length then tells.
        u32 length = total - received < chunk ? total - received : chunk;
        status = HTTPCLIENT_Read(client, buffer, &length);
        // Nothing received before the total is reached means the data ended early; without this
        // the loop would never finish.
        if (status == BIST_OK && length == 0)
            status = BIST_ERR_NET_HTTP_DATA;
        if (status != BIST_OK)
            break;
        if (fwrite(buffer, 1, length, file) != length) {
            status = BIST_ERR_OS;
            break;
        }
        received += length;
        __atomic_store_n(&d->received, received, __ATOMIC_RELEASE);
        printf("\rDownload: %08u/%08u (%u%%)", received, total, (u32)((u64)received * 100u / total));
        fflush(stdout);
    }
    printf("\n");
    OSAL_MEM_Free(&buffer);
    // Buffered data may be written out just now, so a full disk can show up here first. An earlier
    // error is kept.
    if (fclose(file) != 0 && status == BIST_OK)
        status = BIST_ERR_OS;
    HTTPCLIENT_Disconnect(&client);
    return status;
}

static void downloadTask(void* argument)
{
    (void)argument;
    NETWORK_DOWNLOAD* d = &NETWORK_Data.download;
    u8 own[4];
    u32 status = CMD_NETWORK_AddressStep(d->interface, 2, own);
    if (status == BIST_OK)
        status = downloadFetch(d);
    if (status != BIST_OK) {
        // Checks after a failure whether the server still answers. If not, the ping's error
        // replaces the first one, as it is closer to the cause.
        const u32 ping = HAL_NETWORK_Ping(NETWORK_PORT, d->server);
        if (ping != BIST_OK)
            status = ping;
    } else {
        const u32 received = __atomic_load_n(&d->received, __ATOMIC_ACQUIRE);
        // Whole seconds, rounded down: 5000000 bytes in 4300 ms are reported as 4 seconds and
        // 1250000 bytes per second. Below one second the rate is given as 0, which avoids the
        // division by zero.
        const u32 seconds = (OSAL_TIME_CurrentMs() - __atomic_load_n(&d->startMs, __ATOMIC_ACQUIRE)) / 1000u;
        MAIN_PARSER_ResponseAdd(d->entry, PARSER_RESP_U32, received, 0, 0);
        MAIN_PARSER_ResponseAdd(d->entry, PARSER_RESP_U32, seconds, 0, 0);
        MAIN_PARSER_ResponseAdd(d->entry, PARSER_RESP_U32, seconds ? received / seconds : 0, 0, 0);
    }
    // Taken before the release, because the next owner's downloadPrepare sets the field to NULL.
    PARSER_ENTRY* entry = d->entry;
    releaseDownload();
    MAIN_PARSER_SendAsync(entry, status);
    // Loaded once, so the pointer tested is the pointer called even if the hook is changed in
    // between.
    const CMD_NETWORK_DownloadEndHook hook = __atomic_load_n(&gDownloadEndHook, __ATOMIC_ACQUIRE);
    if (hook)
        hook();
    // Comes last: CMD_NETWORK_Term goes by this count and so waits for the answer and the hook as
    // well.
    __atomic_sub_fetch(&NETWORK_Data.downloadTasks, 1u, __ATOMIC_ACQ_REL);
}

/* The resource's host as the server: a dotted address, or, without one, the
 * DHCP server of a fresh lease. */
static u32 downloadServer(NETWORK_DOWNLOAD* d)
{
    u8 own[4];
    if (d->resource.httpHost[0]) {
        // Takes dotted addresses alone: inet_pton resolves no names, so a host name ends with
        // BIST_ERR_DRIVER.
        if (inet_pton(AF_INET, d->resource.httpHost, d->server) != 1)
            return BIST_ERR_DRIVER;
        return CMD_NETWORK_AddressStep(d->interface, 2, own);
    }
    u32 status = CMD_NETWORK_AddressStep(d->interface, 1, own);
    if (status == BIST_OK)
        status = dhcpServer(d->interface, d->server);
    // Written back as text because the connection is opened with httpHost, not with the four
    // bytes.
    if (status == BIST_OK)
        snprintf(d->resource.httpHost, sizeof d->resource.httpHost, "%u.%u.%u.%u", d->server[0], d->server[1],
                 d->server[2], d->server[3]);
    return status;
}

/* The state of a fresh download of an http:// resource whose name becomes a
 * file of the box: nothing that leaves its folder. */
static u32 downloadPrepare(NETWORK_DOWNLOAD* d, u32 interface, const OSAL_PATH_Data* resource)
{
    const char* name = resource->fileName;
    if (resource->kind != OSAL_PATH_KIND_HTTP || !name[0] || !strcmp(name, ".") || !strcmp(name, "..") ||
        strchr(name, '/'))
        return BIST_ERR_PARAMETER;
    memset(d->server, 0, sizeof d->server);
    d->interface = interface;
    d->entry = NULL;
    // The counters are cleared before the new transfer, since a status query may already see the
    // claim: a total of 0 makes it answer zeros rather than the figures of the last download.
    __atomic_store_n(&d->startMs, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&d->received, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&d->total, 0u, __ATOMIC_RELEASE);
    d->resource = *resource;
    return BIST_OK;
}

static u32 netDownloadFile(PARSER_ENTRY* e, uintptr_t* p)
{
    const u32 interface = (u32)p[1];
    u32 status = checkInterface(interface);
    if (status != BIST_OK)
        return status;
    NETWORK_DOWNLOAD* d = &NETWORK_Data.download;
    // The claim comes before any change to the shared state. After it, failures have to pass the
    // release at the end, or no download could start again.
    if (!claimDownload())
        return BIST_ERR_PARAMETER;
    OSAL_PATH_Data resource;
    status = OSAL_PATH_GetData((const char*)p[2], &resource);
    if (status == BIST_OK)
        status = downloadPrepare(d, interface, &resource);
    if (status == BIST_OK)
        status = downloadServer(d);
    if (status == BIST_OK)
        status = HAL_NETWORK_Ping(NETWORK_PORT, d->server);
    if (status == BIST_OK) {
        __atomic_store_n(&d->startMs, OSAL_TIME_CurrentMs(), __ATOMIC_RELEASE);
        d->entry = e;
        // Counted before the task is started, as it may run to its end before OSAL_TASK_Run
        // returns. A failed start takes the count back.
        __atomic_add_fetch(&NETWORK_Data.downloadTasks, 1u, __ATOMIC_ACQ_REL);
        status = OSAL_TASK_Run("downloadTask", downloadTask, OSAL_TASK_ARG_NONE, NULL, 0);
        if (status != BIST_OK)
            __atomic_sub_fetch(&NETWORK_Data.downloadTasks, 1u, __ATOMIC_ACQ_REL);
    }
    if (status != BIST_OK) {
        releaseDownload();
        return status;
    }
    // The claim and the request now belong to the task, which answers through
    // MAIN_PARSER_SendAsync; nothing here may touch them any more.
    return BIST_IN_PROGRESS;
}

static u32 netDownloadProgress(PARSER_ENTRY* e, u8* percent)
{
    const NETWORK_DOWNLOAD* d = &NETWORK_Data.download;
    const u32 total = __atomic_load_n(&d->total, __ATOMIC_ACQUIRE);
    const u32 received = __atomic_load_n(&d->received, __ATOMIC_ACQUIRE);
    // Needs both a running download and a known total, which also guards the division. The product
    // is formed in 64 bits because 200 MiB times 100 does not fit into 32.
    if (__atomic_load_n(&NETWORK_Data.downloadRunning, __ATOMIC_ACQUIRE) && total) {
        *percent = (u8)((u64)received * 100u / total);
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, total, 0, 0);
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, received, 0, 0);
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32,
                                (OSAL_TIME_CurrentMs() - __atomic_load_n(&d->startMs, __ATOMIC_ACQUIRE)) / 1000u, 0, 0);
        return BIST_OK;
    }
    *percent = 0;
    // Three zeros keep the answer in the same shape as during a transfer: total, received,
    // seconds.
    for (u32 i = 0; i < 3; ++i)
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, 0, 0, 0);
    return BIST_OK;
}

// Blocks until the transfer has ended and returns its status directly; no task is started and the
// end hook is not called. The resource is updated once the preparation succeeded, also when the
// fetch fails, so the caller must go by the status before using its local path.
u32 CMD_NETWORK_Download(OSAL_PATH_Data* resource)
{
    if (!resource)
        return BIST_ERR_PARAMETER;
    NETWORK_DOWNLOAD* d = &NETWORK_Data.download;
    if (!claimDownload())
        return 1;   /* the running flag */
    u32 status = downloadPrepare(d, NETWORK_PORT, resource);
    if (status == BIST_OK) {
        /* The port as it is: an update does not wait for MoCA nor ask for a
         * lease. */
        __atomic_store_n(&d->startMs, OSAL_TIME_CurrentMs(), __ATOMIC_RELEASE);
        status = downloadFetch(d);
        *resource = d->resource;
    }
    releaseDownload();
    return status;
}

// The hook runs on the download task's thread after the client was answered, on success and
// failure alike. The claim is free by then, so it may start a download itself. NULL removes it.
void CMD_NETWORK_SetDownloadEndHook(CMD_NETWORK_DownloadEndHook hook)
{
    __atomic_store_n(&gDownloadEndHook, hook, __ATOMIC_RELEASE);
}

u32 CMD_NETWORK_Term(void)
{
    // A download in flight ends with its connection; its task is not left
    // writing into a stopped server.
    const u32 start = OSAL_TIME_CurrentMs();
    // Waits in slices until no task is left or the 30000 ms are used up, whichever comes first.
    // With no task running the first test ends the loop without sleeping.
    for (u32 slice; __atomic_load_n(&NETWORK_Data.downloadTasks, __ATOMIC_ACQUIRE) &&
                    (slice = OSAL_TIME_NextSlice(start, 30000)) != 0;)
        OSAL_TIME_SleepMs(slice);
    return HTTPSERVER_Stop();
}

// Handlers with several forms depend on this table: they choose by paramCount, or by the type in
// netGetFlags. The download is the entry with a progress handler, as it goes on after its run
// handler has returned.
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x5400, CMD_RunPass, 0, 0),            /* NetworkCapPresent */
    CMD_ENTRY(0x5401, CMD_RunHwRestriction, 0, 0),   /* NetworkCapSwitch */
    CMD_ENTRY(0x5410, netSetIP, 5, U8, U8, U8, U8, U8),   /* NetworkSetIP */
    {.command = 0x5420, .run = netGetIP, .formCount = 3,   /* NetworkGetIP */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}, {.paramCount = 2, .paramTypes = {U8, U8}}}},
    {.command = 0x5421, .run = netGetDHCPServerIP, .formCount = 2,   /* NetworkGetDHCPServerIP */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    {.command = 0x5422, .run = netGetFlags, .formCount = 2,   /* NetworkGetInterfaceFlags */
     .forms = {{.paramCount = 1, .paramTypes = {U8}}, {.paramCount = 1, .paramTypes = {PARSER_TEXT}}}},
    {.command = 0x5423, .run = netGetMAC, .formCount = 2,   /* NetworkGetMAC */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x5424, netGetPortName, 1, U8),   /* NetworkGetPortName */
    {.command = 0x5425, .run = netGetIperfStatus, .formCount = 2,   /* NetworkGetIperfStatus */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U16}}}},
    {.command = 0x5426, .run = netGetIperfLog, .formCount = 2,   /* NetworkGetIperfLog */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U16}}}},
    {.command = 0x5430, .run = netDownloadFile, .progress = netDownloadProgress, .formCount = 1,   /* NetworkDownloadFile */
     .forms = {{.paramCount = 2, .paramTypes = {U8, PARSER_TEXT}}}},
    {.command = 0x5431, .run = netPing, .formCount = 2,   /* NetworkPing */
     .forms = {{.paramCount = 4, .paramTypes = {U8, U8, U8, U8}},
               {.paramCount = 5, .paramTypes = {U8, U8, U8, U8, U8}}}},
    CMD_ENTRY(0x5437, netIperfStart, 1, PARSER_TEXT),   /* NetworkIperfStart */
    {.command = 0x5438, .run = netIperfStop, .formCount = 2,   /* NetworkIperfStop */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U16}}}},
    CMD_ENTRY(0x5439, netHTTPServerStart, 0, 0),   /* NetworkHTTPServerStart */
    CMD_ENTRY(0x543A, netHTTPServerStop, 0, 0),    /* NetworkHTTPServerStop */
};

u32 CMD_NETWORK_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
