/*
 * Runs commands against the self-test server through one shared COMMS_CLIENT. A caller fills a
 * PACKET with a command, a behaviour and parameters; PACKET_SendCmd turns it into wire text, drops
 * the parameters and lets exchange() take it through acknowledgement, immediate answer and, where
 * wanted, final answer. The answer's payload then takes the place of the parameters, and the
 * integer getters cut values off its front. ModuleData holds the time-outs, defaults and
 * connection, with a semaphore that keeps exchanges apart. PACKET_Init comes first, then
 * PACKET_SetCOMMSHandle, since sending without either reports BIST_ERR_NOT_STARTED.
 */
#include "library/packet.h"

#include "library/bist_status.h"
#include "library/bist_util.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_time.h"

#include <stdio.h>
#include <string.h>

#define CMD_BOX_REBOOT 0x0830u   /* "BoxReboot": the box goes before it could answer */

static struct {
    /* Held by PACKET_SendCmd for the whole exchange except the wait for a final answer; null means
       the module is not started. */
    OSAL_SEM* semProtect;
    u32 ackMs;
    u32 respMs;
    u32 asyncMs;
    u32 printFlag;
    u32 defaultBehaviour;
    u8 background;
    COMMS_CLIENT* comms;
    u32 modelId;
} ModuleData;

/* --- module */

u32 PACKET_Init(u32 ackMs, u32 respMs, u32 asyncMs, u32 printFlag, u32 defaultBehaviour, u8 backgroundFlag)
{
    /* The old semaphore has to go before the memset, which would lose its handle when the module
       is initialised again. The memset also clears the connection and the model id, so both are
       set after this call. */
    OSAL_SEM_Destroy(&ModuleData.semProtect);
    memset(&ModuleData, 0, sizeof ModuleData);
    ModuleData.ackMs = ackMs;
    ModuleData.respMs = respMs;
    ModuleData.asyncMs = asyncMs;
    ModuleData.printFlag = printFlag;
    ModuleData.defaultBehaviour = defaultBehaviour;
    ModuleData.background = backgroundFlag;
    return OSAL_SEM_Create(&ModuleData.semProtect, 1);
}

u32 PACKET_Term(void)
{
    return OSAL_SEM_Destroy(&ModuleData.semProtect);
}

u32 PACKET_SetDefaultTimeout(u32 ackMs, u32 respMs, u32 asyncMs)
{
    ModuleData.ackMs = ackMs;
    ModuleData.respMs = respMs;
    ModuleData.asyncMs = asyncMs;
    return BIST_OK;
}

u32 PACKET_SetDefaultBehavior(u32 behaviour)
{
    if (behaviour > PACKET_BEHAVIOR_MAX)
        return BIST_ERR_PARAMETER;
    ModuleData.defaultBehaviour = behaviour;
    return BIST_OK;
}

u32 PACKET_SetPrintDP(u32 flag)
{
    ModuleData.printFlag = flag;
    return BIST_OK;
}

u32 PACKET_SetCOMMSHandle(COMMS_CLIENT* handle)
{
    ModuleData.comms = handle;
    return BIST_OK;
}

u32 PACKET_GetCOMMSHandle(COMMS_CLIENT** handle)
{
    if (!handle)
        return BIST_ERR_PARAMETER;
    *handle = ModuleData.comms;
    return BIST_OK;
}

u32 PACKET_SetModelID(u32 id)
{
    if (id > PACKET_MODEL_MAX)
        return BIST_ERR_PARAMETER;
    ModuleData.modelId = id;
    return BIST_OK;
}

u32 PACKET_GetModelID(u32* id)
{
    if (!id)
        return BIST_ERR_PARAMETER;
    *id = ModuleData.modelId;
    return BIST_OK;
}

/* --- objects */

