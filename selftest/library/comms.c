/*
 * Connects client programs to the self test server through named pipes. A client creates four
 * pipes of its own, writes a fixed-size record naming them to the server's connect pipe, and
 * confirms the link by asking for the server's version. The server checks the record, opens the
 * same pipes and starts one task per client; commands then travel one way, and responses, async
 * packets and keys the other. COMMS_ServerInit must come before listening, and COMMS_ClientOpen
 * and COMMS_ClientConnect before any transfer. Client transfers are serialised by semaphores per
 * channel and direction; the server side takes no locks here.
 */
#include "library/comms.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Byte offsets in the connect record, used by both ends. The two numbers are copied in host byte
   order, and the names follow as COMMS_PIPE_NAME_SIZE fields in channel order. */
#define RECORD_TYPE 0u
#define RECORD_PID 4u
#define RECORD_NAMES 8u
/* Between attempts to open the connect pipe of a server that is not there
 * yet. */
#define CONNECT_RETRY_MS 5u

/* Indexed by channel number. The words become part of the pipe names that client and server each
   build, so both ends must agree on them. */
static const char* const kChannelNames[COMMS_FIFO_COUNT] = {"cmd", "resp", "async", "key"};

/* NULL while the server is not started; COMMS_ServerListen refuses to run then. */
static OSAL_FIFO* gConnect;   /* the server's connect pipe */

static u32 writePacket(OSAL_FIFO* channel, const COMMS_PKT* packet)
{
    u32 written = 0;
    /* The packet goes out as bare text, without its terminating zero. */
    return OSAL_FIFO_Write(channel, packet->text, (u32)strlen(packet->text), &written);
}

/* The name a client of that type and process uses for one channel. */
static int pipeName(u32 appType, u32 pid, u32 channel, char* name, size_t size)
{
    /* snprintf returns the length the whole name needs, so a name that would be cut gives 0.
       Process 123 on channel 0 gets the program's name followed by "_cmd_123". */
    return snprintf(name, size, "%s_%s_%u", APP_GetNameFromType(appType), kChannelNames[channel], pid) <
           (int)size;
}

/* --- server */

u32 COMMS_ServerInit(void)
{
    if (gConnect)
        return BIST_OK;
    /* The last argument is 1 where a side opens its own pipe and 0 where it opens one the other
       side provides. */
    return OSAL_FIFO_Open(COMMS_CONNECT_PIPE, &gConnect, 1);
}

u32 COMMS_ServerTerm(void)
{
    if (!gConnect)
        return BIST_OK;
    OSAL_FIFO_Destroy(gConnect);
    gConnect = NULL;
    return BIST_OK;
}

/* Takes in at most one client per call, so the server has to call it repeatedly. The timeout
   covers only the wait for a record. */
u32 COMMS_ServerListen(COMMS_TaskFn clientTask, u32 timeoutMs)
{
    if (!clientTask)
        return BIST_ERR_PARAMETER;
    if (!gConnect)
        return BIST_ERR_NOT_STARTED;
    u8 record[COMMS_CONNECT_RECORD_SIZE + 1];
    u32 count = 0;
    u32 status = OSAL_FIFO_Read(gConnect, record, COMMS_CONNECT_RECORD_SIZE, &count, timeoutMs);
    if (status != BIST_OK) {
        /* Records are written whole; a piece of one would shift every
         * record behind it. */
        if (status == BIST_ERR_TIMEOUT && count > 0) {
            DEBUG_PRINT("bist_comms: connect record of %u bytes dropped\n", count);
            OSAL_FIFO_Flush(gConnect);
        }
        return status;
    }
    COMMS_SERVER_CLIENT* client = NULL;
    status = COMMS_ServerConnectClient(record, &client);
    if (status != BIST_OK)
        return status;
    /* On success the client is left to the task, which has to end it with
       COMMS_ServerDisconnectClient; nothing here frees it. */
    status = OSAL_TASK_Run("clientFunction", clientTask, OSAL_TASK_ARG_POINTER, client, 0);
    if (status != BIST_OK) {
        /* Printed before the disconnect, which frees the client that pid is read from. */
        DEBUG_PRINT("bist_comms: no task for client %u: %u\n", client->pid, status);
        COMMS_ServerDisconnectClient(client);
    }
    return status;
}

