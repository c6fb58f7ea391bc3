/* bistcmd ID [HEX] [--behaviour N] [--wait SECONDS]: sends one command to
 * the self-test server as any client does and prints its answer as "KIND
 * code payload" ("PASS 0 0812"), or "HANDSHAKE code" when the connection
 * failed. A test that runs on prints its final answer from the async pipe.
 * Each answer is waited for SECONDS (10 unless given): a test that runs on
 * until it is stopped, or a loaded machine, may want longer.
 *
 * bistcmd --keys [SECONDS]: asks the server to forward keys to it and
 * prints each KEY packet as "KEY source key address" (the address in hex)
 * for SECONDS (10 unless given), then stops the forwarding. */

#include "library/app.h"
#include "library/bist_status.h"
#include "library/comms.h"
#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define CONNECT_MS 4000u
#define ANSWER_MS 10000u
#define MOST_WAIT_SECONDS 86400ul
#define KEYS_DEFAULT_SECONDS 10ul
#define KEY_SET_FORWARD_STATE 0x3811u

static const char* kindName(u32 kind)
{
    static const char* const kNames[] = {"CMD", "ACK", "INPROGRESS", "PASS", "NACK", "FAIL",
                                         "CHK", "NOTRUN", "LOG", "KEY", "NONE"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

static void print(const COMMS_PKT* p)
{
    u32 code = p->error;
    if (p->kind == COMMS_PKT_PASS)
        code = BIST_OK;
    else if (p->kind == COMMS_PKT_LOG)
        code = BIST_LOG;
    else if (p->kind == COMMS_PKT_INPROGRESS)
        code = BIST_IN_PROGRESS;
    printf("%s %u", kindName(p->kind), code);
    const u32 chars = p->kind == COMMS_PKT_LOG ? p->length : 2 * p->length;
    if (p->text && chars && p->kind != COMMS_PKT_FAIL)
        printf(" %.*s", (int)chars, p->text + p->payloadOffset);
    printf("\n");
}

static int usage(void)
{
    fprintf(stderr, "usage: bistcmd ID [HEX] [--behaviour N] [--wait SECONDS] | bistcmd --keys [SECONDS]\n");
    return 2;
}

static u64 nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u64)t.tv_sec * 1000u + (u64)t.tv_nsec / 1000000u;
}

/* Sends a command and prints its answer (not the ACK); 0 when it was
 * answered at all. */
/* How long each answer is waited for (--wait). */
static u32 gAnswerMs = ANSWER_MS;

static u32 exchange(COMMS_CLIENT* client, COMMS_PKT* packet, u32 command, u32 behaviour, const char* payload)
{
    u32 status = COMMS_PKT_MakeCmd(command, behaviour, payload, packet);
    if (status == BIST_OK)
        status = COMMS_ClientSend(client, packet->text, (u32)strlen(packet->text));
    if (status != BIST_OK) {
        printf("SEND %u\n", status);
        return status;
    }
    do {
        status = COMMS_ClientReceiveResp(client, packet, gAnswerMs);
    } while (status == BIST_OK && packet->kind == COMMS_PKT_ACK);
    if (status != BIST_OK)
        printf("RESPONSE %u\n", status);
    else
        print(packet);
    fflush(stdout);
    return status;
}

static int keys(COMMS_CLIENT* client, unsigned long seconds)
{
    COMMS_PKT* packet = NULL;
    COMMS_PKT_Create(&packet);
    if (exchange(client, packet, KEY_SET_FORWARD_STATE, 0, "01") != BIST_OK || packet->kind != COMMS_PKT_PASS) {
        COMMS_PKT_Destroy(&packet);
        return 1;
    }
    const u64 end = nowMs() + (u64)seconds * 1000u;
    for (u64 now = nowMs(); now < end; now = nowMs()) {
        const u32 status = COMMS_ClientReceiveKey(client, packet, (u32)(end - now));
        if (status == BIST_ERR_TIMEOUT)
            break;
        if (status != BIST_OK) {
            printf("KEYS %u\n", status);
            break;
        }
        if (packet->kind != COMMS_PKT_KEY)
            continue;
        printf("KEY %u %u %llX\n", packet->command, packet->error,
               (unsigned long long)(packet->command == 5 ? packet->keyValue : 0));
        fflush(stdout);
    }
    exchange(client, packet, KEY_SET_FORWARD_STATE, 0, "00");
    COMMS_PKT_Destroy(&packet);
    return 0;
}

