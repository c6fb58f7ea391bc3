/*
 * Runs the MoCA link through a library loaded at run time. HAL_MOCA_Init resolves the library's
 * functions, HAL_MOCA_Start opens it and registers _dmoca_callback, and the remaining calls mostly
 * need a started module. The callback records nodes, link state and reset results under
 * semProtection and signals the semaphores that HAL_MOCA_GetLinkStatus and HAL_MOCA_SendReset wait
 * on. Management requests go through command(), which forgets the recorded state when the link
 * restarts.
 */
#include "server/hal/hal_moca.h"

#include "moca/dmoca.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_sem.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

MODULE_RECORD MODULE_HAL_MOCA = {0, "HAL_MOCA"};

#define MOCA_LIB "/opt/moca/lib/libmoca.so"
#define MOCA_CLI_LIB "/opt/moca/lib/libmocacli.so"
#define DMOCA_LIB "/opt/moca/lib/libdmoca.so"
#define DMOCA_LOG "/tmp/bistlog/dmoca.log"
#define MOCA_DIAG_LOG "/tmp/bistlog/mocaDiag.log"
// Stands for "no result queued"; it differs from the values 0 to 3 that HAL_MOCA_SendReset tells
// apart.
#define MR_PENDING 4u
#define NODE_ENTRY DMOCA_NODE_INFO_SIZE

// These types must agree with the library's exports: dlsym gives untyped pointers, so the compiler
// cannot notice a wrong signature.
typedef int (*InitFn)(const dmoca_init_params*, uint32_t);
typedef int (*TermFn)(void);
typedef int (*OpenFn)(const dmoca_open_params*, void**);
typedef int (*HandleFn)(void*);
typedef int (*StartFn)(void*, const void*, uint32_t);
typedef int (*StopFn)(void*, uint32_t);
typedef int (*BufferFn)(void*, void*, uint32_t);
typedef int (*VersionsFn)(void*, void*, uint32_t, void*);
typedef int (*NodeInfoFn)(void*, uint32_t, void*, uint32_t);
typedef int (*CommandFn)(void*, uint32_t, void*, uint32_t, int, int);

typedef struct MOCA_DATA {
    u8 started;
    void* handle;
    dmoca_versions versions;
    // One raw entry per node id: byte 0 valid, 1 to 6 the MAC address, 7 local, 8 adapter, 9 nc
    // and 10 backupNc, as HAL_MOCA_GetNodeInfo unpacks them.
    u8 nodes[HAL_MOCA_NODES][NODE_ENTRY];
    u8 linkUp;
    u32 mrResult;
    /* Results not yet taken, oldest first: two can arrive before the
     * waiter has read the first. */
    u32 mrQueue[4];
    // Kept equal to the signals pending on semMRResult, apart from the moment between a wait and
    // takeResult.
    u32 mrQueued;
    // Guards the node table, the link flag and the result queue against the callback.
    OSAL_SEM* semProtection;
    OSAL_SEM* semLinkUp;
    OSAL_SEM* semTorb;
    OSAL_SEM* semMRResult;
    void* library;
    struct {
        InitFn init;
        TermFn term;
        OpenFn open;
        HandleFn close;
        StartFn start;
        StopFn stop;
        BufferFn getCaps;
        VersionsFn getVersions;
        BufferFn getState;
        NodeInfoFn getNodeInfo;
        CommandFn command;
    } api;
} MOCA_DATA;

static MOCA_DATA MOCAData;

// Translates the library's results into the self test's codes: 0 stays 0 and 3 becomes 0x101.
// Negative results and those above 7 become 0x105.
static u32 mapResult(int result)
{
    static const u32 kCodes[8] = {0, 0x102, 0x104, 0x101, 0x106, 0x100, 0x107, 0x105};
    return (result >= 0 && result < 8) ? kCodes[result] : 0x105;
}