static char* copyOf(const char* text, size_t length)
{
    if (length > 0xFFFFFFFEu)
        return NULL;
    char* copy = OSAL_MEM_Alloc((u32)length);
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

u32 PACKET_Alloc(PACKET** out)
{
    if (!out)
        return BIST_ERR_PARAMETER;
    PACKET* p = OSAL_MEM_Alloc(sizeof *p);
    if (!p)
        return BIST_ERR_NO_MEMORY;
    memset(p, 0, sizeof *p);
    p->behaviour = ModuleData.defaultBehaviour;
    p->created = OSAL_TIME_CurrentMs();
    *out = p;
    return BIST_OK;
}

u32 PACKET_Release(PACKET** pp)
{
    if (!pp || !*pp)
        return BIST_ERR_PARAMETER;
    /* The payload goes first, because its address is lost once the object itself is freed. */
    OSAL_MEM_Free(&(*pp)->payload);
    OSAL_MEM_Free(pp);
    return BIST_OK;
}

u32 PACKET_Reset(PACKET* p)
{
    if (!p)
        return BIST_ERR_PARAMETER;
    OSAL_MEM_Free(&p->payload);
    memset(p, 0, sizeof *p);
    p->created = OSAL_TIME_CurrentMs();
    return BIST_OK;
}

u32 PACKET_SetCmd(PACKET* p, u32 command)
{
    if (!p)
        return BIST_ERR_PARAMETER;
    p->command = command;
    return BIST_OK;
}

u32 PACKET_SetBehavior(PACKET* p, u32 behaviour)
{
    if (!p || behaviour > PACKET_BEHAVIOR_MAX)
        return BIST_ERR_PARAMETER;
    if (ModuleData.background && behaviour == PACKET_BEHAVIOR_RUN)
        behaviour = PACKET_BEHAVIOR_BACKGROUND;
    else if (ModuleData.background && behaviour == PACKET_BEHAVIOR_RUN_NOWAIT)
        behaviour = PACKET_BEHAVIOR_BACKGROUND_NOWAIT;
    p->behaviour = behaviour;
    return BIST_OK;
}

/* Skips both the range check and the background mapping, so a caller can force a foreground run
   even with the background flag set. */
u32 PACKET_OverrideBehavior(PACKET* p, u32 behaviour)
{
    if (!p)
        return BIST_ERR_PARAMETER;
    p->behaviour = behaviour;
    return BIST_OK;
}

u32 PACKET_GetBehavior(PACKET* p, u32* behaviour)
{
    if (!p || !behaviour)
        return BIST_ERR_PARAMETER;
    *behaviour = p->behaviour;
    return BIST_OK;
}

u32 PACKET_SetPayload(PACKET* p, const char* text)
{
    if (!p)
        return BIST_ERR_PARAMETER;
    /* The copy is made before the old payload is freed, so a failed allocation leaves the object
       as it was, and text may even point into the old payload. */
    char* copy = NULL;
    if (text && !(copy = copyOf(text, strlen(text))))
        return BIST_ERR_NO_MEMORY;
    OSAL_MEM_Free(&p->payload);
    p->payload = copy;
    return BIST_OK;
}

/* Appends the characters to the payload. */
static u32 append(PACKET* p, const char* text, size_t length)
{
    /* A missing payload counts as length 0. The sum, with one more for the ending zero, must fit
       the allocator's 32-bit size, hence the check before the cast. */
    const size_t used = p->payload ? strlen(p->payload) : 0;
    if (used + length + 1 > 0xFFFFFFFFu)
        return BIST_ERR_PARAMETER;
    char* grown = OSAL_MEM_Realloc(p->payload, (u32)(used + length + 1));
    if (!grown)
        return BIST_ERR_NO_MEMORY;
    memcpy(grown + used, text, length);
    grown[used + length] = 0;
    p->payload = grown;
    return BIST_OK;
}

static u32 appendHex(PACKET* p, const u8* bytes, size_t count)
{
    if (count > 0x7FFFFFFEu)
        return BIST_ERR_PARAMETER;
    char* hex = OSAL_MEM_Alloc((u32)(2 * count));
    if (!hex)
        return BIST_ERR_NO_MEMORY;
    memcpyHEXtoASCII(hex, bytes, (u32)count);
    const u32 status = append(p, hex, 2 * count);
    OSAL_MEM_Free(&hex);
    return status;
}

/* Parameters follow one another without separators, so the order of the calls is their order in
   the payload. Integers get a fixed width with leading zeros and lose higher bits:
   PACKET_PARAM_U16 with 0x12345 appends "2345". */
u32 PACKET_CmdPayloadAdd(PACKET* p, u32 type, uintptr_t value, u32 valueHigh, u32 length)
{
    if (!p)
        return BIST_ERR_PARAMETER;
    char digits[20];
    const u32 low = (u32)value;
    const void* address = (const void*)value;
    switch (type) {
    case PACKET_PARAM_U8:
        snprintf(digits, sizeof digits, "%02X", low & 0xFFu);
        return append(p, digits, 2);
    case PACKET_PARAM_U16:
        snprintf(digits, sizeof digits, "%04X", low & 0xFFFFu);
        return append(p, digits, 4);
    case PACKET_PARAM_U24:
        snprintf(digits, sizeof digits, "%06X", low & 0xFFFFFFu);
        return append(p, digits, 6);
    case PACKET_PARAM_U32:
        snprintf(digits, sizeof digits, "%08X", low);
        return append(p, digits, 8);
    case PACKET_PARAM_U64:
        /* Where uintptr_t has 32 bits it cannot carry the whole number, so the upper half comes
           separately: high 1 and low 2 give "0000000100000002". */
        snprintf(digits, sizeof digits, "%016llX", ((unsigned long long)valueHigh << 32) | low);
        return append(p, digits, 16);
    case PACKET_PARAM_TEXT:
        /* A text ends at its zero even when the length says more. */
        if (!address)
            return BIST_ERR_PARAMETER;
        return appendHex(p, address, strnlen(address, length));
    case PACKET_PARAM_BYTES:
        if (!address)
            return BIST_ERR_PARAMETER;
        return appendHex(p, address, length);
    case PACKET_PARAM_RAW:
        if (!address)
            return BIST_ERR_PARAMETER;
        return append(p, address, strnlen(address, length));
    default:
        return BIST_ERR_PARAMETER;
    }
}

/* --- the exchange */

static int sameCommand(const COMMS_PKT* answer, const COMMS_PKT* sent)
{
    return answer->command == sent->command && answer->behaviour == sent->behaviour;
}

/* Until the command's ACK; answers left over from an abandoned command are
 * skipped, within the ACK time-out in all. */
static u32 awaitAck(COMMS_CLIENT* comms, const COMMS_PKT* sent, COMMS_PKT* answer, PACKET* p)
{
    const u32 ackMs = ModuleData.ackMs;
    const u32 start = OSAL_TIME_CurrentMs();
    for (;;) {
        const u32 elapsed = OSAL_TIME_CurrentMs() - start;
        /* Each round gets just what is left of the ACK time: with 500 ms allowed and 120 gone it
           waits 380. Granting the full time again after a skipped answer could keep the caller
           here far longer. */
        const u32 status = COMMS_ClientReceiveResp(comms, answer, elapsed < ackMs ? ackMs - elapsed : 0);
        if (status == BIST_ERR_TIMEOUT)
            return BIST_ERR_ACK_TIMEOUT;
        if (status != BIST_OK)
            return status;
        if (sameCommand(answer, sent) && answer->kind == COMMS_PKT_NACK) {
            p->resultKind = COMMS_PKT_NACK;
            return BIST_ERR_CMD_NOT_SUPPORTED;
        }
        if (sameCommand(answer, sent) && answer->kind == COMMS_PKT_ACK)
            return BIST_OK;
        DEBUG_PRINT("bist_packet: answer %.16s skipped while command %04X waits for its ACK\n", answer->text,
                    sent->command);
        /* Leftover answers that arrive without a pause could otherwise keep the loop going past
           its limit. */
        if (OSAL_TIME_CurrentMs() - start >= ackMs)
            return BIST_ERR_ACK_TIMEOUT;
    }
}

/* The answer's payload: raw text for a log, else hexadecimal digits. */
static u32 takePayload(PACKET* p, const COMMS_PKT* answer)
{
    const size_t chars = answer->kind == COMMS_PKT_LOG ? answer->length : 2u * (size_t)answer->length;
    p->payloadLength = answer->length;
    p->payload = copyOf(answer->text + answer->payloadOffset, chars);
    return p->payload ? BIST_OK : BIST_ERR_NO_MEMORY;
}

/* Entered and left with the semaphore held, on error paths too. The old payload must already be
   freed, because takePayload overwrites the pointer. */
static u32 exchange(COMMS_CLIENT* comms, const COMMS_PKT* sent, COMMS_PKT* answer, u32 timeoutMs, PACKET* p)
{
    /* Commands with a zero high byte, such as 0x0042, wait for a final answer whatever the
       behaviour and time-out. Others do so just for the two waiting run behaviours, and not with
       PACKET_TIMEOUT_NOWAIT. */
    const int legacy = (sent->command & 0xFF00u) == 0;
    const int awaitFinal = legacy || (timeoutMs != PACKET_TIMEOUT_NOWAIT && (sent->behaviour == PACKET_BEHAVIOR_RUN ||
                                                                              sent->behaviour == PACKET_BEHAVIOR_BACKGROUND));
    /* A plain number of milliseconds replaces the configured response time and, further down, the
       async time too: 5000 allows up to 5 s for each of the two answers, not for both together. */
    const u32 respMs = timeoutMs != PACKET_TIMEOUT_NOWAIT && timeoutMs != PACKET_TIMEOUT_DEFAULT ? timeoutMs
                                                                                               : ModuleData.respMs;
    u32 status = COMMS_ClientSend(comms, sent->text, (u32)strlen(sent->text));
    if (status != BIST_OK)
        return status;
    status = awaitAck(comms, sent, answer, p);
    if (status != BIST_OK)
        return status;
    /* No further answer is awaited; the result fields stay as PACKET_SendCmd cleared them, so the
       kind is COMMS_PKT_NONE. */
    if (sent->command == CMD_BOX_REBOOT)
        return BIST_OK;

    status = COMMS_ClientReceiveResp(comms, answer, respMs);
    if (status == BIST_ERR_TIMEOUT)
        return BIST_ERR_RESP_TIMEOUT;
    if (status != BIST_OK)
        return status;
    /* Past the ACK a foreign answer is no longer skipped but ends the exchange. */
    if (!sameCommand(answer, sent))
        return BIST_ERR_BAD_PACKET;

    /* Without awaitFinal the in-progress answer is itself the result and leaves below as
       BIST_IN_PROGRESS, with its progress and payload. */
    if (answer->kind == COMMS_PKT_INPROGRESS && awaitFinal) {
        const u32 asyncMs = timeoutMs == PACKET_TIMEOUT_DEFAULT ? ModuleData.asyncMs : timeoutMs;
        /* Other commands (a status or stop request of this very test) may
         * go while this one waits. */
        OSAL_SEM_Signal(ModuleData.semProtect);
        status = COMMS_ClientReceiveAsync(comms, answer, asyncMs);
        /* Taken back before the status is looked at, since the returns below lead to
           PACKET_SendCmd's own signal. Without this the count would rise above one and let two
           exchanges overlap. */
        OSAL_SEM_Wait(ModuleData.semProtect);
        if (status == BIST_ERR_TIMEOUT)
            return BIST_ERR_ASYNC_TIMEOUT;
        if (status != BIST_OK)
            return status;
        if (!sameCommand(answer, sent))
            return BIST_ERR_BAD_PACKET;
    }

    p->resultCode = answer->error;
    p->resultKind = answer->kind;
    /* The caller gets BIST_ERR_UNKNOWN for a driver error, while p->resultCode keeps the code as
       received. */
    u32 result = answer->error == BIST_ERR_DRIVER ? BIST_ERR_UNKNOWN : answer->error;
    switch (answer->kind) {
    case COMMS_PKT_INPROGRESS:
        p->progress = answer->progress;
        status = takePayload(p, answer);
        return status != BIST_OK ? status : BIST_IN_PROGRESS;
    case COMMS_PKT_PASS:
        p->progress = 100;
        return takePayload(p, answer);
    case COMMS_PKT_NACK:
        return BIST_ERR_CMD_NOT_SUPPORTED;
    case COMMS_PKT_NOTRUN:
        return BIST_ERR_NOT_RUN;
    case COMMS_PKT_FAIL:
        p->payloadLength = answer->length;
        /* A failure never reads as success, whatever code it carries. */
        return result != BIST_OK ? result : BIST_ERR_UNKNOWN;
    case COMMS_PKT_LOG:
        status = takePayload(p, answer);
        /* The zero-length pass behind a legacy log. */
        if (legacy)
            COMMS_ClientReceiveResp(comms, answer, respMs);
        return status != BIST_OK ? status : result;
    default:
        return BIST_ERR_BAD_PACKET;
    }
}

u32 PACKET_SendCmd(PACKET* p, u32 timeoutMs)
{
    if (!p)
        return BIST_ERR_PARAMETER;
    COMMS_CLIENT* comms = ModuleData.comms;
    if (!comms || !ModuleData.semProtect)
        return BIST_ERR_NOT_STARTED;
    OSAL_SEM_Wait(ModuleData.semProtect);
    COMMS_PKT* sent = NULL;
    COMMS_PKT* answer = NULL;
    u32 status = COMMS_PKT_Create(&sent);
    if (status == BIST_OK)
        status = COMMS_PKT_MakeCmd(p->command, p->behaviour, p->payload, sent);
    /* The wire packet has taken the parameters by now, and the field is needed for the results.
       They are dropped on failure as well, so repeating the command means adding them again. */
    OSAL_MEM_Free(&p->payload);
    p->resultKind = COMMS_PKT_NONE;
    p->resultCode = 0;
    p->progress = 0;
    p->payloadLength = 0;
    if (status == BIST_OK)
        status = COMMS_PKT_Create(&answer);
    if (status == BIST_OK)
        status = exchange(comms, sent, answer, timeoutMs, p);
    if (sent)
        COMMS_PKT_Destroy(&sent);
    if (answer)
        COMMS_PKT_Destroy(&answer);
    OSAL_SEM_Signal(ModuleData.semProtect);
    return status;
}

/* --- results */

static int hasText(const PACKET* p)
{
    return p->payload && p->payload[0];
}

u32 PACKET_GetInt(PACKET* p, u64* out, u32 bytes)
{
    if (!p || !out || bytes == 0 || bytes > 8)
        return BIST_ERR_PARAMETER;
    *out = 0;
    if (!hasText(p) || strlen(p->payload) < 2u * bytes)
        return BIST_ERR_PARAMETER;
    u64 value = 0;
    /* With bytes = 2 the payload "0A1B2C" gives 0x0A1B and leaves "2C". Eight bytes are 16 digits,
       which fill the u64 exactly. */
    for (u32 i = 0; i < 2 * bytes; ++i) {
        const char c = p->payload[i];
        u32 digit;
        if (c >= '0' && c <= '9')
            digit = (u32)(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = (u32)(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = (u32)(c - 'a' + 10);
        else
            return BIST_ERR_PARAMETER;
        value = (value << 4) | digit;
    }
    /* Source and destination overlap, hence memmove; the + 1 brings the ending zero along. This
       comes after all digits have parsed, which keeps the payload whole on failure. */
    memmove(p->payload, p->payload + 2 * bytes, strlen(p->payload + 2 * bytes) + 1);
    *out = value;
    return BIST_OK;
}

u32 PACKET_GetInt8(PACKET* p, u8* out)
{
    u64 value = 0;
    if (!out)
        return BIST_ERR_PARAMETER;
    /* On failure value is still 0, so *out reads 0 beside the error status. */
    const u32 status = PACKET_GetInt(p, &value, 1);
    *out = (u8)value;
    return status;
}

u32 PACKET_GetInt16(PACKET* p, u16* out)
{
    u64 value = 0;
    if (!out)
        return BIST_ERR_PARAMETER;
    const u32 status = PACKET_GetInt(p, &value, 2);
    *out = (u16)value;
    return status;
}

u32 PACKET_GetInt24(PACKET* p, u32* out)
{
    u64 value = 0;
    if (!out)
        return BIST_ERR_PARAMETER;
    const u32 status = PACKET_GetInt(p, &value, 3);
    *out = (u32)value & 0xFFFFFFu;
    return status;
}

u32 PACKET_GetInt32(PACKET* p, u32* out)
{
    u64 value = 0;
    if (!out)
        return BIST_ERR_PARAMETER;
    const u32 status = PACKET_GetInt(p, &value, 4);
    *out = (u32)value;
    return status;
}

u32 PACKET_GetString(PACKET* p, u8* dst, u32 size)
{
    if (!p || !dst || size == 0 || !hasText(p))
        return BIST_ERR_PARAMETER;
    memcpyASCIItoSTR(dst, p->payload, size);
    /* The payload is spent even when size cut the result short, so the rest cannot be fetched with
       a second call. */
    OSAL_MEM_Free(&p->payload);
    return BIST_OK;
}

u32 PACKET_GetLogLen(PACKET* p, u32* n)
{
    if (!p || !n || !p->payload)
        return BIST_ERR_PARAMETER;
    *n = (u32)strlen(p->payload) + 1;
    return BIST_OK;
}

u32 PACKET_GetLog(PACKET* p, char* dst, u32 n)
{
    if (!p || !dst || n == 0 || !hasText(p))
        return BIST_ERR_PARAMETER;
    /* With n from PACKET_GetLogLen the text and its zero fit exactly; a larger n has the rest
       filled with zeros by strncpy. */
    strncpy(dst, p->payload, n);
    OSAL_MEM_Free(&p->payload);
    return BIST_OK;
}

u32 PACKET_GetPayload(PACKET* p, char** copy)
{
    if (!p || !copy)
        return BIST_ERR_PARAMETER;
    *copy = NULL;
    /* An empty payload is no error here: the caller gets BIST_OK with a null copy and has to test
       the pointer. */
    if (!hasText(p))
        return BIST_OK;
    *copy = copyOf(p->payload, strlen(p->payload));
    return *copy ? BIST_OK : BIST_ERR_NO_MEMORY;
}

/* Gives the count as received: PACKET_GetInt shortens the text but not this number, so a 4-byte
   answer still reports 4 after PACKET_GetInt16. */
u32 PACKET_GetPayloadLen(PACKET* p, u32* n)
{
    if (!p || !n || !p->payload)
        return BIST_ERR_PARAMETER;
    *n = p->payloadLength;
    return BIST_OK;
}

u32 PACKET_GetProgress(PACKET* p, u8* progress)
{
    if (!p || !progress)
        return BIST_ERR_PARAMETER;
    *progress = p->progress;
    return BIST_OK;
}

/* --- keys */

u32 PACKET_ReceiveKey(u32 timeoutMs, u32* keyType, u32* keyCode)
{
    if (!keyType || !keyCode)
        return BIST_ERR_PARAMETER;
    /* No semaphore is taken, so one thread can wait for keys while another has a command under
       way. */
    COMMS_CLIENT* comms = ModuleData.comms;
    if (!comms)
        return BIST_ERR_NOT_STARTED;
    COMMS_PKT* key = NULL;
    u32 status = COMMS_PKT_Create(&key);
    if (status != BIST_OK)
        return status;
    status = COMMS_ClientReceiveKey(comms, key, timeoutMs);
    if (status == BIST_OK && key->kind != COMMS_PKT_KEY) {
        DEBUG_PRINT("bist_packet: packet of kind %u on the key pipe\n", key->kind);
        status = BIST_ERR_BAD_PACKET;
    }
    if (status == BIST_OK) {
        *keyType = key->command;
        *keyCode = key->error;
    }
    COMMS_PKT_Destroy(&key);
    return status;
}

u32 PACKET_FlushKeys(void)
{
    u32 type = 0;
    u32 code = 0;
    u32 status;
    /* A packet of another kind ends the loop too, with BIST_ERR_BAD_PACKET. */
    while ((status = PACKET_ReceiveKey(0, &type, &code)) == BIST_OK)
        ;
    return status;
}

/* --- parsing */

static int digitsAt(const char* text, u32 n, u32* value)
{
    u32 result = 0;
    for (u32 i = 0; i < n; ++i) {
        const char c = text[i];
        u32 digit;
        if (c >= '0' && c <= '9')
            digit = (u32)(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = (u32)(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = (u32)(c - 'a' + 10);
        else
            return 0;
        result = (result << 4) | digit;
    }
    *value = result;
    return 1;
}

/* Reads two layouts. After "EA" come one digit of behaviour, four of command and one digit L, then
   2 * L characters that are passed over, the payload and the checksum. After "FA" come two digits
   of command, two characters passed over and the payload; the behaviour is then 0. */
u32 PACKET_MakePacket(const char* text, PACKET* p)
{
    if (!text || !p)
        return BIST_ERR_PARAMETER;
    const size_t length = strlen(text);
    u32 command = 0;
    u32 behaviour = 0;
    size_t from = 0;
    size_t to = 0;
    if (length >= 8 && text[0] == 'E' && text[1] == 'A') {
        u32 L = 0;
        if (!digitsAt(text + 2, 1, &behaviour) || behaviour > PACKET_BEHAVIOR_MAX ||
            !digitsAt(text + 3, 4, &command) || (command & 0xFF00u) == 0 || !digitsAt(text + 7, 1, &L) || L > 4)
            return BIST_ERR_BAD_PACKET;
        if (L != 0) {
            /* "EA00830102AABB5C" has L = 1 and 16 characters, so from is 10, to is 14 and the
               payload is "AABB". */
            from = 8 + 2 * (size_t)L;
            if (length < from + 2)
                return BIST_ERR_BAD_PACKET;
            to = length - 2;   /* the checksum */
        }
    } else if (length >= 6 && text[0] == 'F' && text[1] == 'A') {
        if (!digitsAt(text + 2, 2, &command))
            return BIST_ERR_BAD_PACKET;
        from = 6;
        to = length;
    } else {
        return BIST_ERR_BAD_PACKET;
    }
    /* The checks and the copy come before p changes, so a text that fails leaves p as it was. */
    char* payload = NULL;
    if (to > from && !(payload = copyOf(text + from, to - from)))
        return BIST_ERR_NO_MEMORY;
    OSAL_MEM_Free(&p->payload);
    p->payload = payload;
    p->command = command;
    p->behaviour = behaviour;
    return BIST_OK;
}
