#include "server/main_client.h"
#include "server/commands/cmd_common.h"

#include "server/main_parser.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/comms.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"

#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define RECEIVE_MS 1000u
/* What a crash report waits, in all, for slots that other threads hold: an
 * answer going out or a command ending. Generous, as a loaded box may keep
 * such a thread off the processor for a long while; bounded, as the process
 * is to end. From a signal handler it is spent in tries 10 ms apart. */
#define CRASH_WAIT_MS 5000u
#define CRASH_SIGNAL_PAUSE_MS 10u
#define CMD_BOX_REBOOT 0x0830u

const u32 MAIN_UI_START_SEQUENCE[4] = {23, 24, 25, 26};

typedef struct Connection {
    u8 inUse;
    COMMS_SERVER_CLIENT* client;
    OSAL_SEM* commsSem;
    u32 holder;          /* thread id holding commsSem, 0 when none */
    u32 command;         /* the command handled now or last; 0 before the first */
    u32 behaviour;
} Connection;

static struct {
    u8 stop;
    Connection slots[MAIN_CLIENT_SLOTS];
    OSAL_SEM* dataSem;
} Connections;

static u8 gServerStop;

static struct {
    u32 startLock;
    u32 mode;
    u8 position;
} gUIStart;

#define DATA_WAIT() __OSAL_SEM_Wait(Connections.dataSem, "Connections.dataSem", __func__)
#define DATA_SIGNAL() __OSAL_SEM_Signal(Connections.dataSem, "Connections.dataSem", __func__)
#define SLOT_WAIT(c) __OSAL_SEM_Wait((c)->commsSem, "conn->commsSem", __func__)
#define SLOT_SIGNAL(c) __OSAL_SEM_Signal((c)->commsSem, "conn->commsSem", __func__)

static u32 threadId(void)
{
    return (u32)syscall(SYS_gettid);
}

/* The slot's lock, with its holder noted: a crash report must tell the
 * crashed thread's own slot, which is never freed, from one that another
 * thread frees once its answer is out. */
static u32 holdSlot(Connection* c)
{
    const u32 status = SLOT_WAIT(c);
    if (status == BIST_OK)
        __atomic_store_n(&c->holder, threadId(), __ATOMIC_RELEASE);
    return status;
}

static void freeSlot(Connection* c)
{
    __atomic_store_n(&c->holder, 0, __ATOMIC_RELEASE);
    SLOT_SIGNAL(c);
}

static int heldByThisThread(const Connection* c)
{
    return __atomic_load_n(&c->holder, __ATOMIC_ACQUIRE) == threadId();
}

u32 MAIN_CLIENT_Init(void)
{
    memset(&Connections, 0, sizeof Connections);
    __atomic_store_n(&gServerStop, 0, __ATOMIC_RELEASE);
    memset(&gUIStart, 0, sizeof gUIStart);
    return OSAL_SEM_Create(&Connections.dataSem, 1);
}

u32 MAIN_CLIENT_Term(void)
{
    return OSAL_SEM_Destroy(&Connections.dataSem);
}

void MAIN_CLIENT_RequestStop(void)
{
    __atomic_store_n(&Connections.stop, 1, __ATOMIC_RELEASE);
}

void MAIN_RequestStop(void)
{
    __atomic_store_n(&gServerStop, 1, __ATOMIC_RELEASE);
}

u32 MAIN_StopRequested(void)
{
    return __atomic_load_n(&gServerStop, __ATOMIC_ACQUIRE);
}

static u32 stopping(void)
{
    return __atomic_load_n(&Connections.stop, __ATOMIC_ACQUIRE);
}

/* A slot by its client's process id; under "Connections.dataSem". */
static Connection* findSlot(u32 pid)
{
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS; ++i)
        if (Connections.slots[i].inUse && Connections.slots[i].client && Connections.slots[i].client->pid == pid)
            return &Connections.slots[i];
    return NULL;
}

static Connection* takeSlot(COMMS_SERVER_CLIENT* client)
{
    Connection* slot = NULL;
    DATA_WAIT();
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS && !slot; ++i) {
        Connection* c = &Connections.slots[i];
        if (c->inUse || OSAL_SEM_Create(&c->commsSem, 1) != BIST_OK)
            continue;
        c->client = client;
        c->holder = 0;
        c->command = 0;
        c->behaviour = 0;
        /* Last, so that a signal handler that reads the table sees a whole
         * slot. */
        __atomic_store_n(&c->inUse, 1, __ATOMIC_RELEASE);
        slot = c;
    }
    DATA_SIGNAL();
    return slot;
}

static void releaseSlot(Connection* slot)
{
    /* Outside the table's lock: the key callback holds its own lock while
     * it sends through the table. */
    if (slot->client)
        CMD_KEY_ClientGone(slot->client->pid);
    DATA_WAIT();
    /* Without its client first: every reader skips such a slot. */
    COMMS_SERVER_CLIENT* client = slot->client;
    slot->client = NULL;
    COMMS_ServerDisconnectClient(client);
    OSAL_SEM_Destroy(&slot->commsSem);
    DATA_SIGNAL();
    /* Free only once the table's lock is let go: the server takes the
     * table down as soon as no slot is in use, and this task's last use of
     * it must come before. */
    __atomic_store_n(&slot->inUse, 0, __ATOMIC_RELEASE);
}

