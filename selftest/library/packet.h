#ifndef BIST_PACKET_H
#define BIST_PACKET_H

/* How a client program runs a command on the self-test server: a packet
 * object is filled with the command and its parameters, sent, and the
 * answers are awaited (the acknowledgement, the immediate answer and, for a
 * test that runs on, the final answer on the async pipe); the getters then
 * take the result values from the front of the object's payload.
 *
 * Threads: any thread may send. One command of the process is in its
 * exchange at a time, except that a command waiting for its final answer
 * lets others go meanwhile (a status or stop request of the same test).
 * Keys are read beside commands. */

#include "library/bist_types.h"
#include "library/comms.h"
#include "library/comms_pkt.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Time-outs of PACKET_SendCmd beside a number of milliseconds. */
#define PACKET_TIMEOUT_NOWAIT 0u           /* no final answer awaited */
#define PACKET_TIMEOUT_DEFAULT 0xFFFFFFFEu /* the configured response and async time-outs */

/* Parameter types of PACKET_CmdPayloadAdd. */
#define PACKET_PARAM_U8 1u
#define PACKET_PARAM_U16 2u
#define PACKET_PARAM_U24 3u
#define PACKET_PARAM_U32 4u
#define PACKET_PARAM_U64 8u       /* valueHigh:value */
#define PACKET_PARAM_TEXT 16u     /* the text at value, hex-encoded; last only */
#define PACKET_PARAM_BYTES 17u    /* length bytes at value, hex-encoded; last only */
#define PACKET_PARAM_RAW 18u      /* the text at value as it is */

#define PACKET_MODEL_MAX 97u

typedef struct PACKET {
    u32 command;
    u32 behaviour;
    char* payload;        /* before sending the parameters, after it the results; null when none */
    u32 resultKind;       /* kind of the final answer */
    u32 resultCode;       /* its error code */
    u8 progress;          /* percent; 100 after a PASS */
    u32 payloadLength;    /* result bytes; characters after a LOG */
    u32 created;          /* millisecond clock */
} PACKET;

/* --- module */

u32 PACKET_Init(u32 ackMs, u32 respMs, u32 asyncMs, u32 printFlag, u32 defaultBehaviour, u8 backgroundFlag);
u32 PACKET_Term(void);
u32 PACKET_SetDefaultTimeout(u32 ackMs, u32 respMs, u32 asyncMs);
u32 PACKET_SetDefaultBehavior(u32 behaviour);   /* 1 above 6 */
u32 PACKET_SetPrintDP(u32 flag);
u32 PACKET_SetCOMMSHandle(COMMS_CLIENT* handle);
u32 PACKET_GetCOMMSHandle(COMMS_CLIENT** handle);
u32 PACKET_SetModelID(u32 id);                  /* 1 above 97 */
u32 PACKET_GetModelID(u32* id);

/* --- objects */

u32 PACKET_Alloc(PACKET** out);    /* the default behaviour */
u32 PACKET_Release(PACKET** pp);
u32 PACKET_Reset(PACKET* p);       /* every field 0, behaviour too */
u32 PACKET_SetCmd(PACKET* p, u32 command);
/* With the background flag set, run (0) becomes 5 and run without waiting
 * (1) becomes 6. 1 above 6. */
u32 PACKET_SetBehavior(PACKET* p, u32 behaviour);
u32 PACKET_OverrideBehavior(PACKET* p, u32 behaviour);   /* as given */
u32 PACKET_GetBehavior(PACKET* p, u32* behaviour);
u32 PACKET_SetPayload(PACKET* p, const char* text);      /* a copy; null clears */
/* Appends one parameter; value carries the address for types 16 to 18. */
u32 PACKET_CmdPayloadAdd(PACKET* p, u32 type, uintptr_t value, u32 valueHigh, u32 length);

/* --- the exchange */

/* The command's result code: 26, 27 or 28 when the acknowledgement, the
 * immediate or the final answer did not come; 182 for a refused command,
 * 180 for a test still running, 183 for a failure without a usable code. */
u32 PACKET_SendCmd(PACKET* p, u32 timeoutMs);

/* --- results, in the order of the command's values */

/* bytes (1 to 8) from the front of the payload, most significant first.
 * 1 when fewer remain or they do not parse; the payload is then as it was. */
u32 PACKET_GetInt(PACKET* p, u64* out, u32 bytes);
u32 PACKET_GetInt8(PACKET* p, u8* out);
u32 PACKET_GetInt16(PACKET* p, u16* out);
u32 PACKET_GetInt24(PACKET* p, u32* out);
u32 PACKET_GetInt32(PACKET* p, u32* out);
/* The rest of the payload as bytes, at most size - 1, and a 0. */
u32 PACKET_GetString(PACKET* p, u8* dst, u32 size);
u32 PACKET_GetLogLen(PACKET* p, u32* n);   /* characters + 1 */
/* At most n characters, ended with 0 only when the text is shorter. */
u32 PACKET_GetLog(PACKET* p, char* dst, u32 n);
/* A copy the caller frees with OSAL_MEM_Free; null when there is none. */
u32 PACKET_GetPayload(PACKET* p, char** copy);
u32 PACKET_GetPayloadLen(PACKET* p, u32* n);   /* 1 without payload text */
u32 PACKET_GetProgress(PACKET* p, u8* progress);

/* --- keys the server forwards */

/* One key within the time-out; the address of an RF4CE remote is dropped. */
u32 PACKET_ReceiveKey(u32 timeoutMs, u32* keyType, u32* keyCode);
/* Drops pending keys; the code that ended it, 4 when none was left. */
u32 PACKET_FlushKeys(void);

/* Command id, behaviour and parameters of a command packet's text; 3 for
 * any other text. */
u32 PACKET_MakePacket(const char* text, PACKET* p);

#ifdef __cplusplus
}
#endif

#endif