int main(int argc, char** argv)
{
    const char* id = NULL;
    const char* payload = NULL;
    unsigned long behaviour = 0;
    int keyMode = 0;
    unsigned long seconds = KEYS_DEFAULT_SECONDS;
    if (argc >= 2 && strcmp(argv[1], "--keys") == 0) {
        keyMode = 1;
        if (argc > 3)
            return usage();
        if (argc == 3) {
            char* end = NULL;
            seconds = strtoul(argv[2], &end, 10);
            if (!end || *end || seconds == 0 || seconds > 86400)
                return usage();
        }
        argc = 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--behaviour") == 0 && i + 1 < argc) {
            char* end = NULL;
            behaviour = strtoul(argv[++i], &end, 0);
            if (!end || *end || behaviour > PACKET_BEHAVIOR_MAX)
                return usage();
        } else if (strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            char* end = NULL;
            const unsigned long waitSeconds = strtoul(argv[++i], &end, 10);
            if (!end || *end || waitSeconds == 0 || waitSeconds > MOST_WAIT_SECONDS)
                return usage();
            gAnswerMs = (u32)(waitSeconds * 1000ul);
        } else if (!id) {
            id = argv[i];
        } else if (!payload) {
            payload = argv[i];
        } else {
            return usage();
        }
    }
    char* end = NULL;
    const unsigned long command = id ? strtoul(id, &end, 0) : 0;
    if (!keyMode && (!id || !end || *end || command > 0xFFFF))
        return usage();

    APP_Init(APP_TYPE_DPI);
    COMMS_CLIENT* client = NULL;
    u8 version[4];
    u32 status = COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0);
    if (status == BIST_OK)
        status = COMMS_ClientConnect(client, CONNECT_MS, version);
    if (status != BIST_OK) {
        printf("HANDSHAKE %u\n", status);
        if (client) {
            COMMS_ClientDisconnect(client);
            COMMS_ClientClose(client);
        }
        return 1;
    }
    if (keyMode) {
        const int code = keys(client, seconds);
        COMMS_ClientDisconnect(client);
        COMMS_ClientClose(client);
        return code;
    }
    COMMS_PKT* packet = NULL;
    COMMS_PKT_Create(&packet);
    status = COMMS_PKT_MakeCmd((u32)command, (u32)behaviour, payload, packet);
    if (status == BIST_OK)
        status = COMMS_ClientSend(client, packet->text, (u32)strlen(packet->text));
    int exitCode = 0;
    if (status != BIST_OK) {
        printf("SEND %u\n", status);
        exitCode = 1;
    }
    /* The ACK first, then the answer; a NACK or CHK is the answer itself. */
    while (status == BIST_OK) {
        status = COMMS_ClientReceiveResp(client, packet, gAnswerMs);
        if (status != BIST_OK) {
            printf("RESPONSE %u\n", status);
            exitCode = 1;
            break;
        }
        if (packet->kind == COMMS_PKT_ACK)
            continue;
        print(packet);
        const int waits = packet->kind == COMMS_PKT_INPROGRESS &&
                          (behaviour == PACKET_BEHAVIOR_RUN || behaviour == PACKET_BEHAVIOR_BACKGROUND);
        if (waits) {
            status = COMMS_ClientReceiveAsync(client, packet, gAnswerMs);
            if (status == BIST_OK)
                print(packet);
            else
                printf("ASYNC %u\n", status);
        }
        break;
    }
    COMMS_PKT_Destroy(&packet);
    COMMS_ClientDisconnect(client);
    COMMS_ClientClose(client);
    return exitCode;
}
