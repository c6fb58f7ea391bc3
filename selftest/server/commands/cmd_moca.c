/*
 * Maps the MoCA commands onto HAL calls and packs the results into the response. Four handlers
 * (link status, log, versions, start) bring the interface up themselves through mocaInit, while
 * the others that need it refuse with BIST_ERR_NOT_STARTED through needInit until one of those has
 * succeeded. Handlers that look at nodes, rates or resets mostly refresh the link status first and
 * stop if that fails. The state shared between them is the initialised flag of MODULE_LL_MOCA;
 * gEntries ties command numbers and parameter forms to the handlers.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_moca.h"

#include "library/bist_status.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"

#include <string.h>

/* The MoCA module (number 0x4C): brings the MoCA interface up and reports its
 * link, nodes, versions and rates through the MoCA HAL, and switches its test
 * modes. */

#define U8 PARSER_U8
#define U16 PARSER_U16
#define MOCA_DIAG_LOG "/tmp/bistlog/mocaDiag.log"
#define MOCA_LOG_MAX (1024u * 1024u)

MODULE_RECORD MODULE_LL_MOCA = {0, "LOGIC_MOCA"};

// May be called any number of times: after the first success it returns without touching the HAL.
// A failure leaves the flag clear, so the next command tries again.
static u32 mocaInit(void)
{
    if (MODULE_LL_MOCA.initialised)
        return BIST_OK;
    const u32 status = HAL_MOCA_Init();
    if (status == BIST_OK)
        MODULE_LL_MOCA.initialised = 1;
    return status;
}

// Unlike mocaInit this never starts anything, so a setter or query cannot bring the interface up
// as a side effect.
static u32 needInit(void)
{
    return MODULE_LL_MOCA.initialised ? BIST_OK : BIST_ERR_NOT_STARTED;
}

// Also called by LogCopy before it packs its archive, possibly with no MoCA command sent before;
// that is why it goes through mocaInit and not needInit.
u32 CMD_MOCA_WriteDiagLog(void)
{
    const u32 status = mocaInit();
    return status != BIST_OK ? status : HAL_MOCA_GetLog();
}

// An interface that was never brought up is left alone, and the result of the stop does not reach
// the caller.
u32 CMD_MOCA_Term(void)
{
    if (MODULE_LL_MOCA.initialised)
        HAL_MOCA_Stop(0, 0);
    return BIST_OK;
}

static u32 addMac(PARSER_ENTRY* e, const u8* mac)
{
    return CMD_AddBytes(e, mac, 6);
}

static u32 mocaGetLinkStatus(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 status = mocaInit();
    if (status != BIST_OK)
        return status;
    // The two forms differ in their parameter count; p[1] and p[2] may be read just in the form
    // that has them.
    if (e->currentForm.paramCount == 0)
        return HAL_MOCA_GetLinkStatus(0, 0);
    return HAL_MOCA_GetLinkStatus((u32)p[1], (u32)p[2]);
}

static u32 mocaGetLog(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = CMD_MOCA_WriteDiagLog();
    if (status != BIST_OK)
        return status;
    u32 length = 0;
    status = OSAL_FILE_Length(MOCA_DIAG_LOG, &length);
    if (status != BIST_OK)
        return status;
    // A diagnostics log is a few kilobytes; a runaway tool must not fill
    // the server's memory.
    if (length > MOCA_LOG_MAX)
        length = MOCA_LOG_MAX;
    // The response call below gets no length, so the text has to end with a zero: the extra byte,
    // zeroed by the allocation, provides it even when the log is empty or was cut to MOCA_LOG_MAX.
    char* text = OSAL_MEM_AllocInit(length + 1, 0);
    if (!text)
        return BIST_ERR_NO_MEMORY;
    status = length ? OSAL_FILE_Read(MOCA_DIAG_LOG, text, 0, length) : BIST_OK;
    if (status == BIST_OK) {
        // A zero byte inside the log would end the text early, so each becomes a blank and the
        // length stays the same.
        for (u32 i = 0; i < length; ++i)
            if (text[i] == 0)
                text[i] = ' ';
        status = MAIN_PARSER_ResponseAdd(e, PARSER_RESP_RAW, (uintptr_t)text, 0, 0);
    }
    OSAL_MEM_Free(&text);
    return status;
}