// The text buffer needs 18 bytes: 17 characters and the terminator.
static void macText(const u8* mac, char* text)
{
    snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Callers hold semProtection, so no reader sees a half-cleared table. The queue of results is left
// alone.
static void resetState(void)
{
    memset(MOCAData.nodes, 0, sizeof MOCAData.nodes);
    MOCAData.linkUp = 0;
}

static u32 checkStarted(void)
{
    return (MODULE_HAL_MOCA.initialised && MOCAData.started) ? BIST_OK : BIST_ERR_NOT_STARTED;
}

static void reportNode(u32 node, const u8* entry, const char* what)
{
    const u8* m = entry + 1;
    const u32 now = OSAL_TIME_CurrentMs();
    DEBUG_PRINT("%u - Node %u [%02X:%02X:%02X:%02X:%02X:%02X] %s\n", now, node, m[0], m[1], m[2], m[3], m[4], m[5],
                what);
    OSAL_SYSLOG_Print("%u - Node %u [%02X:%02X:%02X:%02X:%02X:%02X] %s\n", now, node, m[0], m[1], m[2], m[3], m[4],
                      m[5], what);
}

// Takes semProtection for the whole event, the node query included. A thread that holds it must
// therefore not call into the library and wait there for an event to finish.
static void _dmoca_callback(void* handle, void* context, uint32_t event, uint32_t value)
{
    (void)handle;
    // Only the context that HAL_MOCA_Start registered is accepted.
    MOCA_DATA* data = context;
    if (data != &MOCAData)
        return;
    OSAL_SEM_Wait(MOCAData.semProtection);
    switch (event) {
    case DMOCA_EVENT_RESET:
        // After a reset the known nodes and the link no longer hold; later events fill them in
        // again.
        resetState();
        break;
    case DMOCA_EVENT_LINK_UP:
        // The flag answers later callers, the signal wakes one that is already waiting.
        MOCAData.linkUp = 1;
        OSAL_SEM_Signal(MOCAData.semLinkUp);
        break;
    case DMOCA_EVENT_NODE_JOINED: {
        // The node id comes from the library: a bad one must not reach
        // past the table.
        if (value >= HAL_MOCA_NODES) {
            DEBUG_PRINT("HAL_MOCA: node %u joined, outside the table\n", value);
            break;
        }
        // Read into a local buffer first, so a failed query leaves the table's entry as it was.
        u8 entry[NODE_ENTRY];
        if (MOCAData.api.getNodeInfo(MOCAData.handle, value, entry, NODE_ENTRY) != 0)
            break;
        memcpy(MOCAData.nodes[value], entry, NODE_ENTRY);
        reportNode(value, entry, "JOINED");
        // The same test as torbPresent: a valid node whose byte 8 is zero. The two must stay
        // alike, or a waiter and a direct query would disagree.
        if (entry[0] && entry[8] == 0)
            OSAL_SEM_Signal(MOCAData.semTorb);
        break;
    }
    case DMOCA_EVENT_NODE_DROPPED:
        if (value >= HAL_MOCA_NODES) {
            DEBUG_PRINT("HAL_MOCA: node %u dropped, outside the table\n", value);
            break;
        }
        // Reported before the entry is cleared, while its MAC address is still there.
        reportNode(value, MOCAData.nodes[value], "DROPPED");
        memset(MOCAData.nodes[value], 0, NODE_ENTRY);
        break;
    case DMOCA_EVENT_MR_RESULT:
        MOCAData.mrResult = value;
        // A full queue drops the new result and gives no signal, so that each signal has a result
        // behind it.
        if (MOCAData.mrQueued < sizeof MOCAData.mrQueue / sizeof MOCAData.mrQueue[0]) {
            MOCAData.mrQueue[MOCAData.mrQueued++] = value;
            OSAL_SEM_Signal(MOCAData.semMRResult);
        }
        break;
    default:
        break;
    }
    OSAL_SEM_Signal(MOCAData.semProtection);
}

// Gives null on failure. Messages show the path as the caller passed it, not the mapped one that
// was opened.
static void* loadLibrary(const char* path, int flags)
{
    char boxPath[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(path, boxPath, sizeof boxPath) != BIST_OK)
        return NULL;
    void* library = dlopen(boxPath, flags);
    if (!library) {
        const char* why = dlerror();
        DEBUG_PRINT("bist_dmoca: Failed to open library '%s'. Error: %s\n", path, why ? why : "");
        OSAL_SYSLOG_Error("bist_dmoca: Failed to open library '%s'. Error: %s\n", path, why ? why : "");
    }
    return library;
}

u32 HAL_MOCA_Init(void)
{
    if (MODULE_HAL_MOCA.initialised)
        return BIST_OK;
    memset(&MOCAData, 0, sizeof MOCAData);
    char daemon[OSAL_BOX_PATH_MAX];
    char firmware[OSAL_BOX_PATH_MAX];
    OSAL_BOX_Path("/opt/moca/bin", daemon, sizeof daemon);
    OSAL_BOX_Path("/opt/moca/bin/moca20core-gen23.bin", firmware, sizeof firmware);
    // Set before the libraries are loaded, so the values are in place whenever their code looks
    // for them; existing values are replaced.
    setenv("MOCA_DAEMON_PATH", daemon, 1);
    setenv("MOCA_FIRMWARE", firmware, 1);

    // The two base libraries serve the dmoca one and stay for the process.
    if (!loadLibrary(MOCA_LIB, RTLD_LAZY | RTLD_GLOBAL) || !loadLibrary(MOCA_CLI_LIB, RTLD_LAZY | RTLD_GLOBAL))
        return HAL_MOCA_ERR_LIBRARY;
    // Loaded last: RTLD_GLOBAL on the two before it makes their symbols available to this one.
    void* library = loadLibrary(DMOCA_LIB, RTLD_LAZY);
    if (!library)
        return HAL_MOCA_ERR_LIBRARY;

    // The order is fixed: the assignments below pick the symbols by position, so a new name needs
    // its index there.
    static const char* const kNames[] = {"dmoca_init", "dmoca_term", "dmoca_open", "dmoca_close",
                                         "dmoca_start", "dmoca_stop", "dmoca_get_caps", "dmoca_get_versions",
                                         "dmoca_get_state", "dmoca_get_node_info", "dmoca_command"};
    void* symbols[sizeof kNames / sizeof kNames[0]];
    for (u32 i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        // Clears any older error, so the text fetched after a failure belongs to this lookup.
        dlerror();
        symbols[i] = dlsym(library, kNames[i]);
        if (!symbols[i]) {
            const char* why = dlerror();
            DEBUG_PRINT("bist_dmoca: Failed to get DMOCA function '%s' from library. Error: %s\n", kNames[i],
                        why ? why : "");
            OSAL_SYSLOG_Error("bist_dmoca: Failed to get DMOCA function '%s' from library. Error: %s\n", kNames[i],
                              why ? why : "");
            // No pointer has been stored in MOCAData yet, so none is left aimed at the closed
            // library.
            dlclose(library);
            return 0x101;
        }
    }
    MOCAData.library = library;
    MOCAData.api.init = (InitFn)symbols[0];
    MOCAData.api.term = (TermFn)symbols[1];
    MOCAData.api.open = (OpenFn)symbols[2];
    MOCAData.api.close = (HandleFn)symbols[3];
    MOCAData.api.start = (StartFn)symbols[4];
    MOCAData.api.stop = (StopFn)symbols[5];
    MOCAData.api.getCaps = (BufferFn)symbols[6];
    MOCAData.api.getVersions = (VersionsFn)symbols[7];
    MOCAData.api.getState = (BufferFn)symbols[8];
    MOCAData.api.getNodeInfo = (NodeInfoFn)symbols[9];
    MOCAData.api.command = (CommandFn)symbols[10];

    // The protection starts at 1 and works as a lock; the other three start at 0 and are raised by
    // events.
    if (OSAL_SEM_Create(&MOCAData.semProtection, 1) != BIST_OK || OSAL_SEM_Create(&MOCAData.semLinkUp, 0) != BIST_OK ||
        OSAL_SEM_Create(&MOCAData.semTorb, 0) != BIST_OK || OSAL_SEM_Create(&MOCAData.semMRResult, 0) != BIST_OK) {
        OSAL_SEM_Destroy(&MOCAData.semProtection);
        OSAL_SEM_Destroy(&MOCAData.semLinkUp);
        OSAL_SEM_Destroy(&MOCAData.semTorb);
        OSAL_SEM_Destroy(&MOCAData.semMRResult);
        return BIST_ERR_OS;
    }
    MODULE_HAL_MOCA.initialised = 1;
    return BIST_OK;
}

// Works before HAL_MOCA_Init too, when the static data still reads as not started.
u32 HAL_MOCA_IsStarted(u8* started)
{
    if (!started)
        return BIST_ERR_PARAMETER;
    *started = MOCAData.started;
    return BIST_OK;
}

// Fills all HAL_MOCA_VERSIONS entries in the order present, major, minor, build, name.
static void buildVersions(HAL_MOCA_VERSION* c)
{
    const u32 api = MOCAData.versions.apiVersion;
    const u32 rel = MOCAData.versions.releaseVersion;
    c[0] = (HAL_MOCA_VERSION){1, 1, 1, 5, "bist_dmoca_api"};
    // Major is in the top byte: 0x01020003 reads as 1.2.3.
    c[1] = (HAL_MOCA_VERSION){1, (u8)(api >> 24), (u8)(api >> 16), (u16)api, "lib_dmoca_api"};
    // Packed the other way round, with major in the lowest byte: 0x00030201 reads as 1.2.3.
    c[2] = (HAL_MOCA_VERSION){1, (u8)rel, (u8)(rel >> 8), (u16)(rel >> 16), "lib_dmoca_rel"};
    // Generation 1 is shown as 2.0, any other value as 1.1.
    if (MOCAData.versions.hwGeneration == 1)
        c[3] = (HAL_MOCA_VERSION){1, 2, 0, 0, "moca_hw"};
    else
        c[3] = (HAL_MOCA_VERSION){1, 1, 1, 0, "moca_hw"};
}

// The log is a courtesy: if it cannot be opened, the start still succeeds.
static void logVersions(void)
{
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(DMOCA_LOG, path, sizeof path) != BIST_OK)
        return;
    FILE* log = fopen(path, "a");
    if (!log)
        return;
    HAL_MOCA_VERSION c[HAL_MOCA_VERSIONS];
    buildVersions(c);
    fputs("DMOCA versions:\n", log);
    for (u32 i = 0; i < HAL_MOCA_VERSIONS; ++i)
        if (c[i].present)
            fprintf(log, "%s:%u.%u.%u\n", c[i].name, c[i].major, c[i].minor, c[i].build);
    // The text was filled in by the library, so its end is forced before it is printed as a
    // string.
    MOCAData.versions.text[sizeof MOCAData.versions.text - 1] = 0;
    fprintf(log, "%s\n", MOCAData.versions.text);
    fclose(log);
}