/* A record names the sender's own four pipes, each in the one form its
 * type, channel and process id give: nothing else can be made to open a
 * path of the sender's choosing. */
static int acceptedRecord(const u8* record, u32* appType, u32* pid)
{
    memcpy(appType, record + RECORD_TYPE, sizeof *appType);
    memcpy(pid, record + RECORD_PID, sizeof *pid);
    /* Checked first because the type is next turned into a program name for the expected pipe
       names. */
    if (*appType < APP_TYPE_SERVER || *appType > APP_TYPE_DPL) {
        DEBUG_PRINT("bist_comms: connect record of unknown program type %u refused\n", *appType);
        return 0;
    }
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
        const char* name = (const char*)record + RECORD_NAMES + i * COMMS_PIPE_NAME_SIZE;
        char expected[COMMS_PIPE_NAME_SIZE];
        /* memchr comes first: without a zero inside the field, strcmp would run on into the next
           name. */
        if (!memchr(name, 0, COMMS_PIPE_NAME_SIZE) || !pipeName(*appType, *pid, i, expected, sizeof expected) ||
            strcmp(name, expected) != 0) {
            DEBUG_PRINT("bist_comms: connect record of process %u refused: %s pipe is not %s\n", *pid,
                        kChannelNames[i], expected);
            return 0;
        }
    }
    return 1;
}

/* Sets *out only on success; the caller then owns the client. The record must hold the full
   COMMS_CONNECT_RECORD_SIZE bytes. */
u32 COMMS_ServerConnectClient(const u8 record[COMMS_CONNECT_RECORD_SIZE], COMMS_SERVER_CLIENT** out)
{
    if (!record || !out)
        return BIST_ERR_PARAMETER;
    u32 appType = 0;
    u32 pid = 0;
    if (!acceptedRecord(record, &appType, &pid))
        return BIST_ERR_BAD_PACKET;
    COMMS_SERVER_CLIENT* client = OSAL_MEM_Alloc(sizeof *client);
    if (!client)
        return BIST_ERR_NO_MEMORY;
    /* Leaves every channel NULL, so that a failure half way through the loop lets
       COMMS_ServerDisconnectClient close just the pipes already opened. */
    memset(client, 0, sizeof *client);
    client->appType = appType;
    client->pid = pid;
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
        const char* name = (const char*)record + RECORD_NAMES + i * COMMS_PIPE_NAME_SIZE;
        const u32 status = OSAL_FIFO_Open(name, &client->channels[i], 0);
        if (status != BIST_OK) {
            DEBUG_PRINT("bist_comms: pipe %s of process %u not opened: %u\n", name, pid, status);
            COMMS_ServerDisconnectClient(client);
            return status;
        }
    }
    *out = client;
    return BIST_OK;
}

u32 COMMS_ServerDisconnectClient(COMMS_SERVER_CLIENT* c)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i)
        if (c->channels[i])
            OSAL_FIFO_Close(c->channels[i]);
    /* Clears at most the local copy of the pointer, so the caller must not use its own again. */
    OSAL_MEM_Free(&c);
    return BIST_OK;
}

/* Writes a packet that a builder has just made, and frees it. */
static u32 sendBuilt(COMMS_SERVER_CLIENT* c, u32 channel, u32 status, COMMS_PKT** packet)
{
    if (status != BIST_OK)
        return status;
    status = writePacket(c->channels[channel], *packet);
    COMMS_PKT_Destroy(packet);
    return status;
}

u32 COMMS_ServerSendAck(COMMS_SERVER_CLIENT* c, u32 command, u32 behaviour)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    COMMS_PKT* packet = NULL;
    /* The address of packet is passed because arguments have no fixed evaluation order; sendBuilt
       reads the pointer only after the builder has run. */
    return sendBuilt(c, COMMS_FIFO_RESP, COMMS_PKT_CreateACK(command, behaviour, &packet), &packet);
}

u32 COMMS_ServerSendNack(COMMS_SERVER_CLIENT* c, u32 command, u32 behaviour)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    COMMS_PKT* packet = NULL;
    return sendBuilt(c, COMMS_FIFO_RESP, COMMS_PKT_CreateNACK(command, behaviour, &packet), &packet);
}