// A remote node is a valid one that is neither the local node nor marked as an adapter.
// mocaGetRemoteMAC and mocaGetTORBPresent share this test, so a change here alters both answers.
static int isRemote(const HAL_MOCA_NODE_INFO* info)
{
    return info->valid && info->local == 0 && info->adapter == 0;
}

static u32 mocaGetRemoteMAC(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 status = needInit();
    if (status == BIST_OK)
        status = HAL_MOCA_GetLinkStatus(0, 0);
    if (status != BIST_OK)
        return status;
    HAL_MOCA_NODE_INFO info;
    // A node asked for by number needs just to be valid: the local node or an adapter is answered
    // too. The isRemote test applies to the search without a parameter.
    if (e->currentForm.paramCount == 1) {
        status = HAL_MOCA_GetNodeInfo((u32)p[1], &info);
        if (status != BIST_OK)
            return status;
        if (!info.valid)
            return BIST_ERR_PARAMETER;
        return addMac(e, info.mac);
    }
    for (u32 n = 0; n < HAL_MOCA_NODES; ++n) {
        // A node that cannot be read ends the search, even if a later slot holds a remote node;
        // mocaGetTORBPresent skips such a slot and goes on.
        if (HAL_MOCA_GetNodeInfo(n, &info) != BIST_OK)
            return HAL_MOCA_ERR_NO_TORB;
        if (isRemote(&info))
            return addMac(e, info.mac);
    }
    return HAL_MOCA_ERR_NO_TORB;
}

static u32 mocaGetNodeCount(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = needInit();
    if (status != BIST_OK)
        return status;
    u8 count = 0;
    status = HAL_MOCA_GetNodeCount(&count);
    return status != BIST_OK ? status : CMD_AddBytes(e, &count, 1);
}

// The answer is the status alone: BIST_OK once a remote node is found, HAL_MOCA_ERR_NO_TORB after
// the last slot without one.
static u32 mocaGetTORBPresent(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = needInit();
    if (status == BIST_OK)
        status = HAL_MOCA_GetLinkStatus(0, 0);
    if (status != BIST_OK)
        return status;
    HAL_MOCA_NODE_INFO info;
    for (u32 n = 0; n < HAL_MOCA_NODES; ++n)
        if (HAL_MOCA_GetNodeInfo(n, &info) == BIST_OK && isRemote(&info))
            return BIST_OK;
    return HAL_MOCA_ERR_NO_TORB;
}

static u32 mocaGetVersions(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = mocaInit();
    if (status != BIST_OK)
        return status;
    HAL_MOCA_VERSION c[HAL_MOCA_VERSIONS];
    status = HAL_MOCA_GetVersions(c);
    if (status != BIST_OK)
        return status;
    for (u32 i = 0; i < HAL_MOCA_VERSIONS; ++i) {
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, c[i].major, 0, 0);
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, c[i].minor, 0, 0);
        // The last entry is sent without its build number. Three entries, for example, would give
        // 3 * 3 - 1 = 8 values, which a client has to expect when it splits the answer.
        if (i + 1 < HAL_MOCA_VERSIONS)
            MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, c[i].build, 0, 0);
    }
    return BIST_OK;
}

// Adds 11 bytes per node: five flags in this fixed order, then the six of the MAC address. Since a
// client reads them by position, a new flag would shift everything after it.
static u32 addNodeStatus(PARSER_ENTRY* e, const HAL_MOCA_NODE_INFO* info)
{
    const u8 flags[5] = {info->valid, info->local, info->adapter, info->nc, info->backupNc};
    CMD_AddBytes(e, flags, 5);
    return addMac(e, info->mac);
}