// Goes through init, open, capabilities and start in that order, and a failure undoes the steps
// already done in reverse.
u32 HAL_MOCA_Start(const char* interfaceName)
{
    if (!interfaceName)
        return BIST_ERR_PARAMETER;
    if (!MODULE_HAL_MOCA.initialised)
        return BIST_ERR_NOT_STARTED;
    // A second start succeeds without looking at the interface name; changing it takes a stop
    // first.
    if (MOCAData.started)
        return BIST_OK;
    // Clears what an earlier run left before the callback can record anything new.
    OSAL_SEM_Wait(MOCAData.semProtection);
    resetState();
    OSAL_SEM_Signal(MOCAData.semProtection);
    const char* const ifconfig[] = {"ifconfig", interfaceName, "up", NULL};
    OSAL_CMD_Execute(0, ifconfig);

    // Static, so the pointer handed to the library stays valid after this function returns.
    static char logPath[OSAL_BOX_PATH_MAX];
    OSAL_BOX_Path(DMOCA_LOG, logPath, sizeof logPath);
    const dmoca_init_params init = {interfaceName, 2, 14, logPath};
    u32 status = mapResult(MOCAData.api.init(&init, sizeof init));
    if (status != BIST_OK)
        return status;
    // The address given here is what the callback compares its context with.
    const dmoca_open_params open = {_dmoca_callback, &MOCAData};
    status = mapResult(MOCAData.api.open(&open, &MOCAData.handle));
    if (status != BIST_OK) {
        // Nothing was opened, so only the init is undone.
        MOCAData.api.term();
        return status;
    }
    // The capabilities are not kept; reading them only decides whether the start goes ahead.
    u8 caps[8];
    status = mapResult(MOCAData.api.getCaps(MOCAData.handle, caps, sizeof caps));
    if (status == BIST_OK) {
        const u32 zero = 0;
        status = mapResult(MOCAData.api.start(MOCAData.handle, &zero, sizeof zero));
    }
    if (status != BIST_OK) {
        MOCAData.api.close(MOCAData.handle);
        MOCAData.api.term();
        MOCAData.handle = NULL;
        return status;
    }
    // Set before the versions are read: HAL_MOCA_Stop does nothing for a module that is not
    // started, and the failure path below relies on it to unwind.
    MOCAData.started = 1;
    status = mapResult(MOCAData.api.getVersions(MOCAData.handle, &MOCAData.versions, DMOCA_VERSIONS_SIZE, &MOCAData));
    if (status != BIST_OK) {
        HAL_MOCA_Stop(0, 0);
        return status;
    }
    logVersions();
    return BIST_OK;
}

