#ifndef BIST_COMMS_H
#define BIST_COMMS_H

/* The pipes between the self-test server and its clients.
 *
 * A client makes four pipes of its own, "/tmp/bistfifo" and "%s_%s_%u"
 * (its short name, the channel, its process id), and announces them with
 * one connect record on the server's "/tmp/bistfifoConnect". The server
 * opens them and serves the client in a task of its own.
 *
 * Threads: the server's operations on one client are serialised by the
 * server (one packet is one write). On a client, any number of threads may
 * use one record: command writes are serialised by the cmd pipe's write
 * lock and each pipe's readers by its read lock, so one thread may wait on
 * the async pipe while another sends and waits on the resp pipe. Connect,
 * disconnect and close are for one thread while no other uses the record. */

#include "library/bist_types.h"
#include "library/comms_pkt.h"
#include "library/osal_fifo.h"
#include "library/osal_sem.h"
#include "library/osal_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMMS_FIFO_CMD 0u    /* client to server: commands, the disconnect */
#define COMMS_FIFO_RESP 1u   /* server to client: ACK, NACK, CHK, immediate answers */
#define COMMS_FIFO_ASYNC 2u  /* server to client: final answers of tests that ran on */
#define COMMS_FIFO_KEY 3u    /* server to client: keys */
#define COMMS_FIFO_COUNT 4u

#define COMMS_CONNECT_PIPE "Connect"
#define COMMS_CONNECT_RECORD_SIZE 1028u
#define COMMS_PIPE_NAME_SIZE 255u

#define COMMS_TRANSPORT_FIFO 0u   /* named pipes, the only transport */

#define COMMS_CMD_DISCONNECT 0x0230u   /* "InternalDisconnect" */
#define COMMS_CMD_VERSION 0x8820u      /* "VersionGetBIST" */

/* The answer time of each step of the handshake. */
#define COMMS_HANDSHAKE_TIMEOUT_MS 4000u

/* One connected client, as the server holds it. */
typedef struct COMMS_SERVER_CLIENT {
    u32 appType;
    u32 pid;
    OSAL_FIFO* channels[COMMS_FIFO_COUNT];
} COMMS_SERVER_CLIENT;

/* The client's side of its connection. */
typedef struct COMMS_CLIENT {
    u32 transport;
    u32 param1;
    u32 param2;
    u8 connected;
    u32 lastOperation;   /* millisecond clock */
    OSAL_FIFO* channels[COMMS_FIFO_COUNT];
    OSAL_SEM* semRead[COMMS_FIFO_COUNT];
    OSAL_SEM* semWrite[COMMS_FIFO_COUNT];   /* only the cmd pipe's is taken */
} COMMS_CLIENT;

/* The task that serves one client; it gets its COMMS_SERVER_CLIENT and
 * releases it with COMMS_ServerDisconnectClient. */
typedef OSAL_TASK_Function COMMS_TaskFn;

/* --- server */

u32 COMMS_ServerInit(void);   /* makes the connect pipe */
u32 COMMS_ServerTerm(void);   /* closes and removes it */
/* Waits for one connect record, opens the client's pipes and starts the
 * task "clientFunction" for it. 4 on time-out, 9 once the connect pipe has
 * been removed; a record that names anything but the sender's own pipes is
 * refused with 3 and nothing is opened. */
u32 COMMS_ServerListen(COMMS_TaskFn clientTask, u32 timeoutMs);
/* Opens, never creates, the four pipes of a connect record: only pipes of
 * this user or root, never a file or a link. */
u32 COMMS_ServerConnectClient(const u8 record[COMMS_CONNECT_RECORD_SIZE], COMMS_SERVER_CLIENT** out);
/* Closes the handles and frees the record; the pipe files are the client's. */
u32 COMMS_ServerDisconnectClient(COMMS_SERVER_CLIENT* c);
/* One command from the cmd pipe. Protocol errors are answered here, on the
 * resp pipe: a checksum error with CHK (13), a bad or cut packet with NACK
 * (3 or 2), any other kind than a command with NACK (3). */
u32 COMMS_ServerReceiveCmd(COMMS_SERVER_CLIENT* c, COMMS_PKT* p, u32 timeoutMs);
u32 COMMS_ServerSendAck(COMMS_SERVER_CLIENT* c, u32 command, u32 behaviour);
u32 COMMS_ServerSendNack(COMMS_SERVER_CLIENT* c, u32 command, u32 behaviour);
/* The answer a result code makes: 0 PASS with the payload, 180 INPROGRESS
 * with progress and payload, 181 LOG of the payload, any other a FAIL with
 * that code (the payload only as the crash report's name of 0xDEAD). On the
 * async pipe when toAsync is not 0, else on the resp pipe. */
u32 COMMS_ServerSendResp(COMMS_SERVER_CLIENT* c, u32 command, u32 behaviour, u8 progress, u32 result,
                         const char* payload, u8 toAsync);
/* keyCode up to 48, keyType up to 5. */
u32 COMMS_ServerSendKey(COMMS_SERVER_CLIENT* c, u32 keyCode, u32 keyType, u64 value);

/* --- client */

/* Transport 0 only: 6 for 1 and 2, 1 above. */
u32 COMMS_ClientOpen(COMMS_CLIENT** out, u32 transport, u32 param1, u32 param2);
/* Frees the record and what it still holds; the pipe files stay. */
u32 COMMS_ClientClose(COMMS_CLIENT* c);
/* The handshake; version gets the server's major, minor, major, minor.
 * 0 also when already connected. 10 when no server came within timeoutMs,
 * 4 when it did not answer, 3 when it answered wrongly. */
u32 COMMS_ClientConnect(COMMS_CLIENT* c, u32 timeoutMs, u8 version[4]);
/* Sends the disconnect command, then removes the pipes. Always 0. */
u32 COMMS_ClientDisconnect(COMMS_CLIENT* c);
u32 COMMS_ClientSend(COMMS_CLIENT* c, const char* text, u32 length);
/* A raw read of exactly n characters; buf holds n + 1. */
u32 COMMS_ClientReceive(COMMS_CLIENT* c, u32 channel, u8* buf, u32 n, u32* got, u32 timeoutMs);
u32 COMMS_ClientReceiveResp(COMMS_CLIENT* c, COMMS_PKT* p, u32 timeoutMs);
/* 3 for anything but PASS, FAIL, CHK or LOG. */
u32 COMMS_ClientReceiveAsync(COMMS_CLIENT* c, COMMS_PKT* p, u32 timeoutMs);
u32 COMMS_ClientReceiveKey(COMMS_CLIENT* c, COMMS_PKT* p, u32 timeoutMs);
/* The time of the last successful send or receive, or of the last connect
 * or disconnect whatever its outcome. */
u32 COMMS_ClientLastOperation(COMMS_CLIENT* c, u32* ms);
u32 COMMS_ClientSetRS232Speed(COMMS_CLIENT* c);   /* nothing to set on pipes */

#ifdef __cplusplus
}
#endif

#endif