/* Acknowledges, runs and answers one command; the slot's lock is held. */
static void serveCommand(Connection* slot, COMMS_PKT* packet)
{
    COMMS_SERVER_CLIENT* client = slot->client;
    if (COMMS_ServerSendAck(client, packet->command, packet->behaviour) != BIST_OK) {
        DEBUG_PRINT("clientFunction: ACK of %04X to %u not written: command dropped\n", packet->command,
                    client->pid);
        return;
    }
    u8 progress = 0;
    char* response = NULL;
    const u32 result = MAIN_PARSER_ExecuteTest(client->appType, client->pid, packet, &progress, &response);
    if (result == BIST_ERR_BAD_PACKET) {
        COMMS_ServerSendNack(client, packet->command, packet->behaviour);
    } else {
        COMMS_ServerSendResp(client, packet->command, packet->behaviour, progress, result, response, 0);
        if (packet->command == CMD_BOX_REBOOT) {
            MAIN_CLIENT_RequestStop();
            MAIN_RequestStop();
        }
    }
    OSAL_MEM_Free(&response);
}

void MAIN_CLIENT_Task(void* argument)
{
    COMMS_SERVER_CLIENT* client = argument;
    if (!client)
        return;
    Connection* slot = takeSlot(client);
    if (!slot) {
        DEBUG_PRINT("clientFunction: every slot in use, process %u not served\n", client->pid);
        COMMS_ServerDisconnectClient(client);
        return;
    }
    if (client->appType == APP_TYPE_TAPLINE || client->appType == APP_TYPE_GUI || client->appType == APP_TYPE_DPL) {
        __atomic_store_n(&gUIStart.startLock, 2, __ATOMIC_RELEASE);
        __atomic_store_n(&gUIStart.mode, MAIN_UI_START_UI, __ATOMIC_RELEASE);
    }
    COMMS_PKT* packet = NULL;
    if (COMMS_PKT_Create(&packet) != BIST_OK) {
        releaseSlot(slot);
        return;
    }
    while (!stopping()) {
        const u32 status = COMMS_ServerReceiveCmd(client, packet, RECEIVE_MS);
        if (status == BIST_ERR_FILE_NOT_FOUND)
            break;   /* the client's pipe is gone */
        if (status != BIST_OK)
            continue;
        if (packet->command == COMMS_CMD_DISCONNECT)
            break;
        if (holdSlot(slot) != BIST_OK)
            continue;
        /* Kept by value: the task reads its next packet into the same record. */
        slot->command = packet->command;
        slot->behaviour = packet->behaviour;
        serveCommand(slot, packet);
        freeSlot(slot);
    }
    releaseSlot(slot);
    COMMS_PKT_Destroy(&packet);
}

u32 MAIN_CLIENT_SendAsync(u32 pid, u32 command, u32 behaviour, u32 result, const char* payload)
{
    if (!Connections.dataSem)
        return BIST_ERR_NOT_STARTED;
    DATA_WAIT();
    Connection* slot = findSlot(pid);
    u32 status = BIST_ERR_DRIVER;
    if (slot) {
        holdSlot(slot);
        status = COMMS_ServerSendResp(slot->client, command, behaviour, 0, result, payload, 1);
        freeSlot(slot);
    } else {
        DEBUG_PRINT("MAIN_CLIENT_SendAsync: process %u is gone, result %u of %04X dropped\n", pid, result, command);
    }
    DATA_SIGNAL();
    return status;
}

u32 MAIN_CLIENT_SendKey(u32 pid, u32 keyCode, u32 keyType, u64 value)
{
    if (!Connections.dataSem)
        return BIST_ERR_NOT_STARTED;
    DATA_WAIT();
    Connection* slot = findSlot(pid);
    const u32 status = slot ? COMMS_ServerSendKey(slot->client, keyCode, keyType, value) : BIST_ERR_DRIVER;
    DATA_SIGNAL();
    return status;
}

u32 MAIN_CLIENT_DPConnected(void)
{
    if (!Connections.dataSem || DATA_WAIT() != BIST_OK)
        return 0;
    u32 found = 0;
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS; ++i)
        found |= Connections.slots[i].inUse && Connections.slots[i].client &&
                 Connections.slots[i].client->appType == APP_TYPE_TAPLINE;
    DATA_SIGNAL();
    return found;
}

u32 MAIN_CLIENT_Connected(void)
{
    u32 count = 0;
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS; ++i)
        count += __atomic_load_n(&Connections.slots[i].inUse, __ATOMIC_ACQUIRE);
    return count;
}