// Leaves the library loaded and the semaphores in place, so HAL_MOCA_Start can follow without
// another init. The status returned is that of the library's term call.
u32 HAL_MOCA_Stop(u32 ignored, u32 how)
{
    (void)ignored;
    if (!MODULE_HAL_MOCA.initialised)
        return BIST_ERR_NOT_STARTED;
    if (!MOCAData.started)
        return BIST_OK;
    // Not under the protection: the library's thread may be inside the
    // callback, waiting for it, while the library stops that thread.
    MOCAData.api.stop(MOCAData.handle, how);
    MOCAData.api.close(MOCAData.handle);
    const u32 status = mapResult(MOCAData.api.term());
    // By now the library is closed, so the protection is taken only against other callers.
    OSAL_SEM_Wait(MOCAData.semProtection);
    resetState();
    MOCAData.started = 0;
    MOCAData.handle = NULL;
    OSAL_SEM_Signal(MOCAData.semProtection);
    return status;
}

// Callers hold semProtection while the table is searched.
static int torbPresent(void)
{
    for (u32 n = 0; n < HAL_MOCA_NODES; ++n)
        if (MOCAData.nodes[n][0] && MOCAData.nodes[n][8] == 0)
            return 1;
    return 0;
}

// Mode 0 reports the link at once, mode 1 waits for it to come up, and mode 2 waits for a valid
// node whose byte 8 is zero. A wait happens only if the condition is not met already.
u32 HAL_MOCA_GetLinkStatus(u32 mode, u32 timeoutSeconds)
{
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    if (mode > 2)
        return BIST_ERR_PARAMETER;
    OSAL_SEM_Wait(MOCAData.semProtection);
    u32 result = MOCAData.linkUp ? BIST_OK : HAL_MOCA_ERR_LINK_DOWN;
    int found = 0;
    // Checked and reset under one hold of the protection. Old signals are discarded, yet a link
    // that comes up just after the check still leaves its signal for the wait below.
    if (mode == 1 && result != BIST_OK)
        OSAL_SEM_Reset(MOCAData.semLinkUp);
    // With the link down the table is not searched, but the wait for a node still takes place.
    if (mode == 2) {
        if (result == BIST_OK) {
            found = torbPresent();
            result = found ? BIST_OK : HAL_MOCA_ERR_NO_TORB;
        }
        OSAL_SEM_Reset(MOCAData.semTorb);
    }
    OSAL_SEM_Signal(MOCAData.semProtection);

    // Waits with the protection released, as the callback needs it to deliver the signal.
    if (mode == 1 && result != BIST_OK)
        return OSAL_SEM_WaitTimeout(MOCAData.semLinkUp, timeoutSeconds * 1000u) == BIST_OK ? BIST_OK
                                                                                            : HAL_MOCA_ERR_LINK_DOWN;
    if (mode == 2 && !found) {
        if (OSAL_SEM_WaitTimeout(MOCAData.semTorb, timeoutSeconds * 1000u) == BIST_OK)
            return BIST_OK;
        // The link may have come up during the wait, so the flag is read again to tell which of
        // the two is lacking.
        return MOCAData.linkUp ? HAL_MOCA_ERR_NO_TORB : HAL_MOCA_ERR_LINK_DOWN;
    }
    return result;
}

