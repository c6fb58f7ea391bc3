/* bistutil: the self-test library's calls from a shell, for tests that look
 * at them from outside a process (a command child of its own, a box root
 * from PAVO_BOX_ROOT).
 *
 *   bistutil cmd [--direct] TEXT    run a command as the server does; prints the status
 *   bistutil gpsdate SECONDS        the date of a GPS time: "day month year"
 *   bistutil hex TEXT BYTES         a hexadecimal text as a number
 *   bistutil scanip TEXT            "1 a.b.c.d", or "0"
 *   bistutil getdata NAME           a resource name's parts, one "field=value" a line
 *   bistutil tag FILE KEY           the key's value as text and as a number
 *   bistutil sha1 FILE              the file's SHA-1 as the signature check takes it, in hex
 *   bistutil str counts             "STATUSES COMMANDS" in the tables
 *   bistutil str err CODE LANG      a status text
 *   bistutil str cmd ID             a command name
 *   bistutil pkt build KIND ID BEHAVIOUR [PAYLOAD]
 *                                   a packet's text; KIND is cmd, ack, nack, inprogress, pass,
 *                                   fail, chk, notrun, log or key. PAYLOAD: hexadecimal for cmd
 *                                   and pass, "PROGRESS[:HEX]" for inprogress, "CODE[:NAME]" for
 *                                   fail, the text for log. A key is "key TYPE CODE [VALUE]".
 *   bistutil pkt parse TEXT         each packet of TEXT as the receiver reads it:
 *                                   "rc kind command behaviour length payload error", then
 *                                   "progress N" for a packet in progress; a key's value
 *                                   stands in the length column ("-" for no payload)
 */

#include "library/app.h"
#include "library/bist_string.h"
#include "library/bist_util.h"
#include "library/comms_pkt.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/osal_time.h"

#include "server/signature/signature.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int usage(void)
{
    fprintf(stderr, "usage: bistutil cmd [--direct] TEXT | gpsdate SECONDS | hex TEXT BYTES | scanip TEXT |\n"
                    "                getdata NAME | tag FILE KEY | sha1 FILE | str counts | str err CODE LANG | str cmd ID |\n"
                    "                pkt build KIND ID BEHAVIOUR [PAYLOAD] | pkt parse TEXT\n");
    return 2;
}

static int number(const char* text, unsigned long* value)
{
    char* end = NULL;
    *value = strtoul(text, &end, 0);
    return end && end != text && *end == 0;
}

static int command(int argc, char** argv)
{
    const int direct = argc == 2 && !strcmp(argv[0], "--direct");
    if (argc != 1 && !direct)
        return usage();
    APP_Init(APP_TYPE_SERVER);
    OSAL_TIME_Init();
    u32 status = OSAL_CMD_Init();
    if (status == 0)
        status = OSAL_CMD_SystemCommand(direct ? 1 : 0, "%s", argv[argc - 1]);
    printf("%u\n", status);
    OSAL_CMD_Term();
    return 0;
}

static int strings(int argc, char** argv)
{
    unsigned long code = 0;
    unsigned long language = 0;
    STRING_Init();
    int done = 1;
    if (argc == 1 && !strcmp(argv[0], "counts"))
        printf("%u %u\n", STRING_StatusCount(), STRING_CommandCount());
    else if (argc == 3 && !strcmp(argv[0], "err") && number(argv[1], &code) && number(argv[2], &language))
        printf("%s\n", STRING_ErrorLanguage((u32)code, (u32)language));
    else if (argc == 2 && !strcmp(argv[0], "cmd") && number(argv[1], &code))
        printf("%s\n", STRING_CommandID((u32)code));
    else
        done = 0;
    STRING_Term();
    return done ? 0 : usage();
}

/* "NUMBER[:REST]": the number, and the rest or null. */
static int numberAndRest(char* text, unsigned long* value, const char** rest)
{
    char* colon = strchr(text, ':');
    *rest = NULL;
    if (colon) {
        *colon = 0;
        *rest = colon + 1;
    }
    return number(text, value);
}

