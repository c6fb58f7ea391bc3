/*
 * Turns each remote self-test operation into a command packet, sends it and unpacks the answer
 * into the caller's variables. Most operations describe themselves as a DPL_CMD row and go through
 * dplRun; those with texts, byte arrays or conditional results call dplSend and read the packet
 * themselves. Operations take no link handle: they use the one client that DPL_Open hands to the
 * packet layer, so a link has to be opened first. The status of the send is the operation's
 * result, and results are read only after BIST_OK, except by the progress reads.
 */
#include "library/dpl.h"

#include "library/bist_status.h"
#include "library/comms.h"
#include "library/comms_pkt.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/packet.h"

#include <stdio.h>
#include <string.h>

/* Each operation is a row: the command id, how it is sent, and the types of
 * its payload; the results are read by a list of getters or by the
 * function itself. */

enum { SEND_DEFAULT, SEND_T, SEND_ZERO };
/* BEH_KEEP has to stay 0, because the rows write a plain 0 for it. It leaves the behaviour as the
   packet layer or SEND_T has set it. */
enum { BEH_KEEP, BEH_STATUS, BEH_STOP, BEH_RUN, BEH_IMMEDIATE };

/* Bounds the params array of a row. The longest row, in DPL_GFX_DrawMsgBox_Type, uses 15 of the
   20. */
#define MAX_PARAMS 20u
/* Progress is counted in hundredths of a percent, so 100 percent is 10000 and still fits the
   caller's u16. */
#define PROGRESS_DONE 10000u
#define SIGNATURE_BYTES 40u

/* A row is constant and holds types only; the values travel beside it in an array with the same
   order. paramCount is written by hand and must equal both the number of types and the number of
   values, since dplSend indexes both arrays with it. */
typedef struct DPL_CMD {
    /* Written in decimal in the rows, with the module number in the high byte: 10289 is 0x2831,
       module 0x28, command 0x31. */
    u16 command;
    u8 send;
    u8 behaviour;
    u8 paramCount;
    u8 params[MAX_PARAMS];   /* PACKET_PARAM_* */
} DPL_CMD;

/* One result: bytes in the answer, the width of the caller's variable. */
typedef struct DPL_OUT {
    /* How many bytes PACKET_GetInt takes from the answer. It may differ from width, as in
       DPL_HIGHDEF_GetCECVendorID, where 3 bytes go into a 4-byte variable. */
    u8 bytes;
    u8 width;
    void* to;
} DPL_OUT;

struct DPL_LINK {
    DPL_LINK_PARAMS params;
    u32 connectTimeoutMs;
    COMMS_CLIENT* client;
};

/* The three texts back the getters that return a const char*. The caller gets a pointer into this
   record, not a copy, so the next call of the same getter overwrites what it points to. Each
   buffer has one character more than its limit, for the terminating 0. */
static struct {
    u32 ackMs, responseMs, asyncMs;
    char tvName[DPL_TV_NAME_MAX + 1];
    char mwName[DPL_TEXT_MAX + 1];
    char model[DPL_TEXT_MAX + 1];
} DPL_Data;

/* The row is a compound literal, which lives until the end of the enclosing block and so outlasts
   the call it is passed to. A row without parameters still passes one 0, so that the braces are
   not empty. */
#define CMD(id, send, behaviour, count, ...) \
    (&(const DPL_CMD){(id), (send), (behaviour), (count), {__VA_ARGS__}})
/* uintptr_t can hold both the integers and the text pointers, which lets one array carry mixed
   parameters. Pointers need an explicit cast at the call. */
#define VALS(...) ((const uintptr_t[]){__VA_ARGS__})
/* The width comes from the type of the variable pointed to, so changing a caller's type also
   changes how many bytes store writes. */
#define OUT(bytes, variable) {(bytes), sizeof *(variable), (variable)}
/* Expands to two arguments, the array and its count, to fit the last two parameters of dplRun. The
   list appears twice, but the second time only inside sizeof, where it is not evaluated. */
#define OUTS(...) \
    (const DPL_OUT[]){__VA_ARGS__}, (u32)(sizeof((const DPL_OUT[]){__VA_ARGS__}) / sizeof(DPL_OUT))
#define NO_OUTS NULL, 0
/* Used before anything is sent, so a missing pointer costs no exchange. It returns from the
   calling function, so it must stand before any packet or memory is acquired. */
#define NEED(pointer)                  \
    do {                               \
        if (!(pointer))                \
            return BIST_ERR_PARAMETER; \
    } while (0)

#define U8 PACKET_PARAM_U8
#define U16 PACKET_PARAM_U16
#define U32 PACKET_PARAM_U32
#define TEXT PACKET_PARAM_TEXT
#define BYTES PACKET_PARAM_BYTES

/* Builds and sends the row's packet; the packet is the caller's to
 * release, also on failure (null when none was made). */
static u32 dplSend(const DPL_CMD* c, u32 t, const uintptr_t* values, u32 bytesLength, PACKET** out)
{
    *out = NULL;
    PACKET* p = NULL;
    u32 status = PACKET_Alloc(&p);
    if (status != BIST_OK)
        return status;
    *out = p;
    /* The command id is set before the payload is added, and the first failure stops the loop. The
       packet then stays in *out for the caller to release. */
    status = PACKET_SetCmd(p, c->command);
    for (u32 i = 0; status == BIST_OK && i < c->paramCount; ++i) {
        const u32 type = c->params[i];
        u32 length = 0;
        if (type == BYTES)
            length = bytesLength;
        else if (type == TEXT)
            length = (u32)strlen((const char*)values[i]);
        /* A text is counted with strlen, so its terminating 0 is not part of the length. A text
           must therefore not be null, which the public functions check first. */
        status = PACKET_CmdPayloadAdd(p, type, values[i], 0, length);
    }
    if (status != BIST_OK)
        return status;
    /* t matters for SEND_T alone. With t = 0 the command is marked RUN_NOWAIT and a later status
       read follows its progress; with t = 5000 it is marked RUN and 5000 is the time-out of the
       send. SEND_ZERO changes the time-out but leaves the behaviour. */
    u32 timeout = PACKET_TIMEOUT_DEFAULT;
    if (c->send == SEND_T) {
        timeout = t;
        status = PACKET_SetBehavior(p, t == 0 ? PACKET_BEHAVIOR_RUN_NOWAIT : PACKET_BEHAVIOR_RUN);
    } else if (c->send == SEND_ZERO) {
        timeout = PACKET_TIMEOUT_NOWAIT;
    }
    /* Applied after the choice made for SEND_T, so a row should not use both; none here does.
       BEH_IMMEDIATE differs from BEH_RUN in going through PACKET_OverrideBehavior rather than
       PACKET_SetBehavior. */
    switch (c->behaviour) {
    case BEH_STATUS: status = PACKET_SetBehavior(p, PACKET_BEHAVIOR_STATUS); break;
    case BEH_STOP: status = PACKET_SetBehavior(p, PACKET_BEHAVIOR_STOP); break;
    case BEH_RUN: status = PACKET_SetBehavior(p, PACKET_BEHAVIOR_RUN); break;
    case BEH_IMMEDIATE: status = PACKET_OverrideBehavior(p, PACKET_BEHAVIOR_RUN); break;
    default: break;
    }
    if (status != BIST_OK)
        return status;
    return PACKET_SendCmd(p, timeout);
}