// Counts the entries whose valid byte is set, holding the protection so the count belongs to one
// moment.
u32 HAL_MOCA_GetNodeCount(u8* count)
{
    if (!count)
        return BIST_ERR_PARAMETER;
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    OSAL_SEM_Wait(MOCAData.semProtection);
    u8 n = 0;
    for (u32 i = 0; i < HAL_MOCA_NODES; ++i)
        n += MOCAData.nodes[i][0] ? 1 : 0;
    OSAL_SEM_Signal(MOCAData.semProtection);
    *count = n;
    return BIST_OK;
}

// An empty slot also gives BIST_OK, with "valid" at 0 and a zero MAC address, so callers must look
// at "valid".
u32 HAL_MOCA_GetNodeInfo(u32 node, HAL_MOCA_NODE_INFO* info)
{
    if (!info || node >= HAL_MOCA_NODES)
        return BIST_ERR_PARAMETER;
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    OSAL_SEM_Wait(MOCAData.semProtection);
    const u8* e = MOCAData.nodes[node];
    info->valid = e[0];
    info->local = e[7];
    memcpy(info->mac, e + 1, 6);
    macText(e + 1, info->macText);
    info->adapter = e[8];
    info->nc = e[9];
    info->backupNc = e[10];
    OSAL_SEM_Signal(MOCAData.semProtection);
    return BIST_OK;
}

