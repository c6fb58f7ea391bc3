#ifndef BIST_COMMS_PKT_H
#define BIST_COMMS_PKT_H

/* The packets that the self-test server and its clients exchange: printable
 * ASCII texts with upper-case hexadecimal numbers, in the extended framing
 * ("E", 16-bit command ids with a module number in the high byte) or the
 * older legacy framing ("F", 8-bit ids). Builders pick the framing from the
 * command id alone; the receiver reads one packet from a channel under
 * time-outs and resynchronises on the next "E" or "F" after an error.
 *
 * A record is used by one thread at a time; nothing here is shared. */

#include "library/bist_types.h"
#include "library/osal_fifo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds: the code in memory, the second character on the wire. */
#define COMMS_PKT_CMD 0u         /* "A" */
#define COMMS_PKT_ACK 1u         /* "0" */
#define COMMS_PKT_INPROGRESS 2u  /* "1" */
#define COMMS_PKT_PASS 3u        /* "2" */
#define COMMS_PKT_NACK 4u        /* "3" */
#define COMMS_PKT_FAIL 5u        /* "4" */
#define COMMS_PKT_CHK 6u         /* "5", extended only */
#define COMMS_PKT_NOTRUN 7u      /* "6", extended only */
#define COMMS_PKT_LOG 8u         /* "7" */
#define COMMS_PKT_KEY 9u         /* "9" */
#define COMMS_PKT_NONE 10u       /* the record holds no packet */

/* The behaviour digit of a command, carried back by every answer to it. */
#define PACKET_BEHAVIOR_RUN 0u
#define PACKET_BEHAVIOR_RUN_NOWAIT 1u
#define PACKET_BEHAVIOR_STATUS 2u
#define PACKET_BEHAVIOR_STATUS_CLEAR 3u
#define PACKET_BEHAVIOR_STOP 4u
#define PACKET_BEHAVIOR_BACKGROUND 5u
#define PACKET_BEHAVIOR_BACKGROUND_NOWAIT 6u
#define PACKET_BEHAVIOR_MAX 6u

#define COMMS_PKT_MAGIC 0x12345678u

/* The longest payload the receiver takes (bytes; characters for a log):
 * well above any answer the server writes, and a declared length above it
 * is refused before anything is allocated for it. */
#define COMMS_PKT_MAX_LENGTH (1024u * 1024u)

/* Legacy payloads and log texts are bounded by their length fields. */
#define COMMS_PKT_LEGACY_MAX_PAYLOAD 0xFFu
#define COMMS_PKT_LEGACY_MAX_LOG 0xFFFFu

/* A crash report carries the traced name twice behind the code, in a
 * one-byte length: names are cut to fit. */
#define COMMS_PKT_MAX_CRASH_NAME 253u

typedef struct COMMS_PKT {
    u32 magic;
    char* text;        /* the packet; a received one without its checksum */
    u32 kind;
    u32 command;       /* KEY: the key type (the source of the key) */
    u32 error;         /* FAIL: the code; NOTRUN: 15; KEY: the key number */
    union {
        u8 progress;   /* INPROGRESS, in percent */
        u32 keyTime;   /* KEY: millisecond clock at receipt */
    };
    u32 behaviour;
    union {
        u32 length;    /* payload bytes; LOG: characters */
        u64 keyValue;  /* KEY type 5: the address of the remote */
    };
    u8 payloadOffset;  /* index in text of the payload's first character */
    u8 checksum;       /* as received */
    u8 checksumPresent;
} COMMS_PKT;

/* The channel read the receiver uses (OSAL_FIFO_Read): exactly length
 * characters within the time-out into a buffer that holds length + 1; 4 when
 * fewer came, 9 when the pipe is gone. */
typedef u32 (*COMMS_ReadFn)(OSAL_FIFO* channel, void* buffer, u32 length, u32* count, u32 timeoutMs);

u32 COMMS_PKT_Create(COMMS_PKT** out);
u32 COMMS_PKT_Reset(COMMS_PKT* p);
u32 COMMS_PKT_Destroy(COMMS_PKT** pp);

/* Builders. Payloads are hexadecimal texts of an even number of digits (1
 * otherwise); a command id above 0xFFFF or a behaviour above 6 is 1; a
 * legacy payload or log text longer than its length field holds is 2. */
u32 COMMS_PKT_MakeCmd(u32 command, u32 behaviour, const char* payloadHex, COMMS_PKT* p);
u32 COMMS_PKT_CreateACK(u32 command, u32 behaviour, COMMS_PKT** out);
u32 COMMS_PKT_CreateNACK(u32 command, u32 behaviour, COMMS_PKT** out);
/* progress 0 to 100, or 255 for unknown. */
u32 COMMS_PKT_CreateINPROGRESS(u32 command, u32 behaviour, u8 progress, const char* payloadHex, COMMS_PKT** out);
u32 COMMS_PKT_CreatePASS(u32 command, u32 behaviour, const char* payloadHex, COMMS_PKT** out);
/* text only with error 0xDEAD on an extended command: the crash report. */
u32 COMMS_PKT_CreateFAIL(u32 command, u32 behaviour, u32 error, const char* text, COMMS_PKT** out);
u32 COMMS_PKT_CreateCHK(u32 command, u32 behaviour, COMMS_PKT** out);     /* 6 for a legacy id */
u32 COMMS_PKT_CreateNOTRUN(u32 command, u32 behaviour, COMMS_PKT** out);  /* 6 for a legacy id */
u32 COMMS_PKT_CreateLOG(u32 command, u32 behaviour, const char* text, COMMS_PKT** out);
/* value is written for key type 5 only. */
u32 COMMS_PKT_CreateKEY(u32 keyCode, u32 keyType, u64 value, COMMS_PKT** out);

/* Reads one packet into p (reset first). 4 while nothing starts within
 * firstTimeoutMs per character; 3 for a malformed packet, 2 for one cut
 * short or declaring a payload above the limit, 13 for a wrong checksum.
 * After a failure the record holds no text and kind NONE, but keeps the
 * command id and behaviour read so far, for the answer to the sender. */
u32 COMMS_Receive(COMMS_ReadFn read, OSAL_FIFO* channel, COMMS_PKT* p, u32 firstTimeoutMs);

/* The crash report (FAIL 0xDEAD) that COMMS_PKT_CreateFAIL makes, written
 * into out without allocating or formatting through stdio, so that a
 * signal handler may use it. name may be null. 0, or 2 when out (size
 * characters) cannot hold it. */
u32 COMMS_PKT_FormatCrash(u32 command, u32 behaviour, const char* name, char* out, u32 size);

/* The checksum of the first length characters of text. */
u8 COMMS_PKT_Checksum(const char* text, u32 length);

#ifdef __cplusplus
}
#endif

#endif