/* Converts to the exact width of the target, so that a one-byte variable is not overwritten beyond
   its end. Value bits above that width are dropped. */
static void store(const DPL_OUT* o, u64 value)
{
    switch (o->width) {
    case 1: *(u8*)o->to = (u8)value; break;
    case 2: *(u16*)o->to = (u16)value; break;
    case 4: *(u32*)o->to = (u32)value; break;
    default: *(u64*)o->to = value; break;
    }
}

/* In order; the first that the answer does not hold ends it. */
static u32 dplGet(PACKET* p, const DPL_OUT* outs, u32 count)
{
    /* Results stored before a failure stay stored, so the caller can rely on the whole set only
       when the status is BIST_OK. */
    for (u32 i = 0; i < count; ++i) {
        u64 value = 0;
        const u32 status = PACKET_GetInt(p, &value, outs[i].bytes);
        if (status != BIST_OK)
            return status;
        store(&outs[i], value);
    }
    return BIST_OK;
}

/* The common path: send, read the listed results, release. BIST_IN_PROGRESS is not BIST_OK, so it
   is returned with the caller's variables untouched. */
static u32 dplRun(const DPL_CMD* c, u32 t, const uintptr_t* values, u32 bytesLength, const DPL_OUT* outs,
                  u32 count)
{
    PACKET* p = NULL;
    u32 status = dplSend(c, t, values, bytesLength, &p);
    if (status == BIST_OK && count)
        status = dplGet(p, outs, count);
    /* dplSend may leave a packet behind even when it fails, so the release depends on the pointer
       and not on the status. */
    if (p)
        PACKET_Release(&p);
    return status;
}

static u32 getBytes(PACKET* p, u8* to, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 status = PACKET_GetInt8(p, &to[i]);
        if (status != BIST_OK)
            return status;
    }
    return BIST_OK;
}

/* A text of the answer into a buffer of size characters with its 0. */
static u32 getText(PACKET* p, char* to, u32 size)
{
    /* Emptied first, so the early return below still leaves a valid text. An answer whose length
       cannot be read counts as an empty one, not as an error. */
    to[0] = 0;
    u32 length = 0;
    if (PACKET_GetPayloadLen(p, &length) != BIST_OK || length == 0)
        return BIST_OK;   /* an empty text */
    return PACKET_GetString(p, (u8*)to, size);
}

/* --- the link */

u32 DPL_Init(const DPL_CONFIG* configuration)
{
    NEED(configuration);
    DPL_Data.ackMs = configuration->ackMs;
    DPL_Data.responseMs = configuration->responseMs;
    DPL_Data.asyncMs = configuration->asyncMs;
    return PACKET_Init(configuration->ackMs, configuration->responseMs, configuration->asyncMs,
                       configuration->print, configuration->behaviour, configuration->background);
}

u32 DPL_Term(void)
{
    PACKET_Term();
    return BIST_OK;
}

u32 DPL_Open(const DPL_LINK_PARAMS* link, DPL_LINK** handle)
{
    NEED(handle);
    NEED(link);
    DPL_LINK* l = OSAL_MEM_AllocInit(sizeof *l, 0);
    if (!l)
        return BIST_ERR_NO_MEMORY;
    /* The parameters are copied, so the caller's structure need not outlive this call. The client
       is then made the packet layer's current one, which means that opening a second link
       redirects all later operations to it. */
    l->params = *link;
    u32 status = COMMS_ClientOpen(&l->client, link->type, link->param1, link->param2);
    if (status == BIST_OK)
        status = PACKET_SetCOMMSHandle(l->client);
    /* The client is closed only if the open produced one, and before the record that holds its
       pointer is freed. *handle is left unwritten on failure. */
    if (status != BIST_OK) {
        if (l->client)
            COMMS_ClientClose(l->client);
        OSAL_MEM_Free(&l);
        return status;
    }
    *handle = l;
    return BIST_OK;
}

u32 DPL_Close(DPL_LINK* handle)
{
    NEED(handle);
    const u32 status = COMMS_ClientClose(handle->client);
    /* The packet layer is detached only if it still uses this link's client. With links A and B
       opened in that order, closing A leaves B in use. */
    COMMS_CLIENT* current = NULL;
    if (PACKET_GetCOMMSHandle(&current) == BIST_OK && current == handle->client)
        PACKET_SetCOMMSHandle(NULL);
    /* The record is freed even when closing the client reported an error, so the caller must not
       use the handle again whatever the status. */
    OSAL_MEM_Free(&handle);
    return status;
}

u32 DPL_Connect(DPL_LINK* handle, u32 timeoutMs, u8 reply[4])
{
    NEED(handle);
    handle->connectTimeoutMs = timeoutMs;
    /* The answer goes to a local array first, so that reply may be null and is changed only on
       success. */
    u8 version[4] = {0};
    const u32 status = COMMS_ClientConnect(handle->client, timeoutMs, version);
    if (status == BIST_OK && reply)
        memcpy(reply, version, sizeof version);
    return status;
}

u32 DPL_Disconnect(DPL_LINK* handle)
{
    NEED(handle);
    return COMMS_ClientDisconnect(handle->client);
}

u32 DPL_SetRS232Speed(DPL_LINK* handle, u32 speed)
{
    (void)speed;
    NEED(handle);
    return BIST_OK;
}

u32 DPL_Send(DPL_LINK* handle, const char* data, u32 length)
{
    NEED(handle);
    NEED(data);
    return COMMS_ClientSend(handle->client, data, length);
}

u32 DPL_Receive(DPL_LINK* handle, u8* buffer, u32 length, u32* count, u32 timeoutMs)
{
    NEED(handle);
    NEED(buffer);
    NEED(count);
    return COMMS_ClientReceive(handle->client, COMMS_FIFO_RESP, buffer, length, count, timeoutMs);
}