u32 HAL_MOCA_GetVersions(HAL_MOCA_VERSION components[HAL_MOCA_VERSIONS])
{
    if (!components)
        return BIST_ERR_PARAMETER;
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    buildVersions(components);
    return BIST_OK;
}

// Takes the first candidate that exists from a null-terminated list and gives its mapped path. If
// that path cannot be mapped the search ends there; later candidates are not tried.
static int toolPath(const char* const* candidates, char* found, u32 size)
{
    for (u32 i = 0; candidates[i]; ++i) {
        if (OSAL_FILE_Exists(candidates[i]) == BIST_OK)
            return OSAL_BOX_Path(candidates[i], found, size) == BIST_OK;
    }
    return 0;
}

u32 HAL_MOCA_GetLog(void)
{
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    char log[OSAL_BOX_PATH_MAX];
    OSAL_BOX_Path(MOCA_DIAG_LOG, log, sizeof log);
    // The queries below append, so an old log would otherwise stay in front of the new one.
    OSAL_FILE_Delete(MOCA_DIAG_LOG);
    static const char* const kCtl[] = {"/opt/moca_manager/bin/mocactl", "/opt/manufacturer/bin/mocactl", NULL};
    static const char* const kMocap[] = {"/opt/manufacturer/bin/mocap", "/opt/moca/bin/mocap", NULL};
    char tool[OSAL_BOX_PATH_MAX];
    // mocactl is preferred; mocap, which has its own query syntax, is used only when the first
    // tool is not found.
    if (toolPath(kCtl, tool, sizeof tool)) {
        static const char* const kQueries[] = {"show --version", "show --initparms", "show --status", "show --stats",
                                               "showtbl --nodestatus"};
        // Each query is run regardless of how the one before it ended, so one that fails costs
        // only its own part of the log.
        for (u32 i = 0; i < sizeof kQueries / sizeof kQueries[0]; ++i)
            OSAL_CMD_SystemCommand(0, "'%s' %s >> '%s'\n", tool, kQueries[i], log);
    } else if (toolPath(kMocap, tool, sizeof tool)) {
        static const char* const kQueries[] = {"--drv_info", "--mocad_version", "--fw_version", "--link", "--net",
                                               "--stats", "--nodeinfo 0", "--nodeinfo 1", "--errors",
                                               "--nodephy index 0 profile_type 8"};
        for (u32 i = 0; i < sizeof kQueries / sizeof kQueries[0]; ++i)
            OSAL_CMD_SystemCommand(0, "'%s' get %s >> '%s'\n", tool, kQueries[i], log);
        OSAL_CMD_SystemCommand(0, "echo Current configuration >> '%s'; '%s' get --config >> '%s'\n", log, tool, log);
    } else {
        return BIST_ERR_NOT_SUPPORTED;
    }
    // Pushes the log out to storage before success is reported.
    OSAL_CMD_SystemCommand(0, "sync");
    return BIST_OK;
}

// A module that is not started says so first; otherwise the answer is that this is not supported.
u32 HAL_MOCA_GetRXPower(void)
{
    u32 status = checkStarted();
    return status != BIST_OK ? status : BIST_ERR_NOT_SUPPORTED;
}

/* One management command; a set flagA restarts the link, so what the
 * callback recorded no longer holds. */
static u32 command(u32 bit, void* buffer, u32 length, u8 flagA, u8 flagB)
{
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    // Called without semProtection, because the callback may need it while the library works on
    // the command.
    status = mapResult(MOCAData.api.command(MOCAData.handle, bit, buffer, length, flagA, flagB));
    // A refused command leaves the link as it was, so the recorded state is kept.
    if (status == BIST_OK && flagA) {
        OSAL_SEM_Wait(MOCAData.semProtection);
        resetState();
        OSAL_SEM_Signal(MOCAData.semProtection);
    }
    return status;
}