u32 MAIN_CLIENT_NotifyCrash(void)
{
    if (!Connections.dataSem)
        return BIST_ERR_NOT_STARTED;
    /* Bounded: a thread that died holding a lock must not keep the others'
     * reports back. */
    const u32 start = OSAL_TIME_CurrentMs();
    OSAL_SEM_WaitTimeout(Connections.dataSem, CRASH_WAIT_MS);
    const char* name = DEBUG_GetLastFunction();
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS; ++i) {
        Connection* c = &Connections.slots[i];
        if (!__atomic_load_n(&c->inUse, __ATOMIC_ACQUIRE) || !c->client)
            continue;
        /* A slot of this thread's own is not waited for: nothing else
         * writes to its client while it is held here. */
        const int own = heldByThisThread(c);
        if (!own) {
            const u32 elapsed = OSAL_TIME_CurrentMs() - start;
            const u32 left = elapsed < CRASH_WAIT_MS ? CRASH_WAIT_MS - elapsed : 0;
            if (__OSAL_SEM_WaitTimeout(c->commsSem, "conn->commsSem", __func__, left) != BIST_OK) {
                DEBUG_PRINT("MAIN_CLIENT_NotifyCrash: process %u busy, no report\n", c->client->pid);
                continue;
            }
        }
        COMMS_ServerSendResp(c->client, c->command, c->behaviour, 0, BIST_ERR_CRASH, name, 0);
        if (!own)
            SLOT_SIGNAL(c);
    }
    return BIST_OK;
}

/* Whether the report may be written to the slot's client: the slot is
 * taken, or the crashed thread holds it itself (its command is the one that
 * crashed, and the thread will never free it). Another thread's slot is
 * retried while the tries left last (sleeping is safe in a signal handler,
 * blocking waits are not). */
static int trySlotFromSignal(Connection* c, u32* triesLeft)
{
    for (;;) {
        if (OSAL_SEM_TryWait(c->commsSem) == BIST_OK || heldByThisThread(c))
            return 1;
        if (*triesLeft == 0)
            return 0;
        --*triesLeft;
        const struct timespec pause = {0, CRASH_SIGNAL_PAUSE_MS * 1000000L};
        nanosleep(&pause, NULL);
    }
}

void MAIN_CLIENT_NotifyCrashFromSignal(void)
{
    if (!Connections.dataSem)
        return;
    OSAL_SEM_TryWait(Connections.dataSem);
    const char* name = DEBUG_GetLastFunction();
    u32 triesLeft = CRASH_WAIT_MS / CRASH_SIGNAL_PAUSE_MS;
    char text[12 + 4 + 2 * COMMS_PKT_MAX_CRASH_NAME + 3];
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS; ++i) {
        Connection* c = &Connections.slots[i];
        if (!__atomic_load_n(&c->inUse, __ATOMIC_ACQUIRE) || !c->client)
            continue;
        if (!trySlotFromSignal(c, &triesLeft))
            continue;
        OSAL_FIFO* resp = c->client->channels[COMMS_FIFO_RESP];
        if (resp && COMMS_PKT_FormatCrash(c->command, c->behaviour, name, text, sizeof text) == BIST_OK) {
            size_t length = 0;
            while (text[length])
                ++length;
            if (write(resp->handle.descriptor, text, length) < 0) {
                /* nothing more can be done for this client */
            }
        }
        /* The slot stays taken: the process ends right after. */
    }
}

u32 MAIN_CLIENT_DPConnectedFromSignal(void)
{
    for (u32 i = 0; i < MAIN_CLIENT_SLOTS; ++i) {
        const Connection* c = &Connections.slots[i];
        if (__atomic_load_n(&c->inUse, __ATOMIC_ACQUIRE) && c->client && c->client->appType == APP_TYPE_TAPLINE)
            return 1;
    }
    return 0;
}

u32 MAIN_CLIENT_GetUIStart(u32* mode)
{
    if (!mode)
        return BIST_ERR_PARAMETER;
    *mode = __atomic_load_n(&gUIStart.mode, __ATOMIC_ACQUIRE);
    return BIST_OK;
}

u32 MAIN_CLIENT_KeyPressed(u32 keyCode)
{
    if (keyCode == MAIN_UI_START_ARMING_KEY && __atomic_load_n(&gUIStart.startLock, __ATOMIC_ACQUIRE) == 0) {
        DEBUG_PRINT("UI start: %s pressed, entering diagnostics mode\n", STRING_KeyCode(keyCode));
        OSAL_SYSLOG_Print("UI start: %s pressed, entering diagnostics mode\n", STRING_KeyCode(keyCode));
        __atomic_store_n(&gUIStart.startLock, 2, __ATOMIC_RELEASE);
        __atomic_store_n(&gUIStart.mode, MAIN_UI_START_ARMED, __ATOMIC_RELEASE);
        gUIStart.position = 0;
        return BIST_OK;
    }
    if (__atomic_load_n(&gUIStart.mode, __ATOMIC_ACQUIRE) != MAIN_UI_START_ARMED)
        return BIST_OK;
    if (keyCode == MAIN_UI_START_SEQUENCE[gUIStart.position]) {
        if (++gUIStart.position == 4) {
            gUIStart.position = 0;
            __atomic_store_n(&gUIStart.mode, MAIN_UI_START_UI, __ATOMIC_RELEASE);
        }
    } else {
        gUIStart.position = 0;
    }
    return BIST_OK;
}