static u32 mocaGetNodeStatus(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 status = needInit();
    if (status == BIST_OK)
        status = HAL_MOCA_GetLinkStatus(0, 0);
    if (status != BIST_OK)
        return status;
    // With a parameter first and last are equal, so the loop runs once; without one it covers
    // slots 0 to HAL_MOCA_NODES - 1. The number given is not checked here: the HAL's status
    // decides. Invalid slots are sent as well, with their valid flag telling them apart.
    const u32 first = e->currentForm.paramCount == 1 ? (u32)p[1] : 0;
    const u32 last = e->currentForm.paramCount == 1 ? first : HAL_MOCA_NODES - 1;
    for (u32 n = first; n <= last; ++n) {
        HAL_MOCA_NODE_INFO info;
        status = HAL_MOCA_GetNodeInfo(n, &info);
        // An error part of the way leaves the nodes added so far in the response, and the command
        // ends with the HAL's status.
        if (status != BIST_OK)
            return status;
        addNodeStatus(e, &info);
    }
    return BIST_OK;
}

static u32 mocaStart(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = mocaInit();
    return status != BIST_OK ? status : HAL_MOCA_Start("eth0");
}

static u32 mocaStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    // Stopping an interface that was never brought up counts as success, so a client may send the
    // stop without knowing the state.
    return MODULE_LL_MOCA.initialised ? HAL_MOCA_Stop(0, 0) : BIST_OK;
}

static u32 mocaGetNetworkVersion(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = needInit();
    if (status != BIST_OK)
        return status;
    u8 v[2] = {0, 0};
    status = HAL_MOCA_GetNetworkVersion(&v[0], &v[1]);
    return status != BIST_OK ? status : CMD_AddBytes(e, v, 2);
}

static u32 mocaResetFactoryDefaults(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = needInit();
    return status != BIST_OK ? status : HAL_MOCA_ResetFactoryDefaults();
}

static u32 mocaSendReset(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = needInit();
    // The link status is refreshed first, and a failure there keeps the reset from being sent.
    if (status == BIST_OK)
        status = HAL_MOCA_GetLinkStatus(0, 0);
    return status != BIST_OK ? status : HAL_MOCA_SendReset((u16)p[1], (u16)p[2], (u32)p[3]);
}

static u32 mocaSetChannelOperation(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = needInit();
    return status != BIST_OK ? status
                             : HAL_MOCA_SetChannelOperation((u32)p[1], (u32)p[2], (u32)p[3], (u8)p[4], (u8)p[5]);
}

static u32 mocaGetChannelOperation(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = needInit();
    if (status != BIST_OK)
        return status;
    u16 v[3] = {0, 0, 0};
    status = HAL_MOCA_GetChannelOperation(&v[0], &v[1], &v[2]);
    // The status in the loop condition keeps the three zeros out of the response when the HAL call
    // failed.
    for (u32 i = 0; status == BIST_OK && i < 3; ++i)
        MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, v[i], 0, 0);
    return status;
}

static u32 mocaSetLOF(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = needInit();
    return status != BIST_OK ? status : HAL_MOCA_SetLOF((u16)p[1], (u8)p[2], (u8)p[3]);
}

static u32 mocaGetLOF(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = needInit();
    if (status != BIST_OK)
        return status;
    u16 lof = 0;
    status = HAL_MOCA_GetLOF(&lof);
    return status != BIST_OK ? status : MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, lof, 0, 0);
}

/* The first of the present nodes that holds the role (byte 27 or 28 of the
 * node record). */
static u32 findCoordinator(PARSER_ENTRY* e, int backup)
{
    u32 status = needInit();
    if (status != BIST_OK)
        return status;
    u8 count = 0;
    // The two roles are searched under different conditions. For the coordinator the link status
    // must succeed and at least one node must be present, or the answer is an error; for the
    // backup a count of 0 is accepted and leads to an empty, successful answer.
    if (!backup) {
        status = HAL_MOCA_GetLinkStatus(0, 0);
        if (status == BIST_OK)
            status = HAL_MOCA_GetNodeCount(&count);
        if (status != BIST_OK)
            return status;
        if (count == 0)
            return BIST_ERR_DRIVER;
    } else {
        status = HAL_MOCA_GetNodeCount(&count);
        if (status != BIST_OK)
            return status;
    }
    // Looks at slots 0 to count - 1 and passes over those that cannot be read. With a count of 3,
    // slots 0, 1 and 2 are tried.
    for (u32 n = 0; n < count; ++n) {
        HAL_MOCA_NODE_INFO info;
        if (HAL_MOCA_GetNodeInfo(n, &info) != BIST_OK)
            continue;
        if (backup ? info.backupNc : info.nc) {
            // The answer is seven bytes: the slot number, then the MAC address.
            const u8 slot = (u8)n;
            CMD_AddBytes(e, &slot, 1);
            return addMac(e, info.mac);
        }
    }
    // When no node holds the role the command still succeeds, with no data: a client tells this
    // case by the missing bytes.
    return BIST_OK;
}