// Besides filling the caller's table, this refreshes the module's own node table from the same
// answer.
u32 HAL_MOCA_GetPHYRates(u8* table)
{
    if (!table)
        return BIST_ERR_PARAMETER;
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    // Once the module is known to be started, a failing command leaves the caller with zeros, not
    // stale records.
    memset(table, 0, HAL_MOCA_NODES * HAL_MOCA_PHY_RECORD);
    u8 buffer[HAL_MOCA_NODES * DMOCA_PHY_RECORD_SIZE];
    memset(buffer, 0, sizeof buffer);
    status = command(0x4, buffer, sizeof buffer, 0, 0);
    if (status != BIST_OK)
        return status;
    OSAL_SEM_Wait(MOCAData.semProtection);
    for (u32 n = 0; n < HAL_MOCA_NODES; ++n) {
        const u8* record = buffer + n * DMOCA_PHY_RECORD_SIZE;
        u8* out = table + n * HAL_MOCA_PHY_RECORD;
        // A record begins with the same layout as a node entry, so its head can be copied over the
        // stored one.
        memcpy(MOCAData.nodes[n], record, NODE_ENTRY);
        // Layout of an output record: byte 0 valid, 1 local, 2 to 7 the MAC address, 8 to 25 its
        // text, and 32 to 127 the 96 bytes found at offset 16 of the library's record.
        out[0] = record[0];
        out[1] = record[7];
        memcpy(out + 2, record + 1, 6);
        macText(record + 1, (char*)out + 8);
        memcpy(out + 32, record + 16, 96);
    }
    OSAL_SEM_Signal(MOCAData.semProtection);
    return BIST_OK;
}

u32 HAL_MOCA_SetChannelOperation(u32 a, u32 b, u32 c, u8 flagA, u8 flagB)
{
    u32 values[3] = {a, b, c};
    return command(0x1, values, sizeof values, flagA, flagB);
}

// A value of "b" above 2 is refused before the library is asked.
u32 HAL_MOCA_SetContinuousPowerTXMode(u32 a, u32 b, u8 flagA)
{
    if (b > 2)
        return BIST_ERR_PARAMETER;
    u32 values[2] = {a, b};
    return command(0x2, values, sizeof values, flagA, 0);
}

u32 HAL_MOCA_SetLOF(u16 lof, u8 flagA, u8 flagB)
{
    return command(0x8, &lof, sizeof lof, flagA, flagB);
}

u32 HAL_MOCA_GetLOF(u16* lof)
{
    if (!lof)
        return BIST_ERR_PARAMETER;
    // Read into a local, so the caller's variable changes only on success.
    u16 value = 0;
    const u32 status = command(0x10, &value, sizeof value, 0, 0);
    if (status == BIST_OK)
        *lof = value;
    return status;
}

// The three outputs are written together on success and left untouched on failure.
u32 HAL_MOCA_GetChannelOperation(u16* a, u16* b, u16* c)
{
    if (!a || !b || !c)
        return BIST_ERR_PARAMETER;
    u16 values[3] = {0, 0, 0};
    const u32 status = command(0x20, values, sizeof values, 0, 0);
    if (status == BIST_OK) {
        *a = values[0];
        *b = values[1];
        *c = values[2];
    }
    return status;
}

// Needs no data, hence the null buffer. With flagA set, success also clears the recorded nodes and
// link, which later events must bring back.
u32 HAL_MOCA_ResetFactoryDefaults(void)
{
    return command(0x40, NULL, 0, 1, 1);
}

// Values 0 and 1 are special and mean 1.1 and 2.0; others hold major and minor in their two
// halves, so 0x25 gives 2.5.
u32 HAL_MOCA_GetNetworkVersion(u8* major, u8* minor)
{
    if (!major || !minor)
        return BIST_ERR_PARAMETER;
    u8 v = 0;
    const u32 status = command(0x80, &v, 1, 0, 0);
    if (status != BIST_OK)
        return status;
    if (v == 0) {
        *major = 1;
        *minor = 1;
    } else if (v == 1) {
        *major = 2;
        *minor = 0;
    } else {
        *major = v >> 4;
        *minor = v & 15;
    }
    return BIST_OK;
}

