/*
 * Runs the radio commands, with one lock group deciding who may use the radio. An ordinary handler
 * locks the group, calls the HAL, adds its values to the response and unlocks. A test mode goes
 * through startMode, which leaves the group locked under a constant holder name; the matching stop
 * command recognises that name and releases it. Reset hands its lock to a task, and a transmission
 * may release its own from a callback. The group must be initialised before any handler runs, and
 * each failure after locking has to unlock, or later commands stay shut out.
 */
#include "server/commands/cmd_common.h"

#include "server/hal/hal_rf4ce.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/group.h"
#include "library/osal_mem.h"
#include "library/osal_task.h"

#include <string.h>

/* The RF4CE module (number 0x64). A running test mode keeps the group, so
 * that nothing else reaches the radio until its stop command. */

#define U8 PARSER_U8
#define U16 PARSER_U16
#define U32 PARSER_U32
/* Fifteen bytes are the three head bytes plus the counting values 1 to 12. The minimum of 4 below
   leaves room for the head and one counting byte. */
#define BUILT_PAYLOAD_LENGTH 15u
#define MIN_BUILT_LENGTH 4u

static GROUP Rf4ceGroup;

/* Holder names are compared by address: use these constants only. */
static const char kReceive[] = "RF4CE_Receive";
static const char kTransmit[] = "RF4CE_Transmit";
static const char kEcho[] = "RF4CE_Echo";
static const char kCW[] = "RF4CE_CW";

/* What RF4CETransmitStop answers while no transmission runs. */
static u32 gTransmitResult = BIST_ERR_NOT_STARTED;

/* May be called again: an initialised group is kept and only the remembered transmit result goes
   back to its initial value. */
u32 CMD_RF4CE_GroupInit(void)
{
    gTransmitResult = BIST_ERR_NOT_STARTED;
    return GROUP_IsInit(&Rf4ceGroup) ? BIST_OK : GROUP_Init(&Rf4ceGroup);
}

u32 CMD_RF4CE_GroupTerm(void)
{
    return GROUP_IsInit(&Rf4ceGroup) ? GROUP_Term(&Rf4ceGroup) : BIST_OK;
}

/* Locking first keeps the radio from being shut down beneath a command that is using it. The group
   is then terminated while still held, so there is no unlock on this path. */
u32 LOGIC_RF4CE_Stop(void)
{
    const u32 status = GROUP_Lock(&Rf4ceGroup, "LOGIC_RF4CE_Stop");
    if (status != BIST_OK)
        return status;
    HAL_RF4CE_Term();
    return GROUP_Term(&Rf4ceGroup);
}

/* An initialised group ends the call with BIST_OK before HAL_RF4CE_Init, whoever initialised it.
   Otherwise the group is created and locked first, so that no command reaches the radio while it
   is being set up. */
u32 LOGIC_RF4CE_Start(void)
{
    if (GROUP_IsInit(&Rf4ceGroup))
        return BIST_OK;
    u32 status = GROUP_Init(&Rf4ceGroup);
    if (status == BIST_OK)
        status = GROUP_Lock(&Rf4ceGroup, "LOGIC_RF4CE_Start");
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_Init(HAL_RF4CE_GetKeyCallback());
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* The last argument is the width of the value in bytes, and it has to agree with the response
   type, as in the two helpers below. */
static u32 addU32(PARSER_ENTRY* e, u32 value)
{
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U32, value, 0, 4);
}

static u32 addU16(PARSER_ENTRY* e, u16 value)
{
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U16, value, 0, 2);
}

static u32 addU8(PARSER_ENTRY* e, u8 value)
{
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, value, 0, 1);
}

/* Joins each byte pair low byte first, so 0x34, 0x12 goes out as 0x1234. The loop reads record[i +
   1], which requires HAL_RF4CE_LATENCY_BYTES to be even. It stops at the first value that cannot
   be added. */