static u32 mocaGetNC(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return findCoordinator(e, 0);
}

static u32 mocaGetBackupNC(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    return findCoordinator(e, 1);
}

// Generates a handler that passes its parameters straight to one HAL call. The call is pasted in
// as text, so it may name p of the generated function, and it is evaluated just when needInit
// succeeded.
#define MOCA_SETTER(name, call)                                                                           \
    static u32 name(PARSER_ENTRY* e, uintptr_t* p)                                                        \
    {                                                                                                     \
        (void)e;                                                                                          \
        u32 status = needInit();                                                                          \
        return status != BIST_OK ? status : (call);                                                       \
    }

// The casts fit each parameter to the HAL's argument. In mocaSetSAPMControl the second one is
// signed: the byte 246 arrives as -10, which the step through u8 to s8 brings about.
MOCA_SETTER(mocaSetPreferredNC, HAL_MOCA_SetPreferredNC((u8)p[1], (u8)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetContinuousPowerTXMode, HAL_MOCA_SetContinuousPowerTXMode((u32)p[1], (u32)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetCWMode, HAL_MOCA_SetCWMode((u8)p[1], (u8)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetDisableTXMode, HAL_MOCA_SetDisableTXMode((u8)p[1], (u8)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetMACLoopbackMode, HAL_MOCA_SetMACLoopbackMode((u8)p[1], (u8)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetSAPMControl, HAL_MOCA_SetSAPMControl((u8)p[1], (s8)(u8)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetRLAPMState, HAL_MOCA_SetRLAPMState((u8)p[1], (u8)p[2], (u8)p[3]))
MOCA_SETTER(mocaSetTurboModeEn, HAL_MOCA_SetTurboModeEn((u8)p[1]))

static u32 mocaGetPHYRates(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = needInit();
    if (status == BIST_OK)
        status = HAL_MOCA_GetLinkStatus(0, 0);
    if (status != BIST_OK)
        return status;
    // One block holds a record of HAL_MOCA_PHY_RECORD bytes for each node slot. It is freed at the
    // end on success and failure alike, so no return may be put in between.
    u8* table = OSAL_MEM_AllocInit(HAL_MOCA_NODES * HAL_MOCA_PHY_RECORD, 0);
    if (!table)
        return BIST_ERR_NO_MEMORY;
    status = HAL_MOCA_GetPHYRates(table);
    // A failed read skips the loop, so the zeroed table is not sent as if it held rates.
    for (u32 n = 0; status == BIST_OK && n < HAL_MOCA_NODES; ++n) {
        const u8* record = table + n * HAL_MOCA_PHY_RECORD;
        CMD_AddBytes(e, record, 8);
        // The twelve rates of 8 bytes start at byte 32 and end at byte 32 + 96 = 128, so a record
        // must be at least that long. Bytes 8 to 31 are not part of the answer.
        for (u32 r = 0; r < 12; ++r) {
            u64 rate;
            // Copied byte by byte because the record is a plain byte array; reading it through a
            // u64 pointer would break the language's aliasing rules.
            memcpy(&rate, record + 32 + r * 8, 8);
            // The value travels as two halves, low one first, since uintptr_t may have just 32
            // bits: 0x100000002 goes out as 2 and 1.
            MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U64, (uintptr_t)(u32)rate, (u32)(rate >> 32), 0);
        }
    }
    OSAL_MEM_Free(&table);
    return status;
}

// Adds no value to the response; the client sees just the HAL's status.
static u32 mocaGetRXPower(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = needInit();
    return status != BIST_OK ? status : HAL_MOCA_GetRXPower();
}

// Handlers find their parameters from p[1] on, in the order given here, and tell forms apart by
// paramCount. A changed form therefore needs the matching change in its handler.
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x4C00, CMD_RunPass, 0, 0),   /* MoCACapPresent */
    {.command = 0x4C20, .run = mocaGetLinkStatus, .formCount = 2,   /* MoCAGetLinkStatus */
     .forms = {{.paramCount = 0}, {.paramCount = 2, .paramTypes = {U8, U8}}}},
    CMD_ENTRY(0x4C21, mocaGetLog, 0, 0),   /* MoCAGetLog */
    {.command = 0x4C22, .run = mocaGetRemoteMAC, .formCount = 2,   /* MoCAGetRemoteMAC */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x4C23, mocaGetNodeCount, 0, 0),     /* MoCAGetNodeCount */
    CMD_ENTRY(0x4C24, mocaGetTORBPresent, 0, 0),   /* MoCAGetTORBPresent */
    CMD_ENTRY(0x4C25, mocaGetVersions, 0, 0),      /* MoCAGetVersions */
    {.command = 0x4C26, .run = mocaGetNodeStatus, .formCount = 2,   /* MoCAGetNodeStatus */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U8}}}},
    CMD_ENTRY(0x4C30, mocaStart, 0, 0),                  /* MoCaStart */
    CMD_ENTRY(0x4C31, mocaStop, 0, 0),                   /* MoCAStop */
    CMD_ENTRY(0x4C40, mocaGetNetworkVersion, 0, 0),      /* MoCAGetNetworkVersion */
    CMD_ENTRY(0x4C41, mocaResetFactoryDefaults, 0, 0),   /* MoCAResetFactoryDefaults */
    CMD_ENTRY(0x4C42, mocaSendReset, 3, U16, U16, U16),  /* MoCASendReset */
    CMD_ENTRY(0x4C43, mocaSetChannelOperation, 5, U16, U8, U8, U8, U8),   /* MoCASetChannelOperation */
    CMD_ENTRY(0x4C44, mocaGetChannelOperation, 0, 0),    /* MoCAGetChannelOperation */
    CMD_ENTRY(0x4C45, mocaSetLOF, 3, U16, U8, U8),       /* MoCASetLOF */
    CMD_ENTRY(0x4C46, mocaGetLOF, 0, 0),                 /* MoCAGetLOF */
    CMD_ENTRY(0x4C47, mocaSetPreferredNC, 3, U8, U8, U8),   /* MoCASetPreferredNC */
    CMD_ENTRY(0x4C48, mocaGetNC, 0, 0),                  /* MoCAGetNC */
    CMD_ENTRY(0x4C49, mocaGetBackupNC, 0, 0),            /* MoCAGetBackupNC */
    CMD_ENTRY(0x4C4A, mocaSetContinuousPowerTXMode, 3, U8, U8, U8),   /* MoCASetContinuousPowerTXMode */
    CMD_ENTRY(0x4C4B, mocaSetCWMode, 3, U8, U8, U8),          /* MoCASetCWMode */
    CMD_ENTRY(0x4C4C, mocaSetDisableTXMode, 3, U8, U8, U8),   /* MoCASetDisableTXMode */
    CMD_ENTRY(0x4C4D, mocaSetMACLoopbackMode, 3, U8, U8, U8), /* MoCASetMACLoopbackMode */
    CMD_ENTRY(0x4C4E, mocaSetSAPMControl, 3, U8, U8, U8),     /* MoCASetSAPMControl */
    CMD_ENTRY(0x4C4F, mocaSetRLAPMState, 3, U8, U8, U8),      /* MoCASetRLAPMState */
    CMD_ENTRY(0x4C50, mocaGetPHYRates, 0, 0),                 /* MoCAGetPHYRates */
    CMD_ENTRY(0x4C58, mocaSetTurboModeEn, 1, U8),             /* MoCASetTurboModeEn */
    CMD_ENTRY(0x4C65, mocaGetRXPower, 0, 0),                  /* MoCAGetRXPower */
};

// Hands out a pointer to the static table, which stays valid for the whole run; the parser gets no
// copy. A missing table is answered with 1.
u32 CMD_MOCA_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