u32 HAL_MOCA_SetPreferredNC(u8 value, u8 flagA, u8 flagB)
{
    return command(0x100, &value, 1, flagA, flagB);
}

u32 HAL_MOCA_SetCWMode(u8 value, u8 flagA, u8 flagB)
{
    return command(0x200, &value, 1, flagA, flagB);
}

// Takes the oldest result and moves the rest up: with three queued, two are shifted down one
// place. An empty queue gives MR_PENDING, which callers treat as an unexpected result.
static u32 takeResult(void)
{
    OSAL_SEM_Wait(MOCAData.semProtection);
    u32 result = MR_PENDING;
    if (MOCAData.mrQueued) {
        result = MOCAData.mrQueue[0];
        memmove(MOCAData.mrQueue, MOCAData.mrQueue + 1, (MOCAData.mrQueued - 1) * sizeof MOCAData.mrQueue[0]);
        --MOCAData.mrQueued;
    }
    OSAL_SEM_Signal(MOCAData.semProtection);
    return result;
}

// Success takes two results in order: 0 for the reset itself, then 2 for the network. A first
// result of 1 or a second of 3 has its own error; any other value gives 0x105.
u32 HAL_MOCA_SendReset(u16 a, u16 b, u32 timeoutSeconds)
{
    u32 status = checkStarted();
    if (status != BIST_OK)
        return status;
    // Queue and semaphore are emptied together, so a result of an earlier reset cannot be taken
    // for this one. It must happen before the command, whose first result may come before the wait
    // begins.
    OSAL_SEM_Wait(MOCAData.semProtection);
    MOCAData.mrResult = MR_PENDING;
    MOCAData.mrQueued = 0;
    OSAL_SEM_Reset(MOCAData.semMRResult);
    OSAL_SEM_Signal(MOCAData.semProtection);
    u16 values[2] = {a, b};
    status = command(0x400, values, sizeof values, 1, 0);
    if (status != BIST_OK)
        return status;
    // The clock starts once the command has been accepted, and both waits share the one timeout.
    const u32 startMs = OSAL_TIME_CurrentMs();
    const u32 timeoutMs = timeoutSeconds * 1000u;
    status = OSAL_SEM_WaitTimeout(MOCAData.semMRResult, timeoutMs);
    if (status != BIST_OK)
        return status;
    u32 result = takeResult();
    if (result != 0)
        return result == 1 ? HAL_MOCA_ERR_RST_FAIL : 0x105;
    // With a 10 second timeout and a first result after 4000 ms, 6000 ms remain. Once the time is
    // used up the second wait gets 0, as the subtraction would wrap to a huge value.
    const u32 used = OSAL_TIME_CurrentMs() - startMs;
    status = OSAL_SEM_WaitTimeout(MOCAData.semMRResult, used < timeoutMs ? timeoutMs - used : 0);
    if (status != BIST_OK)
        return status;
    result = takeResult();
    if (result == 2)
        return BIST_OK;
    return result == 3 ? HAL_MOCA_ERR_NETWORK_FAIL : 0x105;
}

u32 HAL_MOCA_SetDisableTXMode(u8 value, u8 flagA, u8 flagB)
{
    return command(0x800, &value, 1, flagA, flagB);
}

u32 HAL_MOCA_SetRLAPMState(u8 value, u8 flagA, u8 flagB)
{
    return command(0x1000, &value, 1, flagA, flagB);
}

u32 HAL_MOCA_SetMACLoopbackMode(u8 value, u8 flagA, u8 flagB)
{
    return command(0x2000, &value, 1, flagA, flagB);
}

u32 HAL_MOCA_SetSAPMControl(u8 a, s8 b, u8 flagA)
{
    // The signed value travels as its raw byte, so -1 is sent as 0xFF.
    u8 values[2] = {a, (u8)b};
    return command(0x4000, values, sizeof values, flagA, 0);
}

// flagA is fixed at 1, so a successful call clears the recorded link and nodes, and callers have
// to wait for the link again.
u32 HAL_MOCA_SetTurboModeEn(u8 enable)
{
    // The second byte has no meaning for the daemon; it goes as zero.
    u8 values[2] = {enable, 0};
    return command(0x4000, values, sizeof values, 1, 0);
}