/* Answers faulty input itself: CHK for a bad checksum, NACK for a bad length, a bad packet or a
   packet that is no command. A timeout or other pipe error gets no answer, and acknowledging a
   good command is left to the caller. */
u32 COMMS_ServerReceiveCmd(COMMS_SERVER_CLIENT* c, COMMS_PKT* p, u32 timeoutMs)
{
    if (!c || !p)
        return BIST_ERR_PARAMETER;
    const u32 status = COMMS_Receive(OSAL_FIFO_Read, c->channels[COMMS_FIFO_CMD], p, timeoutMs);
    if (status == BIST_ERR_CHECKSUM) {
        COMMS_PKT* packet = NULL;
        /* The outcome of this reply is dropped; the caller gets the receive error, which is what
           it has to act on. */
        sendBuilt(c, COMMS_FIFO_RESP, COMMS_PKT_CreateCHK(p->command, p->behaviour, &packet), &packet);
        return status;
    }
    if (status == BIST_ERR_LENGTH || status == BIST_ERR_BAD_PACKET) {
        COMMS_ServerSendNack(c, p->command, p->behaviour);
        return status;
    }
    if (status != BIST_OK)
        return status;
    if (p->kind != COMMS_PKT_CMD) {
        DEBUG_PRINT("bist_comms: process %u sent a packet of kind %u, not a command\n", c->pid, p->kind);
        COMMS_ServerSendNack(c, p->command, p->behaviour);
        return BIST_ERR_BAD_PACKET;
    }
    return BIST_OK;
}

/* The result selects the packet: BIST_OK a PASS, BIST_IN_PROGRESS a progress packet, BIST_LOG a
   log text, anything else a FAIL carrying the code. progress matters only for the second. */
u32 COMMS_ServerSendResp(COMMS_SERVER_CLIENT* c, u32 command, u32 behaviour, u8 progress, u32 result,
                         const char* payload, u8 toAsync)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    COMMS_PKT* packet = NULL;
    u32 status;
    switch (result) {
    case BIST_OK:
        status = COMMS_PKT_CreatePASS(command, behaviour, payload, &packet);
        break;
    case BIST_IN_PROGRESS:
        status = COMMS_PKT_CreateINPROGRESS(command, behaviour, progress, payload, &packet);
        break;
    case BIST_LOG:
        status = COMMS_PKT_CreateLOG(command, behaviour, payload ? payload : "", &packet);
        break;
    default:
        /* Only a crash keeps its payload; with other failures the text is dropped. */
        status = COMMS_PKT_CreateFAIL(command, behaviour, result, result == BIST_ERR_CRASH ? payload : NULL, &packet);
        break;
    }
    return sendBuilt(c, toAsync ? COMMS_FIFO_ASYNC : COMMS_FIFO_RESP, status, &packet);
}

u32 COMMS_ServerSendKey(COMMS_SERVER_CLIENT* c, u32 keyCode, u32 keyType, u64 value)
{
    /* Accepts key codes 0 to 48 and key types 0 to 5. */
    if (!c || keyCode > 48 || keyType > 5)
        return BIST_ERR_PARAMETER;
    COMMS_PKT* packet = NULL;
    return sendBuilt(c, COMMS_FIFO_KEY, COMMS_PKT_CreateKEY(keyCode, keyType, value, &packet), &packet);
}

/* --- client */

static void stamp(COMMS_CLIENT* c)
{
    c->lastOperation = OSAL_TIME_CurrentMs();
}

/* Handles and locks of an earlier connection or of a connect that failed
 * half way; the pipe files are left to the caller. */
static void release(COMMS_CLIENT* c, int removePipes)
{
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
        if (c->channels[i]) {
            if (removePipes)
                OSAL_FIFO_Destroy(c->channels[i]);
            else
                OSAL_FIFO_Close(c->channels[i]);
            /* Cleared so that a later release does not close the same handle twice. */
            c->channels[i] = NULL;
        }
        /* Runs for channels that were never opened too; their semaphore fields are still zero from
           COMMS_ClientOpen. */
        OSAL_SEM_Destroy(&c->semRead[i]);
        OSAL_SEM_Destroy(&c->semWrite[i]);
    }
}