u32 DPL_LastOperation(DPL_LINK* handle, u32* timeMs)
{
    NEED(handle);
    NEED(timeMs);
    return COMMS_ClientLastOperation(handle->client, timeMs);
}

/* Reads a key packet into a temporary record and copies it out. The event is written only on
   success, and a packet of another kind is turned into BIST_ERR_BAD_PACKET. */
u32 DPL_ReceiveKey(DPL_LINK* handle, DPL_KEY_EVENT* key, u32 timeoutMs)
{
    NEED(handle);
    NEED(key);
    COMMS_PKT* packet = NULL;
    u32 status = COMMS_PKT_Create(&packet);
    if (status != BIST_OK)
        return status;
    status = COMMS_ClientReceiveKey(handle->client, packet, timeoutMs);
    if (status == BIST_OK && packet->kind != COMMS_PKT_KEY)
        status = BIST_ERR_BAD_PACKET;
    if (status == BIST_OK) {
        /* In a key packet the command field carries the key type and the error field the key
           number. */
        key->keyType = packet->command;
        key->keyCode = packet->error;
        key->timeMs = packet->keyTime;
        /* keyValue shares its storage with length, so it is meaningful for type 5 only and is
           replaced by 0 otherwise. A value of 0x1122334455 is split into low 0x22334455 and high
           0x11. */
        const u64 value = packet->command == 5 ? packet->keyValue : 0;
        key->valueLow = (u32)value;
        key->valueHigh = (u32)(value >> 32);
    }
    COMMS_PKT_Destroy(&packet);
    return status;
}

u32 DPL_SetDefaultTimeout(u32 ackMs, u32 responseMs, u32 asyncMs)
{
    DPL_Data.ackMs = ackMs;
    DPL_Data.responseMs = responseMs;
    DPL_Data.asyncMs = asyncMs;
    return PACKET_SetDefaultTimeout(ackMs, responseMs, asyncMs);
}

/* Queries any command by its id with the status behaviour and no payload; BIST_IN_PROGRESS can
   come back as the result. An id above 0xFFFF is refused before sending, since the cast would turn
   0x12831 into 0x2831, the id of the flash update. */
u32 DPL_GenericRead(u32 command)
{
    const DPL_CMD c = {(u16)command, SEND_DEFAULT, BEH_STATUS, 0, {0}};
    if (command > 0xFFFFu)
        return BIST_ERR_PARAMETER;
    return dplRun(&c, 0, NULL, 0, NO_OUTS);
}

/* --- INT, AUDIO, BOX, CHIP, CLIENT, CONTROL */

u32 DPL_INT_SetCUIWait(u8 wait) { return dplRun(CMD(528, SEND_DEFAULT, 0, 1, U8), 0, VALS(wait), 0, NO_OUTS); }
u32 DPL_INT_SetBackground(u8 on) { return dplRun(CMD(529, SEND_DEFAULT, 0, 1, U8), 0, VALS(on), 0, NO_OUTS); }
u32 DPL_INT_GetUIMode(u8* mode)
{
    NEED(mode);
    return dplRun(CMD(544, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, mode)));
}
/* This row and the one of DPL_BOX_Reboot are the two that use SEND_ZERO: they go out with the
   no-wait time-out instead of the default one. */