static int build(int argc, char** argv)
{
    unsigned long id = 0;
    unsigned long behaviour = 0;
    if (argc < 3 || argc > 4 || !number(argv[1], &id) || !number(argv[2], &behaviour))
        return usage();
    const char* kind = argv[0];
    char* payload = argc == 4 ? argv[3] : NULL;
    COMMS_PKT* packet = NULL;
    u32 status = 0;
    unsigned long value = 0;
    const char* rest = NULL;
    if (!strcmp(kind, "cmd")) {
        status = COMMS_PKT_Create(&packet);
        if (status == 0)
            status = COMMS_PKT_MakeCmd((u32)id, (u32)behaviour, payload, packet);
    } else if (!strcmp(kind, "ack")) {
        status = COMMS_PKT_CreateACK((u32)id, (u32)behaviour, &packet);
    } else if (!strcmp(kind, "nack")) {
        status = COMMS_PKT_CreateNACK((u32)id, (u32)behaviour, &packet);
    } else if (!strcmp(kind, "chk")) {
        status = COMMS_PKT_CreateCHK((u32)id, (u32)behaviour, &packet);
    } else if (!strcmp(kind, "notrun")) {
        status = COMMS_PKT_CreateNOTRUN((u32)id, (u32)behaviour, &packet);
    } else if (!strcmp(kind, "pass")) {
        status = COMMS_PKT_CreatePASS((u32)id, (u32)behaviour, payload, &packet);
    } else if (!strcmp(kind, "log")) {
        status = COMMS_PKT_CreateLOG((u32)id, (u32)behaviour, payload ? payload : "", &packet);
    } else if (!strcmp(kind, "inprogress") && payload && numberAndRest(payload, &value, &rest)) {
        status = value > 0xFF ? 1 : COMMS_PKT_CreateINPROGRESS((u32)id, (u32)behaviour, (u8)value, rest, &packet);
    } else if (!strcmp(kind, "fail") && payload && numberAndRest(payload, &value, &rest)) {
        status = COMMS_PKT_CreateFAIL((u32)id, (u32)behaviour, (u32)value, rest, &packet);
    } else if (!strcmp(kind, "key")) {
        unsigned long long keyValue = payload ? strtoull(payload, NULL, 16) : 0;
        status = COMMS_PKT_CreateKEY((u32)behaviour, (u32)id, keyValue, &packet);
    } else {
        return usage();
    }
    if (status == 0)
        printf("%s\n", packet->text);
    else
        printf("error %u\n", status);
    if (packet)
        COMMS_PKT_Destroy(&packet);
    return 0;
}

/* The text of the command line in place of a pipe. */
typedef struct {
    const char* text;
    size_t size;
    size_t at;
} TextChannel;

static u32 readText(OSAL_FIFO* channel, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    (void)timeoutMs;
    TextChannel* in = (TextChannel*)(void*)channel;
    const size_t left = in->size - in->at;
    const u32 n = left < length ? (u32)left : length;
    memcpy(buffer, in->text + in->at, n);
    ((char*)buffer)[n] = 0;
    in->at += n;
    *count = n;
    return n == length ? 0 : 4;
}

static int parse(int argc, char** argv)
{
    if (argc != 1)
        return usage();
    TextChannel in = {argv[0], strlen(argv[0]), 0};
    COMMS_PKT* packet = NULL;
    if (COMMS_PKT_Create(&packet) != 0)
        return 1;
    while (in.at < in.size) {
        const u32 status = COMMS_Receive(readText, (OSAL_FIFO*)(void*)&in, packet, 0);
        if (packet->kind == COMMS_PKT_KEY) {
            printf("%u %u 0x%04X %u 0x%016llX - %u\n", status, packet->kind, packet->command, packet->behaviour,
                   (unsigned long long)packet->keyValue, packet->error);
        } else {
            const u32 chars = packet->kind == COMMS_PKT_LOG ? packet->length : 2 * packet->length;
            const char* payload = packet->text && chars ? packet->text + packet->payloadOffset : "-";
            printf("%u %u 0x%04X %u %u %.*s %u", status, packet->kind, packet->command, packet->behaviour,
                   packet->length, (int)(chars ? chars : 1), payload, packet->error);
            if (packet->kind == COMMS_PKT_INPROGRESS)
                printf(" progress %u", packet->progress);
            printf("\n");
        }
        if (status != 0)
            break;
    }
    COMMS_PKT_Destroy(&packet);
    return 0;
}