u32 COMMS_ClientOpen(COMMS_CLIENT** out, u32 transport, u32 param1, u32 param2)
{
    if (!out || transport > 2)
        return BIST_ERR_PARAMETER;
    /* The other transport numbers up to 2 are known but refused, which callers can tell from a
       number out of range. */
    if (transport != COMMS_TRANSPORT_FIFO)
        return BIST_ERR_NOT_SUPPORTED;
    COMMS_CLIENT* c = OSAL_MEM_Alloc(sizeof *c);
    if (!c)
        return BIST_ERR_NO_MEMORY;
    /* The zeros mark the client as unconnected and let the release at the start of a first connect
       find nothing to close. */
    memset(c, 0, sizeof *c);
    c->transport = transport;
    c->param1 = param1;
    c->param2 = param2;
    *out = c;
    return BIST_OK;
}

u32 COMMS_ClientClose(COMMS_CLIENT* c)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    /* Sends no disconnect command and keeps the pipes, so an orderly end calls
       COMMS_ClientDisconnect first. */
    release(c, 0);
    OSAL_MEM_Free(&c);
    return BIST_OK;
}

/* The server's answers to "VersionGetBIST": its ACK, then a PASS of two
 * bytes, major and minor. */
static u32 readAnswer(COMMS_CLIENT* c, char* buffer, u32 n)
{
    u32 count = 0;
    const u32 status = OSAL_FIFO_Read(c->channels[COMMS_FIFO_RESP], buffer, n, &count, COMMS_HANDSHAKE_TIMEOUT_MS);
    /* Separates a silent server from one that sent only part of an answer: 0 bytes stay a timeout,
       5 of 8 become a bad packet. */
    if (status == BIST_ERR_TIMEOUT)
        return count == 0 ? BIST_ERR_TIMEOUT : BIST_ERR_BAD_PACKET;
    return status;
}

static u32 handshake(COMMS_CLIENT* c, OSAL_FIFO* connect, const u8* record, u8 version[4])
{
    u32 written = 0;
    /* The record goes first, since the server opens this client's command and response pipes only
       after reading it. */
    u32 status = OSAL_FIFO_Write(connect, record, COMMS_CONNECT_RECORD_SIZE, &written);
    if (status != BIST_OK)
        return status;
    COMMS_PKT* command = NULL;
    status = COMMS_PKT_Create(&command);
    if (status == BIST_OK)
        status = COMMS_PKT_MakeCmd(COMMS_CMD_VERSION, PACKET_BEHAVIOR_RUN, NULL, command);
    if (status == BIST_OK)
        status = writePacket(c->channels[COMMS_FIFO_CMD], command);
    /* Also reached when building or writing failed, so the packet is freed on each path. */
    COMMS_PKT_Destroy(&command);
    if (status != BIST_OK)
        return status;

    char ack[9];
    status = readAnswer(c, ack, 8);
    if (status != BIST_OK)
        return status;
    if (memcmp(ack, "E0088200", 8) != 0) {
        DEBUG_PRINT("bist_comms: server answered %s, not the ACK of its version\n", ack);
        return BIST_ERR_BAD_PACKET;
    }
    char pass[17];
    status = readAnswer(c, pass, 16);
    if (status != BIST_OK)
        return status;
    u8 major = 0;
    u8 minor = 0;
    unsigned a = 0;
    unsigned b = 0;
    char digits[5];
    /* The four version digits follow the ten fixed characters: "0203" gives major 2 and minor 3. */
    memcpy(digits, pass + 10, 4);
    digits[4] = 0;
    /* The strspn test is needed because %2x alone would also take blanks or a sign, such as "+1". */
    if (memcmp(pass, "E208820102", 10) != 0 || strspn(digits, "0123456789ABCDEFabcdef") != 4 ||
        sscanf(digits, "%2x%2x", &a, &b) != 2) {
        DEBUG_PRINT("bist_comms: server answered %s, not its version\n", pass);
        return BIST_ERR_BAD_PACKET;
    }
    major = (u8)a;
    minor = (u8)b;
    /* The pair is stored twice: version 2.3 fills the array with 2, 3, 2, 3. */
    version[0] = major;
    version[1] = minor;
    version[2] = major;
    version[3] = minor;
    return BIST_OK;
}