static u32 addLatency(PARSER_ENTRY* e, const u8 record[HAL_RF4CE_LATENCY_BYTES])
{
    u32 status = BIST_OK;
    for (u32 i = 0; i < HAL_RF4CE_LATENCY_BYTES && status == BIST_OK; i += 2)
        status = addU16(e, (u16)(record[i] | record[i + 1] << 8));
    return status;
}

/* --- ordinary commands: the group for the length of the call */

static u32 runSetAntenna(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_SetAntenna");
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_SetAntenna((u32)p[1]);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* Modes 0 to 2 are accepted; anything else is refused before the group is locked. */
static u32 runSetMode(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    if (p[1] > 2)
        return BIST_ERR_PARAMETER;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_SetMode");
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_SetMode((u32)p[1]);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runGetDeviceCount(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetDeviceCount");
    if (status != BIST_OK)
        return status;
    u8 count = 0;
    status = HAL_RF4CE_GetDeviceCount(&count);
    if (status == BIST_OK)
        status = addU8(e, count);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* Sends the device count, then each entry as two words, high half first: 0x0011223344556677 goes
   out as 0x00112233, 0x44556677. The count is one byte, so at most 255 of the 256 places are read,
   and places beyond the count are never sent. */
static u32 runGetPairingTable(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetPairingTable");
    if (status != BIST_OK)
        return status;
    u8 count = 0;
    u64 table[256];
    status = HAL_RF4CE_GetDeviceCount(&count);
    if (status == BIST_OK)
        status = HAL_RF4CE_GetPairingTable(table);
    if (status == BIST_OK)
        status = addU8(e, count);
    for (u32 i = 0; i < count && status == BIST_OK; ++i) {
        status = addU32(e, (u32)(table[i] >> 32));
        if (status == BIST_OK)
            status = addU32(e, (u32)table[i]);
    }
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runGetChannelAgility(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetChannelAgility");
    if (status != BIST_OK)
        return status;
    /* v[0] goes out as one byte, followed by three pairs of a byte and a 16-bit value: v[1] with
       v[2], v[3] with v[4], v[5] with v[6]. That makes 10 bytes of values. */
    u16 v[7] = {0};
    status = HAL_RF4CE_GetChannelAgility(v);
    if (status == BIST_OK)
        status = addU8(e, (u8)v[0]);
    for (u32 i = 1; i < 7 && status == BIST_OK; i += 2) {
        status = addU8(e, (u8)v[i]);
        if (status == BIST_OK)
            status = addU16(e, v[i + 1]);
    }
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* The reply is the 64-bit address, high half first as in the pairing table, and then one quality
   byte. */
static u32 runGetLinkQuality(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetLinkQuality");
    if (status != BIST_OK)
        return status;
    HAL_RF4CE_LINK_QUALITY q = {0};
    status = HAL_RF4CE_GetLinkQuality(&q);
    if (status == BIST_OK)
        status = addU32(e, (u32)(q.address >> 32));
    if (status == BIST_OK)
        status = addU32(e, (u32)q.address);
    if (status == BIST_OK)
        status = addU8(e, q.quality);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runGetTXPower(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetTXPower");
    if (status != BIST_OK)
        return status;
    u8 power[3] = {0};
    status = HAL_RF4CE_GetTXPower(power);
    if (status == BIST_OK) {
        /* The response order differs from the HAL's: the last two values change places, so 1, 2, 3
           is sent as 1, 3, 2. */
        const u8 ordered[3] = {power[0], power[2], power[1]};
        status = CMD_AddBytes(e, ordered, 3);
    }
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runGetLatency(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetLatency");
    if (status != BIST_OK)
        return status;
    u8 record[HAL_RF4CE_LATENCY_BYTES];
    status = HAL_RF4CE_GetLatency(record);
    if (status == BIST_OK)
        status = addLatency(e, record);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* True only for the four holder constants. An ordinary command that holds the group uses another
   name and does not count as a test mode. */
static int testModeRuns(void)
{
    return GROUP_IsLockedBy(&Rf4ceGroup, kReceive) || GROUP_IsLockedBy(&Rf4ceGroup, kTransmit) ||
           GROUP_IsLockedBy(&Rf4ceGroup, kEcho) || GROUP_IsLockedBy(&Rf4ceGroup, kCW);
}

static u32 runGetTestStats(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    /* A running test mode keeps running: its statistics are read beside it. */
    const int underTest = testModeRuns();
    if (!underTest) {
        const u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetTestStats");
        if (status != BIST_OK)
            return status;
    }
    /* The first 16 bytes are sent as four 32-bit values, low byte first: 1, 2, 3, 4 becomes
       0x04030201. The last four go out as they are. Each byte is widened to u32 before shifting,
       since 0x80 << 24 would not fit a signed int. */
    u8 stats[20];
    u32 status = HAL_RF4CE_GetTestStats(stats);
    for (u32 i = 0; i < 16 && status == BIST_OK; i += 4)
        status = addU32(e, (u32)stats[i] | (u32)stats[i + 1] << 8 | (u32)stats[i + 2] << 16 | (u32)stats[i + 3] << 24);
    if (status == BIST_OK)
        status = CMD_AddBytes(e, stats + 16, 4);
    /* Unlock only what was locked here. Releasing a test mode's lock would open the radio to other
       commands and make its stop command answer BIST_ERR_NOT_STARTED. */
    if (!underTest)
        GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* The range is read in mode 1, the same mode that startMode sets for the test modes. The mode is
   not switched back afterwards. */
static u32 runGetTestInputRange(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_GetTestInputRange");
    if (status != BIST_OK)
        return status;
    u8 range[4] = {0};
    status = HAL_RF4CE_SetMode(1);
    if (status == BIST_OK)
        status = HAL_RF4CE_GetTestInputRange(range);
    if (status == BIST_OK)
        status = CMD_AddBytes(e, range, 4);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* Finishes what runReset began and releases the lock taken there. Unlocking before the answer is
   sent means that a client which reacts at once finds the group free. */
static void resetTask(void* argument)
{
    PARSER_ENTRY* e = argument;
    const u32 status = HAL_RF4CE_Reset();
    GROUP_Unlock(&Rf4ceGroup);
    MAIN_PARSER_SendAsync(e, status);
}

/* Answers BIST_IN_PROGRESS and leaves the final status to resetTask. Once the task has started,
   the lock and the use of e belong to it, so nothing here may unlock; only a failed start does. e
   must stay valid until the task has sent its answer. */
static u32 runReset(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_Reset");
    if (status != BIST_OK)
        return status;
    status = OSAL_TASK_Run("rf4ceReset", resetTask, OSAL_TASK_ARG_POINTER, e, 0);
    if (status != BIST_OK) {
        GROUP_Unlock(&Rf4ceGroup);
        return status;
    }
    return BIST_IN_PROGRESS;
}

static u32 runPair(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_Pair");
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_Pair();
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* The HAL receives the two words in the reverse of the request's order, p[2] before p[1].
   runLatencyTestStart does the same. */
static u32 runUnpair(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_Unpair");
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_Unpair((u32)p[2], (u32)p[1]);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runResetTestStats(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_ResetTestStats");
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_ResetTestStats();
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* Count and duration arrive as 16-bit values and are checked before being narrowed, since 0x100
   would otherwise turn into 0. The check sits after the lock, so a refusal also runs down to the
   single unlock at the end. Mode, antenna and channel are set before the scan. */
static u32 runEnergyDetectScan(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_EnergyDetectScan");
    if (status != BIST_OK)
        return status;
    /* The driver takes at most 255 samples and a one-byte duration. */
    if (p[3] > 0xFF || p[4] > 0xFF)
        status = BIST_ERR_PARAMETER;
    if (status == BIST_OK)
        status = HAL_RF4CE_SetMode(1);
    if (status == BIST_OK)
        status = HAL_RF4CE_SetAntenna((u32)p[1]);
    if (status == BIST_OK)
        status = HAL_RF4CE_SetTestChannel((u8)p[2]);
    u8 level = 0;
    if (status == BIST_OK)
        status = HAL_RF4CE_EnergyDetectScan((u8)p[3], (u8)p[4], &level);
    if (status == BIST_OK)
        status = addU8(e, level);
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* --- test modes: the group stays with a mode that runs */

static u32 startMode(const char* owner, uintptr_t* p, int channel, int power)
{
    /* On success the group stays locked under owner, which must be one of the holder constants for
       the stop command to find it. A caller whose own HAL start then fails has to unlock by
       itself. The channel and power flags say whether p[2] and p[3] hold these values in the
       caller's form. */
    u32 status = GROUP_Lock(&Rf4ceGroup, owner);
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_SetMode(1);
    if (status == BIST_OK)
        status = HAL_RF4CE_SetAntenna((u32)p[1]);
    if (status == BIST_OK && channel)
        status = HAL_RF4CE_SetTestChannel((u8)p[2]);
    /* The power arrives as an unsigned byte and is read as signed: 0xF6 means -10. */
    if (status == BIST_OK && power)
        status = HAL_RF4CE_SetTestTXPower((s8)(u8)p[3]);
    if (status != BIST_OK)
        GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* A stop for a mode other than the running one answers BIST_ERR_NOT_STARTED and leaves the radio
   alone. After a match the group is released even when stop reports an error, so the mode cannot
   block the radio for good. */
static u32 stopMode(const char* owner, u32 (*stop)(void))
{
    if (!GROUP_IsLockedBy(&Rf4ceGroup, owner))
        return BIST_ERR_NOT_STARTED;
    const u32 status = stop();
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runReceiveStart(PARSER_ENTRY* e, uintptr_t* p)
{
    /* The short form leaves the filter all zero. In the long form p[3] is already a filter field,
       which is why startMode is called with the power flag 0. */
    HAL_RF4CE_RECEIVE_FILTER filter = {0};
    if (e->currentForm.paramCount == 12) {
        filter.f0 = (u8)p[3];
        filter.f1 = (u8)p[4];
        filter.f2 = (u8)p[5];
        filter.f3 = (u8)p[6];
        filter.a = (u16)p[7];
        filter.b = (u16)p[8];
        /* Each address comes as two words, high half first. The cast to u64 precedes the shift
           because shifting a 32-bit value by 32 is undefined. */
        filter.address1 = (u64)(u32)p[9] << 32 | (u32)p[10];
        filter.address2 = (u64)(u32)p[11] << 32 | (u32)p[12];
    }
    u32 status = startMode(kReceive, p, 1, 0);
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_ReceiveStart(&filter);
    if (status != BIST_OK)
        GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runReceiveStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return stopMode(kReceive, HAL_RF4CE_ReceiveStop);
}

/* Runs in the radio layer's event task when the transmission ends. */
static void transmitDone(void)
{
    /* The holder is checked because runTransmitStop may already have released the group. The
       result is stored before unlocking, since runTransmitStop reads it as soon as it finds the
       group no longer held by kTransmit. */
    if (GROUP_IsLockedBy(&Rf4ceGroup, kTransmit)) {
        gTransmitResult = BIST_OK;
        GROUP_Unlock(&Rf4ceGroup);
    }
}

/* Five parameters send the built payload of 15 bytes, six send a built one of the given length,
   and seven send the client's own data. The payload is checked and filled before startMode, so a
   bad length never touches the group or the radio. */
static u32 runTransmitStart(PARSER_ENTRY* e, uintptr_t* p)
{
    const u8 params = e->currentForm.paramCount;
    u32 length = BUILT_PAYLOAD_LENGTH;
    if (params >= 6)
        length = (u32)p[6];
    if (params == 6 && length < MIN_BUILT_LENGTH)
        return BIST_ERR_PARAMETER;
    if (params == 7 && length == 0)
        return BIST_ERR_PARAMETER;
    u8* payload = OSAL_MEM_AllocInit(length ? length : 1, 0);
    if (params == 7) {
        /* The data parameter may carry fewer bytes than the length says. */
        const u32 fixed = e->currentForm.byteSize - 1u;
        /* The fixed part is what precedes the data in the request. With 10 fixed bytes, a request
           of 14 carries 4 data bytes. A request shorter than the fixed part counts as 0, where a
           plain unsigned subtraction would wrap to a huge number and pass the check. */
        const u32 received = e->requestLength > fixed ? e->requestLength - fixed : 0;
        if (received < length) {
            DEBUG_PRINT("RF4CETransmitStart: %u payload bytes for a length of %u\n", received, length);
            OSAL_MEM_Free(&payload);
            return BIST_ERR_PARAMETER;
        }
        /* Bytes received beyond the stated length are ignored. */
        memcpy(payload, (const u8*)p[7], length);
    } else {
        /* After the head the values count up from 1: index 3 holds 1, and index 14, the last of
           the default length, holds 12. */
        const u8 head[3] = {1, 0, 0xaa};
        for (u32 i = 0; i < length; ++i)
            payload[i] = i < 3 ? head[i] : (u8)(i - 2);
    }
    /* The lock is taken under kTransmit before the transmission starts, so that transmitDone
       recognises the holder even if the transmission ends at once. */
    u32 status = startMode(kTransmit, p, 1, 1);
    if (status == BIST_OK) {
        status = HAL_RF4CE_TransmitStart((u32)p[4], (u16)p[5], payload, length, transmitDone);
        if (status != BIST_OK)
            GROUP_Unlock(&Rf4ceGroup);
    }
    /* The buffer is freed although the transmission may still run, so HAL_RF4CE_TransmitStart must
       not need it after returning. */
    OSAL_MEM_Free(&payload);
    return status;
}

/* Differs from stopMode because a transmission can end by itself. In that case transmitDone has
   left BIST_OK, which is the answer here, also when asked again. Stopping a running transmission
   puts the result back to BIST_ERR_NOT_STARTED, and does so before the group becomes free. */
static u32 runTransmitStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    if (!GROUP_IsLockedBy(&Rf4ceGroup, kTransmit))
        return gTransmitResult;
    const u32 status = HAL_RF4CE_TransmitStop();
    gTransmitResult = BIST_ERR_NOT_STARTED;
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* The request carries only the antenna, so both flags are 0 and startMode does not read p[2] or
   p[3]. */
static u32 runEchoStart(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = startMode(kEcho, p, 0, 0);
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_EchoStart();
    if (status != BIST_OK)
        GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runEchoStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return stopMode(kEcho, HAL_RF4CE_EchoStop);
}

static u32 runCWStart(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    u32 status = startMode(kCW, p, 1, 1);
    if (status != BIST_OK)
        return status;
    status = HAL_RF4CE_CWStart((u32)p[4]);
    if (status != BIST_OK)
        GROUP_Unlock(&Rf4ceGroup);
    return status;
}

static u32 runCWStop(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    return stopMode(kCW, HAL_RF4CE_CWStop);
}

/* Holds the group for the call only, unlike the test modes. With a nonzero wait the latency record
   is read back and sent in the reply. With four parameters, or a wait of 0, the reply carries no
   latency values. */
static u32 runLatencyTestStart(PARSER_ENTRY* e, uintptr_t* p)
{
    u32 status = GROUP_Lock(&Rf4ceGroup, "RF4CE_CMD_LatencyTestStart");
    if (status != BIST_OK)
        return status;
    const u32 wait = e->currentForm.paramCount == 5 ? (u32)p[5] : 0;
    u8 record[HAL_RF4CE_LATENCY_BYTES];
    status = HAL_RF4CE_LatencyTestStart((u32)p[2], (u32)p[1], (u16)p[3], (u16)p[4], wait, record);
    if (status == BIST_OK && wait) {
        status = HAL_RF4CE_GetLatency(record);
        if (status == BIST_OK)
            status = addLatency(e, record);
    }
    GROUP_Unlock(&Rf4ceGroup);
    return status;
}

/* Where a command has several forms, its handler tells them apart by paramCount, compared with
   plain numbers such as 5, 6, 7 and 12. A changed form therefore needs the same change in the
   handler, along with the p indexes it reads. */
static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x6400, CMD_RunPass, 0, 0),                   /* RF4CECapPresent */
    CMD_ENTRY(0x6410, runSetAntenna, 1, U8),                /* RF4CESetAntenna */
    CMD_ENTRY(0x6411, runSetMode, 1, U8),                   /* RF4CESetMode */
    CMD_ENTRY(0x6420, runGetDeviceCount, 0, 0),             /* RF4CEGetDeviceCount */
    CMD_ENTRY(0x6421, runGetPairingTable, 0, 0),            /* RF4CEGetPairingTable */
    CMD_ENTRY(0x6422, runGetChannelAgility, 0, 0),          /* RF4CEGetChannelAgility */
    CMD_ENTRY(0x6423, runGetLinkQuality, 0, 0),             /* RF4CEGetLinkQuality */
    CMD_ENTRY(0x6424, runGetTXPower, 0, 0),                 /* RF4CEGetTXPower */
    CMD_ENTRY(0x6425, runGetLatency, 0, 0),                 /* RF4CEGetLatency */
    CMD_ENTRY(0x6426, runGetTestStats, 0, 0),               /* RF4CEGetTestStats */
    CMD_ENTRY(0x6427, runGetTestInputRange, 0, 0),          /* RF4CEGetTestInputRange */
    CMD_ENTRY(0x6430, runReset, 0, 0),                      /* RF4CEReset */
    {.command = 0x6431, .run = runPair, .formCount = 2,     /* RF4CEPair */
     .forms = {{.paramCount = 0}, {.paramCount = 1, .paramTypes = {U32}}}},
    CMD_ENTRY(0x6432, runUnpair, 2, U32, U32),              /* RF4CEUnpair */
    CMD_ENTRY(0x6433, runResetTestStats, 0, 0),             /* RF4CEResetTestStats */
    CMD_ENTRY(0x6434, runEnergyDetectScan, 4, U8, U8, U16, U16),   /* RF4CEEnergyDetectScan */
    CMD_ENTRY(0x6435, runCWStart, 4, U8, U8, U8, U8),       /* RF4CECWStart */
    CMD_ENTRY(0x6436, runCWStop, 0, 0),                     /* RF4CECWStop */
    CMD_ENTRY(0x6437, runEchoStart, 1, U8),                 /* RF4CEEchoStart */
    CMD_ENTRY(0x6438, runEchoStop, 0, 0),                   /* RF4CEEchoStop */
    {.command = 0x6439, .run = runTransmitStart, .formCount = 3,   /* RF4CETransmitStart */
     .forms = {{.paramCount = 5, .paramTypes = {U8, U8, U8, U32, U16}},
               {.paramCount = 6, .paramTypes = {U8, U8, U8, U32, U16, U8}},
               {.paramCount = 7, .paramTypes = {U8, U8, U8, U32, U16, U8, PARSER_DATA}}}},
    CMD_ENTRY(0x643a, runTransmitStop, 0, 0),               /* RF4CETransmitStop */
    {.command = 0x643b, .run = runReceiveStart, .formCount = 2,   /* RF4CEReceiveStart */
     .forms = {{.paramCount = 2, .paramTypes = {U8, U8}},
               {.paramCount = 12, .paramTypes = {U8, U8, U8, U8, U8, U8, U16, U16, U32, U32, U32, U32}}}},
    CMD_ENTRY(0x643c, runReceiveStop, 0, 0),                /* RF4CEReceiveStop */
    {.command = 0x643d, .run = runLatencyTestStart, .formCount = 2,   /* RF4CELatencyTestStart */
     .forms = {{.paramCount = 4, .paramTypes = {U32, U32, U16, U16}},
               {.paramCount = 5, .paramTypes = {U32, U32, U16, U16, U32}}}},
};

/* Returns 1 for a NULL table and 0 otherwise. The caller receives a pointer to the static entries
   themselves and not a copy. */
u32 CMD_RF4CE_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