static int sha1(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "bistutil: cannot open %s\n", path);
        return 1;
    }
    u8* data = NULL;
    size_t length = 0, capacity = 0;
    for (;;) {
        if (length == capacity) {
            capacity = capacity ? capacity * 2 : 65536;
            u8* grown = capacity <= 0xFFFFFFFFu ? realloc(data, capacity) : NULL;
            if (!grown) {
                free(data);
                fclose(file);
                fprintf(stderr, "bistutil: %s is too large\n", path);
                return 1;
            }
            data = grown;
        }
        const size_t got = fread(data + length, 1, capacity - length, file);
        length += got;
        if (got == 0)
            break;
    }
    const int failed = ferror(file);
    fclose(file);
    u8 digest[20];
    const u32 status = failed ? 1u : SIGNATURE_Sha1(data, (u32)length, digest);
    free(data);
    if (status != 0) {
        fprintf(stderr, "bistutil: cannot hash %s (%u)\n", path, status);
        return 1;
    }
    for (int i = 0; i < 20; ++i)
        printf("%02x", digest[i]);
    printf("\n");
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const char* what = argv[1];
    unsigned long value = 0;
    if (!strcmp(what, "cmd"))
        return command(argc - 2, argv + 2);
    if (!strcmp(what, "str"))
        return strings(argc - 2, argv + 2);
    if (!strcmp(what, "pkt") && argc >= 3 && !strcmp(argv[2], "build"))
        return build(argc - 3, argv + 3);
    if (!strcmp(what, "pkt") && argc >= 3 && !strcmp(argv[2], "parse"))
        return parse(argc - 3, argv + 3);
    if (!strcmp(what, "gpsdate") && argc == 3 && number(argv[2], &value)) {
        u8 day = 0;
        u8 month = 0;
        u16 year = 0;
        const u32 status = OSAL_TIME_ConvertVEXACOM((u32)value, &day, &month, &year);
        if (status != 0)
            printf("error %u\n", status);
        else
            printf("%u %u %u\n", day, month, year);
        return 0;
    }
    if (!strcmp(what, "hex") && argc == 4 && number(argv[3], &value)) {
        printf("0x%llX\n", (unsigned long long)ASCIItoHEX(argv[2], (u32)value));
        return 0;
    }
    if (!strcmp(what, "scanip") && argc == 3) {
        u8 address[4] = {0, 0, 0, 0};
        if (scanip(argv[2], address))
            printf("1 %u.%u.%u.%u\n", address[0], address[1], address[2], address[3]);
        else
            printf("0\n");
        return 0;
    }
    if (!strcmp(what, "sha1") && argc == 3)
        return sha1(argv[2]);
    if (!strcmp(what, "getdata") && argc == 3) {
        OSAL_PATH_Data data;
        memset(&data, 0, sizeof data);
        const u32 status = OSAL_PATH_GetData(argv[2], &data);
        printf("kind=%u\nhost=%s\nport=%u\nsource=%s\nfile=%s\nlocal=%s\nrc=%u\n", data.kind, data.httpHost,
               data.httpPort, data.sourcePath, data.fileName, data.localPath, status);
        return 0;
    }
    if (!strcmp(what, "tag") && argc == 4) {
        char text[256];
        s32 integer = 0;
        const u32 textStatus = OSAL_FILE_GetTagString(argv[2], argv[3], text, sizeof text);
        const u32 intStatus = OSAL_FILE_GetTagInt(argv[2], argv[3], &integer);
        printf("text %u %s\nint %u %d\n", textStatus, textStatus == 0 ? text : "", intStatus, intStatus == 0 ? integer : 0);
        return 0;
    }
    return usage();
}