static u32 connectTo(COMMS_CLIENT* c, u32 timeoutMs, u8 version[4])
{
    /* Connecting again succeeds without a new handshake, so the version keeps the zeros that
       COMMS_ClientConnect put there. */
    if (c->connected)
        return BIST_OK;
    if (!version)
        return BIST_ERR_PARAMETER;

    u8 record[COMMS_CONNECT_RECORD_SIZE];
    /* Unused bytes behind each name thus reach the server as zeros. */
    memset(record, 0, sizeof record);
    const u32 appType = APP_GetType();
    const u32 pid = (u32)getpid();
    memcpy(record + RECORD_TYPE, &appType, sizeof appType);
    memcpy(record + RECORD_PID, &pid, sizeof pid);
    /* Drops what an earlier failed connect left in the client. */
    release(c, 0);
    for (u32 i = 0; i < COMMS_FIFO_COUNT; ++i) {
        char* name = (char*)record + RECORD_NAMES + i * COMMS_PIPE_NAME_SIZE;
        if (!pipeName(appType, pid, i, name, COMMS_PIPE_NAME_SIZE))
            return BIST_ERR_PARAMETER;
        /* The pipes have to exist before the record is sent, because the server opens them by name
           on receiving it. */
        u32 status = OSAL_FIFO_Open(name, &c->channels[i], 1);
        /* A count of 1 makes each semaphore a lock with one holder. */
        if (status == BIST_OK)
            status = OSAL_SEM_Create(&c->semRead[i], 1);
        if (status == BIST_OK)
            status = OSAL_SEM_Create(&c->semWrite[i], 1);
        /* What is already open stays in the client until the next connect or COMMS_ClientClose
           releases it. */
        if (status != BIST_OK)
            return status;
    }

    /* The server may not be there yet: wait for its pipe. */
    OSAL_FIFO* connectPipe = NULL;
    const u32 start = OSAL_TIME_CurrentMs();
    u32 status;
    /* Tries at least once, even with a timeout of 0. The unsigned difference survives a wrap of
       the clock: from 0xFFFFFFF0 to 0x10 it gives 32 ms. The handshake has its own timeouts on
       top. */
    while ((status = OSAL_FIFO_Open(COMMS_CONNECT_PIPE, &connectPipe, 0)) != BIST_OK &&
           OSAL_TIME_CurrentMs() - start < timeoutMs)
        OSAL_TIME_SleepMs(CONNECT_RETRY_MS);
    if (status != BIST_OK) {
        if (status != BIST_ERR_FILE_NOT_FOUND)
            return status;
        DEBUG_PRINT("Failed to connect to selftest_main. Please ensure that selftest_main is running\n");
        OSAL_SYSLOG_Error("Failed to connect to selftest_main. Please ensure that selftest_main is running\n");
        return BIST_ERR_NOT_STARTED;
    }
    status = handshake(c, connectPipe, record, version);
    /* The connect pipe serves only the handshake and is closed whether or not that worked. */
    OSAL_FIFO_Close(connectPipe);
    if (status != BIST_OK)
        return status;
    /* Set last, so sends and receives are refused until the server has answered. */
    c->connected = 1;
    return BIST_OK;
}

u32 COMMS_ClientConnect(COMMS_CLIENT* c, u32 timeoutMs, u8 version[4])
{
    if (!c)
        return BIST_ERR_PARAMETER;
    if (version)
        memset(version, 0, 4);
    const u32 status = connectTo(c, timeoutMs, version);
    /* Stamps failed attempts too, whereas transfers stamp only on success. */
    stamp(c);
    return status;
}

u32 COMMS_ClientDisconnect(COMMS_CLIENT* c)
{
    if (!c)
        return BIST_ERR_PARAMETER;
    if (c->connected) {
        COMMS_PKT* command = NULL;
        if (COMMS_PKT_Create(&command) == BIST_OK &&
            COMMS_PKT_MakeCmd(COMMS_CMD_DISCONNECT, PACKET_BEHAVIOR_RUN, NULL, command) == BIST_OK) {
            /* Keeps the command from mixing with a COMMS_ClientSend in another thread. A failed
               write is ignored, as the link is torn down anyway. */
            OSAL_SEM_Wait(c->semWrite[COMMS_FIFO_CMD]);
            writePacket(c->channels[COMMS_FIFO_CMD], command);
            OSAL_SEM_Signal(c->semWrite[COMMS_FIFO_CMD]);
        }
        COMMS_PKT_Destroy(&command);
        /* Removes the pipes and destroys the semaphores, so no other thread may still be sending
           or receiving on this client. */
        release(c, 1);
        c->connected = 0;
    }
    stamp(c);
    return BIST_OK;
}

