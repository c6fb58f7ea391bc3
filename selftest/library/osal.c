#include "library/osal.h"

#include "library/bist_status.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_signal.h"
#include "library/osal_syslog.h"
#include "library/osal_task.h"
#include "library/osal_time.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

/* Sockets on 127.0.0.1 (the self test's own HTTP server, for one) need the
 * loopback interface, which the box's start-up may not have raised. Failures
 * are left to the users of the loopback to notice. */
static void raiseLoopback(void)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    struct sockaddr_in* address = (struct sockaddr_in*)&request.ifr_addr;
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ioctl(fd, SIOCSIFADDR, &request);
    address->sin_addr.s_addr = htonl(0xFF000000u);
    ioctl(fd, SIOCSIFNETMASK, &request);
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
}

u32 OSAL_Init(void)
{
    raiseLoopback();
    OSAL_TIME_Init();
    OSAL_MEM_Init();
    OSAL_TASK_Init();
    OSAL_SYSLOG_Init();
    OSAL_SIGNAL_Init();
    return OSAL_CMD_Init();
}

u32 OSAL_Term(void)
{
    OSAL_CMD_Term();
    OSAL_SIGNAL_Term();
    OSAL_SYSLOG_Term();
    OSAL_TASK_Term();
    OSAL_MEM_Term();
    OSAL_TIME_Term();
    return BIST_OK;
}

s32 OSAL_GetPID(void)
{
    return (s32)getpid();
}

u32 OSAL_CPU_GetTime(u64* total, u64* idle)
{
    if (!total || !idle)
        return BIST_ERR_PARAMETER;
    OSAL_FILE_Record stat = {0, 0, NULL};
    const u32 status = OSAL_FILE_Open("/proc/stat", &stat);
    if (status != BIST_OK)
        return status;
    unsigned long long n[8];
    /* "cpu  " and then the counters; the block is zero-padded, so a short
     * file still leaves a text to read. */
    const char* text = stat.length >= 5 ? (const char*)stat.data + 5 : "";
    const int read = sscanf(text, "%llu %llu %llu %llu %llu %llu %llu %llu", &n[0], &n[1], &n[2], &n[3], &n[4],
                            &n[5], &n[6], &n[7]);
    OSAL_FILE_Close(&stat);
    if (read != 8)
        return BIST_ERR_DRIVER;
    *total = 0;
    for (int i = 0; i < 8; ++i)
        *total += n[i];
    *idle = n[3];
    return BIST_OK;
}
