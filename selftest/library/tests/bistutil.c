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
 */

#include "library/app.h"
#include "library/bist_util.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/osal_time.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int usage(void)
{
    fprintf(stderr, "usage: bistutil cmd [--direct] TEXT | gpsdate SECONDS | hex TEXT BYTES | scanip TEXT |\n"
                    "                getdata NAME | tag FILE KEY\n");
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

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const char* what = argv[1];
    unsigned long value = 0;
    if (!strcmp(what, "cmd"))
        return command(argc - 2, argv + 2);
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