u32 COMMS_ClientSend(COMMS_CLIENT* c, const char* text, u32 length)
{
    if (!c || !text)
        return BIST_ERR_PARAMETER;
    if (!c->connected)
        return BIST_ERR_NOT_STARTED;
    u32 written = 0;
    OSAL_SEM_Wait(c->semWrite[COMMS_FIFO_CMD]);
    /* The text is sent as given; the caller supplies a complete packet. */
    const u32 status = OSAL_FIFO_Write(c->channels[COMMS_FIFO_CMD], text, length, &written);
    OSAL_SEM_Signal(c->semWrite[COMMS_FIFO_CMD]);
    if (status == BIST_OK)
        stamp(c);
    return status;
}

u32 COMMS_ClientReceive(COMMS_CLIENT* c, u32 channel, u8* buf, u32 n, u32* got, u32 timeoutMs)
{
    if (!c || !buf || !got || channel >= COMMS_FIFO_COUNT)
        return BIST_ERR_PARAMETER;
    if (!c->connected)
        return BIST_ERR_NOT_STARTED;
    /* Each channel has its own lock, so a long wait for a key does not hold up responses. Waiting
       for the lock is not counted in timeoutMs. */
    OSAL_SEM_Wait(c->semRead[channel]);
    const u32 status = OSAL_FIFO_Read(c->channels[channel], buf, n, got, timeoutMs);
    OSAL_SEM_Signal(c->semRead[channel]);
    if (status == BIST_OK)
        stamp(c);
    return status;
}

static u32 receivePacket(COMMS_CLIENT* c, u32 channel, COMMS_PKT* p, u32 timeoutMs)
{
    if (!c || !p)
        return BIST_ERR_PARAMETER;
    if (!c->connected)
        return BIST_ERR_NOT_STARTED;
    OSAL_SEM_Wait(c->semRead[channel]);
    /* The lock is held for the whole packet, so two threads cannot each take part of one. */
    const u32 status = COMMS_Receive(OSAL_FIFO_Read, c->channels[channel], p, timeoutMs);
    OSAL_SEM_Signal(c->semRead[channel]);
    if (status == BIST_OK)
        stamp(c);
    return status;
}

u32 COMMS_ClientReceiveResp(COMMS_CLIENT* c, COMMS_PKT* p, u32 timeoutMs)
{
    return receivePacket(c, COMMS_FIFO_RESP, p, timeoutMs);
}

u32 COMMS_ClientReceiveAsync(COMMS_CLIENT* c, COMMS_PKT* p, u32 timeoutMs)
{
    const u32 status = receivePacket(c, COMMS_FIFO_ASYNC, p, timeoutMs);
    if (status != BIST_OK)
        return status;
    /* A packet of another kind has already been taken off the pipe when it is refused; p still
       holds it for the caller to inspect. */
    switch (p->kind) {
    case COMMS_PKT_PASS:
    case COMMS_PKT_FAIL:
    case COMMS_PKT_CHK:
    case COMMS_PKT_LOG:
        return BIST_OK;
    default:
        DEBUG_PRINT("bist_comms: packet of kind %u on the async pipe\n", p->kind);
        return BIST_ERR_BAD_PACKET;
    }
}

u32 COMMS_ClientReceiveKey(COMMS_CLIENT* c, COMMS_PKT* p, u32 timeoutMs)
{
    return receivePacket(c, COMMS_FIFO_KEY, p, timeoutMs);
}

u32 COMMS_ClientLastOperation(COMMS_CLIENT* c, u32* ms)
{
    if (!c || !ms)
        return BIST_ERR_PARAMETER;
    *ms = c->lastOperation;
    return BIST_OK;
}

u32 COMMS_ClientSetRS232Speed(COMMS_CLIENT* c)
{
    /* Has no effect on the client, since COMMS_ClientOpen accepts only pipes. */
    return c ? BIST_OK : BIST_ERR_PARAMETER;
}