u32 DPL_INT_Disconnect(void) { return dplRun(CMD(560, SEND_ZERO, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_INT_CmdReset(void) { return dplRun(CMD(561, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_INT_CloseBIST(void) { return dplRun(CMD(562, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_AUDIO_ToneStop(void) { return dplRun(CMD(1072, SEND_DEFAULT, BEH_RUN, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_AUDIO_Tone_AlternatePath(u8 path)
{
    return dplRun(CMD(1073, SEND_DEFAULT, 0, 1, U8), 0, VALS(path), 0, NO_OUTS);
}
u32 DPL_BOX_GetCPUUsage(u8* usage)
{
    NEED(usage);
    return dplRun(CMD(2080, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, usage)));
}
u32 DPL_BOX_GetAVSVoltage(u32* voltage)
{
    NEED(voltage);
    return dplRun(CMD(2082, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(4, voltage)));
}
u32 DPL_BOX_Reboot(void) { return dplRun(CMD(2096, SEND_ZERO, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_CHIP_Test(u8 chip) { return dplRun(CMD(4144, SEND_DEFAULT, 0, 1, U8), 0, VALS(chip), 0, NO_OUTS); }

/* The requested field decides how the answer is read: 0 to 4, 11 and 12 are numbers, 5 to 10 are
   texts. Field 7 fills info->text and leaves the number 0. For a field above 12 the answer is not
   read, and info stays cleared. */
u32 DPL_CLIENT_GetImageInfo(u8 image, u8 field, DPL_IMAGE_INFO* info)
{
    NEED(info);
    memset(info, 0, sizeof *info);
    PACKET* p = NULL;
    u32 status = dplSend(CMD(5152, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(image, field), 0, &p);
    if (status == BIST_OK) {
        if (field <= 4 || field == 11 || field == 12) {
            const DPL_OUT out[] = {OUT(4, &info->number)};
            status = dplGet(p, out, 1);
        } else if (field <= 10) {
            status = getText(p, info->text, sizeof info->text);
        }
    }
    if (p)
        PACKET_Release(&p);
    return status;
}

u32 DPL_CONTROL_CapBuild(u8* a, u8* b, u8* c)
{
    NEED(a);
    NEED(b);
    NEED(c);
    return dplRun(CMD(6144, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), 0, NULL, 0, OUTS(OUT(1, a), OUT(1, b), OUT(1, c)));
}
u32 DPL_CONTROL_SetRunLevel(u8 run, u8 av, u8 keys)
{
    return dplRun(CMD(6160, SEND_DEFAULT, 0, 3, U8, U8, U8), 0, VALS(run, av, keys), 0, NO_OUTS);
}
u32 DPL_CONTROL_MWPurgeCache(u8 what)
{
    return dplRun(CMD(6196, SEND_DEFAULT, 0, 1, U8), 0, VALS(what), 0, NO_OUTS);
}
u32 DPL_CONTROL_UpdateBIST(void) { return dplRun(CMD(6197, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }

/* --- FLASH */

u32 DPL_FLASH_SetUpdateFile(const char* path, u16* value)
{
    NEED(path);
    NEED(value);
    return dplRun(CMD(10256, SEND_DEFAULT, 0, 1, TEXT), 0, VALS((uintptr_t)path), 0, OUTS(OUT(2, value)));
}
u32 DPL_FLASH_GetBlockData_Device(u8 device, u16* blocks, u16* badBlocks)
{
    NEED(blocks);
    NEED(badBlocks);
    return dplRun(CMD(10272, SEND_DEFAULT, 0, 1, U8), 0, VALS(device), 0, OUTS(OUT(2, blocks), OUT(2, badBlocks)));
}
u32 DPL_FLASH_GetId(u32* a, u32* b)
{
    NEED(a);
    NEED(b);
    return dplRun(CMD(10273, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(4, a), OUT(4, b)));
}
/* Shares id 10273 with DPL_FLASH_GetId; the extra device byte in the payload is the only
   difference. Other pairs here work the same way, so the parameter count of such a row is part of
   its meaning. */
u32 DPL_FLASH_GetId_Device(u8 device, u32* a, u32* b)
{
    NEED(a);
    NEED(b);
    return dplRun(CMD(10273, SEND_DEFAULT, 0, 1, U8), 0, VALS(device), 0, OUTS(OUT(4, a), OUT(4, b)));
}
/* With t = 0 the update is started without waiting, and DPL_FLASH_Update_Read then asks for its
   state under the same id. */
u32 DPL_FLASH_Update(u32 t) { return dplRun(CMD(10289, SEND_T, 0, 0, 0), t, NULL, 0, NO_OUTS); }
u32 DPL_FLASH_Update_File(u32 t, const char* path)
{
    NEED(path);
    return dplRun(CMD(10289, SEND_T, 0, 1, TEXT), t, VALS((uintptr_t)path), 0, NO_OUTS);
}

/* A progress read: the percentage × 100 while running (and, with
 * untilDone, also at the end), 10000 at the end otherwise; extra, when
 * given, is added from the next byte while running. */
static u32 progressRead(u16 command, u16* progress, int percentAtEnd, int extraByte, u32* x, u32* y)
{
    /* While the job runs the status returned is BIST_IN_PROGRESS, which the caller must not take
       for a failure. On any other error than that *progress keeps its old value. */
    PACKET* p = NULL;
    const DPL_CMD c = {command, SEND_DEFAULT, BEH_STATUS, 0, {0}};
    u32 status = dplSend(&c, 0, NULL, 0, &p);
    u32 result = status;
    if (status == BIST_IN_PROGRESS || (status == BIST_OK && percentAtEnd)) {
        u8 percent = 0;
        PACKET_GetProgress(p, &percent);
        /* At 37 percent this gives 3700, and an extra byte of 25 makes it 3725. Even two bytes of
           255 give 25755, so the cast to u16 below loses nothing. */
        u32 value = (u32)percent * 100u;
        if (status == BIST_IN_PROGRESS && extraByte) {
            u8 sub = 0;
            /* The extra byte is the first of the payload. If it is missing, its error replaces the
               status, but the plain percentage is still stored. */
            const u32 got = PACKET_GetInt8(p, &sub);
            if (got != BIST_OK)
                result = got;
            value += sub;
        }
        *progress = (u16)value;
        /* Read only while the job runs and after the extra byte, if there is one, was found. At
           the end x and y keep whatever the caller had in them. */
        if (result == status && status == BIST_IN_PROGRESS && x && y) {
            const DPL_OUT outs[] = {OUT(4, x), OUT(4, y)};
            const u32 got = dplGet(p, outs, 2);
            if (got != BIST_OK)
                result = got;
        }
    } else if (status == BIST_OK) {
        *progress = PROGRESS_DONE;
    }
    if (p)
        PACKET_Release(&p);
    return result;
}

/* Asks for the percentage at the end too, so after BIST_OK *progress is the reported percentage
   times 100 and not a fixed 10000. */
u32 DPL_FLASH_Update_Read(u16* progress)
{
    NEED(progress);
    return progressRead(10289, progress, 1, 0, NULL, NULL);
}
/* Four values go out although the caller gives three: the first payload byte is fixed at 0, and
   pattern comes second. */
u32 DPL_FLASH_BlockTest_PatternCount(u32 t, u8 pattern, u32 delay, u32 rounds)
{
    return dplRun(CMD(10290, SEND_T, 0, 4, U8, U8, U32, U32), t, VALS(0, pattern, delay, rounds), 0, NO_OUTS);
}
/* The one progress read that adds the extra byte, giving steps finer than one percent. At the end
   it reports 10000. */
u32 DPL_FLASH_BlockTest_Read(u16* progress)
{
    NEED(progress);
    return progressRead(10290, progress, 0, 1, NULL, NULL);
}
u32 DPL_FLASH_BlockTest_Stop(void) { return dplRun(CMD(10290, SEND_DEFAULT, BEH_STOP, 0, 0), 0, NULL, 0, NO_OUTS); }
/* Sends one fixed byte of 0. With t = 0, DPL_FLASH_FSReset_Read follows the job. */
u32 DPL_FLASH_FSReset(u32 t) { return dplRun(CMD(10291, SEND_T, 0, 1, U8), t, VALS(0), 0, NO_OUTS); }
u32 DPL_FLASH_FSReset_Read(u16* progress)
{
    NEED(progress);
    return progressRead(10291, progress, 0, 0, NULL, NULL);
}
u32 DPL_FLASH_FSTest(u32 t) { return dplRun(CMD(10292, SEND_T, 0, 0, 0), t, NULL, 0, NO_OUTS); }
u32 DPL_FLASH_FSTest_Stop(void) { return dplRun(CMD(10292, SEND_DEFAULT, BEH_STOP, 0, 0), 0, NULL, 0, NO_OUTS); }

/* --- GFX */

u32 DPL_GFX_GetBitmap(void) { return dplRun(CMD(11296, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), 0, NULL, 0, NO_OUTS); }
/* Like the other GFX rows, this one uses BEH_IMMEDIATE, so its behaviour is set through
   PACKET_OverrideBehavior. */
u32 DPL_GFX_Buffer(u8 buffer)
{
    return dplRun(CMD(11312, SEND_DEFAULT, BEH_IMMEDIATE, 1, U8), 0, VALS(buffer), 0, NO_OUTS);
}
u32 DPL_GFX_Screen(u8 screen)
{
    return dplRun(CMD(11313, SEND_DEFAULT, BEH_IMMEDIATE, 1, U8), 0, VALS(screen), 0, NO_OUTS);
}
u32 DPL_GFX_Screen_Color(u8 screen, u8 colour)
{
    return dplRun(CMD(11313, SEND_DEFAULT, BEH_IMMEDIATE, 2, U8, U8), 0, VALS(screen, colour), 0, NO_OUTS);
}
/* The colour comes first in the argument list but last in the payload, behind the four 16-bit
   values of r. */
u32 DPL_GFX_DrawRectangle(u8 colour, const u16 r[4])
{
    NEED(r);
    return dplRun(CMD(11314, SEND_DEFAULT, BEH_IMMEDIATE, 5, U16, U16, U16, U16, U8), 0,
                  VALS(r[0], r[1], r[2], r[3], colour), 0, NO_OUTS);
}
u32 DPL_GFX_DrawProgress(const u16 v[4])
{
    NEED(v);
    return dplRun(CMD(11315, SEND_DEFAULT, BEH_IMMEDIATE, 4, U16, U16, U16, U16), 0, VALS(v[0], v[1], v[2], v[3]),
                  0, NO_OUTS);
}
u32 DPL_GFX_DrawProgress_Text(const u16 v[4], const char* text)
{
    NEED(v);
    NEED(text);
    return dplRun(CMD(11315, SEND_DEFAULT, BEH_IMMEDIATE, 5, U16, U16, U16, U16, TEXT), 0,
                  VALS(v[0], v[1], v[2], v[3], (uintptr_t)text), 0, NO_OUTS);
}
u32 DPL_GFX_DrawMsgBox(const u16 r[4], const u8 b[9], const char* text)
{
    NEED(r);
    NEED(b);
    NEED(text);
    return dplRun(CMD(11317, SEND_DEFAULT, BEH_IMMEDIATE, 14, U16, U16, U16, U16, U8, U8, U8, U8, U8, U8, U8, U8, U8,
                      TEXT),
                  0, VALS(r[0], r[1], r[2], r[3], b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], (uintptr_t)text),
                  0, NO_OUTS);
}
/* Sends one more byte than DPL_GFX_DrawMsgBox under the same id. The added b[9] stands before the
   text, so the text starts after 18 bytes of numbers instead of 17. */
u32 DPL_GFX_DrawMsgBox_Type(const u16 r[4], const u8 b[10], const char* text)
{
    NEED(r);
    NEED(b);
    NEED(text);
    return dplRun(CMD(11317, SEND_DEFAULT, BEH_IMMEDIATE, 15, U16, U16, U16, U16, U8, U8, U8, U8, U8, U8, U8, U8, U8,
                      U8, TEXT),
                  0,
                  VALS(r[0], r[1], r[2], r[3], b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                       (uintptr_t)text),
                  0, NO_OUTS);
}
u32 DPL_GFX_DrawColorBar(void)
{
    return dplRun(CMD(11318, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), 0, NULL, 0, NO_OUTS);
}

/* --- HIGHDEF */

static u32 runBytes(const DPL_CMD* c, const uintptr_t* values, u8* to, u32 count)
{
    /* For answers that are plain byte arrays. Exactly count bytes are taken; if the answer holds
       fewer, the status is an error and the bytes already read remain in the caller's array. */
    PACKET* p = NULL;
    u32 status = dplSend(c, 0, values, 0, &p);
    if (status == BIST_OK)
        status = getBytes(p, to, count);
    if (p)
        PACKET_Release(&p);
    return status;
}

u32 DPL_HIGHDEF_CapVIC(u8 flags[DPL_HD_FORMATS])
{
    NEED(flags);
    return runBytes(CMD(13313, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), NULL, flags, DPL_HD_FORMATS);
}
u32 DPL_HIGHDEF_SetVIC(u8 format)
{
    return dplRun(CMD(13328, SEND_DEFAULT, 0, 1, U8), 0, VALS(format), 0, NO_OUTS);
}
u32 DPL_HIGHDEF_SetVIC_Output(u8 format, u8 output)
{
    return dplRun(CMD(13328, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(format, output), 0, NO_OUTS);
}
u32 DPL_HIGHDEF_SetBackground(u8 mode, const char* path)
{
    NEED(path);
    return dplRun(CMD(13331, SEND_DEFAULT, 0, 2, U8, TEXT), 0, VALS(mode, (uintptr_t)path), 0, NO_OUTS);
}
u32 DPL_HIGHDEF_SetBackground_Default(u8 mode)
{
    return dplRun(CMD(13331, SEND_DEFAULT, 0, 1, U8), 0, VALS(mode), 0, NO_OUTS);
}
u32 DPL_HIGHDEF_SetPixelFormat(u8 format)
{
    return dplRun(CMD(13334, SEND_DEFAULT, 0, 1, U8), 0, VALS(format), 0, NO_OUTS);
}
/* *text is set in every case past the null checks, so after a failed send it points to an empty
   name. The pointer refers to a static buffer that the next call rewrites. */
u32 DPL_HIGHDEF_GetTVName(const char** text)
{
    NEED(text);
    PACKET* p = NULL;
    u32 status = dplSend(CMD(13345, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, &p);
    DPL_Data.tvName[0] = 0;
    if (status == BIST_OK) {
        u32 length = 0;
        if (PACKET_GetPayloadLen(p, &length) != BIST_OK)
            length = 0;
        /* A longer name is cut to what the buffer holds; the characters beyond the limit are not
           read. */
        if (length > DPL_TV_NAME_MAX)
            length = DPL_TV_NAME_MAX;
        u32 i = 0;
        for (; i < length; ++i) {
            u8 c = 0;
            status = PACKET_GetInt8(p, &c);
            if (status != BIST_OK)
                break;
            DPL_Data.tvName[i] = (char)c;
        }
        /* i is the number of characters actually read, so a name broken off by an error is still
           terminated. */
        DPL_Data.tvName[i] = 0;
    }
    *text = DPL_Data.tvName;
    if (p)
        PACKET_Release(&p);
    return status;
}
u32 DPL_HIGHDEF_GetCECVendorID(u8* vendor, u32* cecId)
{
    NEED(vendor);
    NEED(cecId);
    return dplRun(CMD(13347, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, vendor), OUT(3, cecId)));
}
u32 DPL_HIGHDEF_GetVIC(u8* format, u8* b)
{
    NEED(format);
    NEED(b);
    return dplRun(CMD(13348, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, format), OUT(1, b)));
}
u32 DPL_HIGHDEF_GetPixelFormat(u8* format)
{
    NEED(format);
    return dplRun(CMD(13349, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, format)));
}
u32 DPL_HIGHDEF_HDMII2CTest(void) { return dplRun(CMD(13361, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }

/* --- KEY, LED, LOG */

u32 DPL_KEY_SetForwardState(u8 on)
{
    /* Keys from before the change are not the caller's. */
    if (on)
        PACKET_FlushKeys();
    const u32 status = dplRun(CMD(14353, SEND_DEFAULT, 0, 1, U8), 0, VALS(on), 0, NO_OUTS);
    /* After switching off, keys that arrived up to the end of the command are dropped as well.
       This happens even if the command failed. */
    if (!on)
        PACKET_FlushKeys();
    return status;
}
u32 DPL_KEY_ResetPressedCount(void) { return dplRun(CMD(14354, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_KEY_SetCapSenseConfiguration(u8 key, u8 value, u8 global)
{
    return dplRun(CMD(14355, SEND_DEFAULT, 0, 3, U8, U8, U8), 0, VALS(key, value, global), 0, NO_OUTS);
}
/* Leaves the key byte out: two bytes under id 14355 instead of the three of
   DPL_KEY_SetCapSenseConfiguration. */
u32 DPL_KEY_SetCapSenseConfiguration_All(u8 value, u8 global)
{
    return dplRun(CMD(14355, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(value, global), 0, NO_OUTS);
}
u32 DPL_KEY_ResetMID(void) { return dplRun(CMD(14356, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_KEY_GetFPKeyMask(u16* mask)
{
    NEED(mask);
    return dplRun(CMD(14368, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(2, mask)));
}
u32 DPL_KEY_GetPressedCount(u8 source, u8 key, u32* count)
{
    NEED(count);
    return dplRun(CMD(14370, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(source, key), 0, OUTS(OUT(4, count)));
}
u32 DPL_KEY_Simulate(u8 source, u8 key)
{
    return dplRun(CMD(14384, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(source, key), 0, NO_OUTS);
}
/* timeout is a payload value for the other side; the exchange itself uses the default time-outs of
   the packet layer. */
u32 DPL_KEY_Wait(u16 timeout, u8* source, u8* key, u64* data)
{
    NEED(source);
    NEED(key);
    NEED(data);
    PACKET* p = NULL;
    u32 status = dplSend(CMD(14385, SEND_DEFAULT, 0, 1, U16), 0, VALS(timeout), 0, &p);
    if (status == BIST_OK) {
        const DPL_OUT outs[] = {OUT(1, source), OUT(1, key)};
        status = dplGet(p, outs, 2);
        /* Source 5 is followed by an 8-byte address, which is not read for other sources. *data
           therefore keeps its old content unless source is 5. */
        if (status == BIST_OK && *source == 5) {
            const DPL_OUT address[] = {OUT(8, data)};
            status = dplGet(p, address, 1);
        }
    }
    if (p)
        PACKET_Release(&p);
    return status;
}
u32 DPL_KEY_Wait_KeyCode(u16 timeout, u8 key)
{
    return dplRun(CMD(14385, SEND_DEFAULT, 0, 2, U16, U8), 0, VALS(timeout, key), 0, NO_OUTS);
}
u32 DPL_LED_SetState(u8 led, u8 state)
{
    return dplRun(CMD(15376, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(led, state), 0, NO_OUTS);
}
u32 DPL_LED_SetPattern(u8 pattern)
{
    return dplRun(CMD(15378, SEND_DEFAULT, 0, 1, U8), 0, VALS(pattern), 0, NO_OUTS);
}

/* The buffer is emptied before sending, so it holds a valid text on every return. size includes
   the terminating 0. */
static u32 runText(const DPL_CMD* c, char* to, u32 size)
{
    PACKET* p = NULL;
    to[0] = 0;
    u32 status = dplSend(c, 0, NULL, 0, &p);
    if (status == BIST_OK)
        status = getText(p, to, size);
    if (p)
        PACKET_Release(&p);
    return status;
}

/* path is an output: the caller must provide room for DPL_TEXT_MAX + 1 characters, as the size
   cannot be checked here. */
u32 DPL_LOG_Copy(char* path)
{
    NEED(path);
    return runText(CMD(17456, SEND_DEFAULT, 0, 0, 0), path, DPL_TEXT_MAX + 1);
}

/* --- MOCA, NETWORK */

static u32 runMac(const DPL_CMD* c, const uintptr_t* values, DPL_MAC* mac)
{
    /* The printable form is made only from a complete address. It takes 18 characters: twelve
       digits, five colons and the 0. On failure mac->text is left as it was, while mac->bytes may
       be partly filled. */
    const u32 status = runBytes(c, values, mac->bytes, sizeof mac->bytes);
    if (status == BIST_OK)
        snprintf(mac->text, sizeof mac->text, "%02X:%02X:%02X:%02X:%02X:%02X", mac->bytes[0], mac->bytes[1],
                 mac->bytes[2], mac->bytes[3], mac->bytes[4], mac->bytes[5]);
    return status;
}

/* Reads no results, so the returned status is the whole answer. The same holds for
   DPL_MOCA_GetTORBPresent and DPL_VIDEO_GetHasPIP. */
u32 DPL_MOCA_GetLinkStatus(void) { return dplRun(CMD(19488, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_MOCA_GetLinkStatus_Wait(u8 mode, u8 seconds)
{
    return dplRun(CMD(19488, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(mode, seconds), 0, NO_OUTS);
}
u32 DPL_MOCA_GetRemoteMAC(DPL_MAC* mac)
{
    NEED(mac);
    return runMac(CMD(19490, SEND_DEFAULT, 0, 0, 0), NULL, mac);
}
u32 DPL_MOCA_GetRemoteMAC_Node(u8 node, DPL_MAC* mac)
{
    NEED(mac);
    return runMac(CMD(19490, SEND_DEFAULT, 0, 1, U8), VALS(node), mac);
}
u32 DPL_MOCA_GetNodeCount(u8* count)
{
    NEED(count);
    return dplRun(CMD(19491, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, count)));
}
u32 DPL_MOCA_GetTORBPresent(void) { return dplRun(CMD(19492, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_MOCA_Start(void) { return dplRun(CMD(19504, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
/* The four bytes are stored in the order in which the answer holds them. */
u32 DPL_NETWORK_GetIP_Type(u8 port, u8 type, u8 address[4])
{
    NEED(address);
    return runBytes(CMD(21536, SEND_DEFAULT, 0, 2, U8, U8), VALS(port, type), address, 4);
}
u32 DPL_NETWORK_GetDHCPServerIP_Port(u8 port, u8 address[4])
{
    NEED(address);
    return runBytes(CMD(21537, SEND_DEFAULT, 0, 1, U8), VALS(port), address, 4);
}
u32 DPL_NETWORK_GetMAC(DPL_MAC* mac)
{
    NEED(mac);
    return runMac(CMD(21539, SEND_DEFAULT, 0, 0, 0), NULL, mac);
}
u32 DPL_NETWORK_GetMAC_Port(u8 port, DPL_MAC* mac)
{
    NEED(mac);
    return runMac(CMD(21539, SEND_DEFAULT, 0, 1, U8), VALS(port), mac);
}
/* t follows the SEND_T rule: 0 starts the download without waiting for it. */
u32 DPL_NETWORK_DownloadFile(u32 t, u8 interface, const char* resource)
{
    NEED(resource);
    return dplRun(CMD(21552, SEND_T, 0, 2, U8, TEXT), t, VALS(interface, (uintptr_t)resource), 0, NO_OUTS);
}
u32 DPL_NETWORK_HTTPServerStart(void) { return dplRun(CMD(21561, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }

/* --- PLAY, RF4CE, SDRAM, SECURITY, SERIALIZATION */

u32 DPL_PLAY_CapMPEGH(void) { return dplRun(CMD(23552, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_PLAY_GetRunning(u8 decoder, u8 b, u32 c)
{
    return dplRun(CMD(23584, SEND_DEFAULT, 0, 3, U8, U8, U32), 0, VALS(decoder, b, c), 0, NO_OUTS);
}
/* pids packs two 16-bit values, of which the low half is sent first: 0x01010100 goes out as 0x0100
   and then 0x0101. The resource text is the first argument but the last parameter, behind ten
   bytes of numbers. */
u32 DPL_PLAY_File(const char* resource, u8 mode, u8 flag, u8 videoType, u8 audioType, u32 pids, u16 pcrPid)
{
    NEED(resource);
    return dplRun(CMD(23602, SEND_DEFAULT, 0, 8, U8, U8, U8, U8, U16, U16, U16, TEXT), 0,
                  VALS(mode, flag, videoType, audioType, pids & 0xFFFFu, pids >> 16, pcrPid, (uintptr_t)resource), 0,
                  NO_OUTS);
}
u32 DPL_PLAY_Stop(void) { return dplRun(CMD(23600, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_PLAY_Stop_Decoder(u8 decoder)
{
    return dplRun(CMD(23600, SEND_DEFAULT, 0, 1, U8), 0, VALS(decoder), 0, NO_OUTS);
}
u32 DPL_RF4CE_SetAntenna(u8 antenna)
{
    return dplRun(CMD(25616, SEND_DEFAULT, 0, 1, U8), 0, VALS(antenna), 0, NO_OUTS);
}
u32 DPL_RF4CE_GetDeviceCount(u8* count)
{
    NEED(count);
    return dplRun(CMD(25632, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, count)));
}
u32 DPL_RF4CE_GetPairingTable(u8* count, u64* entries)
{
    NEED(count);
    NEED(entries);
    /* *count is both input and output: the number of entries the array can hold, then the number
       read. It has to be set before the call, and it stays unchanged when the send fails. */
    const u8 room = *count;
    PACKET* p = NULL;
    u32 status = dplSend(CMD(25633, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, &p);
    if (status == BIST_OK) {
        u8 announced = 0;
        status = PACKET_GetInt8(p, &announced);
        /* The announced number is checked before any entry is stored, which keeps the loop within
           the caller's array. With room for 4 and 6 announced, the result is BIST_ERR_LENGTH,
           *count becomes 0 and no entry is written. */
        if (status == BIST_OK && announced > room) {
            DEBUG_PRINT("DPL_RF4CE_GetPairingTable: %u entries for room of %u\n", announced, room);
            status = BIST_ERR_LENGTH;
        }
        u8 read = 0;
        for (; status == BIST_OK && read < announced; ++read)
            status = PACKET_GetInt(p, &entries[read], DPL_PAIRING_ENTRY);
        *count = read;
    }
    if (p)
        PACKET_Release(&p);
    return status;
}
u32 DPL_RF4CE_Reset(u32 t) { return dplRun(CMD(25648, SEND_T, 0, 0, 0), t, NULL, 0, NO_OUTS); }
/* Sends the status behaviour under the id of DPL_RF4CE_Reset. The state comes back as the status
   alone, BIST_IN_PROGRESS included. */
u32 DPL_RF4CE_Reset_Read(void) { return dplRun(CMD(25648, SEND_DEFAULT, BEH_STATUS, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_RF4CE_Pair(void) { return dplRun(CMD(25649, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_SDRAM_Test_Options(u32 t, u8 kind, u8 pattern, u32 loops)
{
    return dplRun(CMD(27696, SEND_T, 0, 3, U8, U8, U32), t, VALS(kind, pattern, loops), 0, NO_OUTS);
}
/* Extends the payload of DPL_SDRAM_Test_Options by three values under the same id. The first three
   parameters must stay in the same order in both rows. */
u32 DPL_SDRAM_Test_Advanced(u32 t, u8 kind, u8 pattern, u32 loops, u16 reserveMiB, u8 share, u16 pause)
{
    return dplRun(CMD(27696, SEND_T, 0, 6, U8, U8, U32, U16, U8, U16), t,
                  VALS(kind, pattern, loops, reserveMiB, share, pause), 0, NO_OUTS);
}
/* x and y are filled only while the test runs; once it has ended, *progress is 10000 and both keep
   the values of the last read. */
u32 DPL_SDRAM_Test_Read(u16* progress, u32* x, u32* y)
{
    NEED(progress);
    NEED(x);
    NEED(y);
    return progressRead(27696, progress, 0, 0, x, y);
}
u32 DPL_SDRAM_Test_Stop(void) { return dplRun(CMD(27696, SEND_DEFAULT, BEH_STOP, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_SECURITY_SignatureTest(const u8* signature, const char* resource)
{
    NEED(signature);
    NEED(resource);
    /* The signature goes first as bytes; the resource follows as text. */
    PACKET* p = NULL;
    u32 status = PACKET_Alloc(&p);
    if (status != BIST_OK)
        return status;
    status = PACKET_SetCmd(p, 28720);
    /* signature must point to at least SIGNATURE_BYTES readable bytes, because the length is fixed
       and not taken from the caller. */
    if (status == BIST_OK)
        status = PACKET_CmdPayloadAdd(p, BYTES, (uintptr_t)signature, 0, SIGNATURE_BYTES);
    if (status == BIST_OK)
        status = PACKET_CmdPayloadAdd(p, TEXT, (uintptr_t)resource, 0, (u32)strlen(resource));
    if (status == BIST_OK)
        status = PACKET_SendCmd(p, PACKET_TIMEOUT_DEFAULT);
    /* Allocation succeeded at this point, so the packet exists and is released whatever the later
       steps returned. */
    PACKET_Release(&p);
    return status;
}
u32 DPL_SERIALIZATION_Get(u8 item, u8* buffer, u32* length)
{
    NEED(buffer);
    NEED(length);
    /* *length is the room in buffer on entry and the size of the item on return. A failed send
       leaves it as it was. */
    const u32 room = *length;
    PACKET* p = NULL;
    u32 status = dplSend(CMD(29728, SEND_DEFAULT, 0, 1, U8), 0, VALS(item), 0, &p);
    if (status == BIST_OK) {
        u32 bytes = 0;
        if (PACKET_GetPayloadLen(p, &bytes) != BIST_OK)
            bytes = 0;
        /* Only the low eight bits of the payload length count, so at most 255 bytes are read. */
        bytes &= 0xFFu;
        /* Checked before copying, so buffer is never written past its room. With 40 bytes
           announced for a room of 32, the result is BIST_ERR_LENGTH, *length is 0 and buffer is
           untouched. */
        if (bytes > room) {
            DEBUG_PRINT("DPL_SERIALIZATION_Get: %u bytes for a buffer of %u\n", bytes, room);
            status = BIST_ERR_LENGTH;
            bytes = 0;
        }
        *length = bytes;
        if (status == BIST_OK)
            status = getBytes(p, buffer, bytes);
    }
    if (p)
        PACKET_Release(&p);
    return status;
}
u32 DPL_SERIALIZATION_Repair(u8 item)
{
    return dplRun(CMD(29745, SEND_DEFAULT, 0, 1, U8), 0, VALS(item), 0, NO_OUTS);
}

/* --- TEMPERATURE, USB, VERSION, VIDEO */

u32 DPL_TEMPERATURE_CapSensors(u8 sensors[8])
{
    NEED(sensors);
    return runBytes(CMD(31744, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), NULL, sensors, 8);
}
u32 DPL_TEMPERATURE_GetCurrent_Sensor(u8 sensor, u8* celsius)
{
    NEED(celsius);
    return dplRun(CMD(31776, SEND_DEFAULT, 0, 1, U8), 0, VALS(sensor), 0, OUTS(OUT(1, celsius)));
}
u32 DPL_USB_MemoryFSTest(void) { return dplRun(CMD(33841, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_USB_RS232Loopback(void) { return dplRun(CMD(33840, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_VERSION_GetMW(u32* version)
{
    NEED(version);
    return dplRun(CMD(34849, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(4, version)));
}
/* Sets *text even when the command fails; it then points to an empty text. The buffer is static
   and reused by the next call. */
u32 DPL_VERSION_GetMWName(const char** text)
{
    NEED(text);
    const u32 status = runText(CMD(34850, SEND_DEFAULT, 0, 0, 0), DPL_Data.mwName, sizeof DPL_Data.mwName);
    *text = DPL_Data.mwName;
    return status;
}
/* Splits four answer bytes into a 3-byte number, stored in a u32, and a single byte. */
u32 DPL_VERSION_GetBSL(u32* a, u8* b)
{
    NEED(a);
    NEED(b);
    return dplRun(CMD(34851, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(3, a), OUT(1, b)));
}
u32 DPL_VERSION_GetHW(u16* a, u16* b)
{
    NEED(a);
    NEED(b);
    return dplRun(CMD(34852, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(2, a), OUT(2, b)));
}
u32 DPL_VERSION_GetRID(DPL_RID* rid)
{
    NEED(rid);
    /* The cleared record leaves zeros behind the characters written below, so an answer that
       breaks off gives a shorter text and not a stale one. */
    memset(rid, 0, sizeof *rid);
    PACKET* p = NULL;
    u32 status = dplSend(CMD(34853, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, &p);
    for (u32 i = 0; status == BIST_OK && i < sizeof rid->digits; ++i) {
        status = PACKET_GetInt8(p, &rid->digits[i]);
        /* Adding '0' makes a decimal character only for values 0 to 9: 7 becomes "7". */
        if (status == BIST_OK)
            rid->text[i] = (char)('0' + rid->digits[i]);
    }
    if (p)
        PACKET_Release(&p);
    return status;
}
u32 DPL_VERSION_GetModelString(const char** text)
{
    NEED(text);
    const u32 status = runText(CMD(34855, SEND_DEFAULT, 0, 0, 0), DPL_Data.model, sizeof DPL_Data.model);
    *text = DPL_Data.model;
    return status;
}
u32 DPL_VERSION_GetBISTCandidate(u8* major, u8* minor, u16* candidate)
{
    NEED(major);
    NEED(minor);
    NEED(candidate);
    return dplRun(CMD(34858, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), 0, NULL, 0,
                  OUTS(OUT(1, major), OUT(1, minor), OUT(2, candidate)));
}
u32 DPL_VIDEO_CapOutputs(u8 outputs[5])
{
    NEED(outputs);
    return runBytes(CMD(35841, SEND_DEFAULT, BEH_IMMEDIATE, 0, 0), NULL, outputs, 5);
}
u32 DPL_VIDEO_SetWindow(u8 window, u8 mode)
{
    return dplRun(CMD(35858, SEND_DEFAULT, 0, 2, U8, U8), 0, VALS(window, mode), 0, NO_OUTS);
}
/* The answer is two 16-bit values and three bytes. If those bytes are 1, 2 and 3, fields ends up
   as 2, 3, 1, so the order of the OUT entries must not be sorted by index. */
u32 DPL_VIDEO_GetParams(u8 decoder, DPL_VIDEO_PARAMS* v)
{
    NEED(v);
    /* The three bytes fill the fields as third, first, second. */
    return dplRun(CMD(35872, SEND_DEFAULT, 0, 1, U8), 0, VALS(decoder), 0,
                  OUTS(OUT(2, &v->first), OUT(2, &v->second), OUT(1, &v->fields[2]), OUT(1, &v->fields[0]),
                       OUT(1, &v->fields[1])));
}
u32 DPL_VIDEO_GetHasPIP(void) { return dplRun(CMD(35873, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, NO_OUTS); }
u32 DPL_VIDEO_GetRFChannel(u8* channel)
{
    NEED(channel);
    return dplRun(CMD(35874, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, channel)));
}
u32 DPL_VIDEO_GetStandard(u8* standard)
{
    NEED(standard);
    return dplRun(CMD(35875, SEND_DEFAULT, 0, 0, 0), 0, NULL, 0, OUTS(OUT(1, standard)));
}
