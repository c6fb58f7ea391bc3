/*
 * Gives the self test one set of file, socket, mapping and poll calls that work on handles and
 * answer with BIST status codes instead of errno. The POSIX_ entry points hand over to the
 * OSAL_POSIX_ bodies, which do the work and translate errors. The handle's name decides at each
 * open, read, write, seek, ioctl or close which layer is called, so it must not change while the
 * handle is open. The one piece of changeable shared state is the pointer to the partition table.
 */
#include "library/posix.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"

#include "cdi/cdi_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

/* Counts attempts, not repeats: a read or write that keeps answering EAGAIN is tried 5 times with
   4 pauses of 1 ms in between. */
#define EAGAIN_TRIES 5
#define EAGAIN_PAUSE_MS 1

/* --- partitions */

static int systemOpen(const char* path, int flags)
{
    return open(path, flags | O_CLOEXEC);
}

static int systemIoctl(int fd, unsigned long request, void* argument)
{
    return ioctl(fd, request, argument);
}

static int systemMount(const char* device, const char* directory, const char* fileSystemType)
{
    return mount(device, directory, fileSystemType, 0, NULL);
}

static const POSIX_PARTITION_Ops kSystemPartitions = {
    systemOpen, close, systemIoctl, read, write, lseek, systemMount,
};

static const POSIX_PARTITION_Ops* gPartitions = &kSystemPartitions;

/* NULL brings the system calls back. Only the pointer is kept, so the table must outlive its use.
   Handles do not remember their table: swapped while a partition is open, the new table gets a
   descriptor the old one made. */
void POSIX_SetPartitionOps(const POSIX_PARTITION_Ops* ops)
{
    __atomic_store_n(&gPartitions, ops ? ops : &kSystemPartitions, __ATOMIC_RELEASE);
}

const POSIX_PARTITION_Ops* POSIX_GetPartitionOps(void)
{
    /* Pairs with the release store, so whoever sees a new pointer also sees the table contents
       written before it. */
    return __atomic_load_n(&gPartitions, __ATOMIC_ACQUIRE);
}

int POSIX_IsPartition(const char* name)
{
    /* The lengths 8 and 7 leave out the terminating zero, which makes these prefix tests:
       "/dev/mtd3" and "/dev/sda1" both match. */
    return name && (!strncmp(name, "/dev/mtd", 8) || !strncmp(name, "/dev/sd", 7));
}

/* --- the calls, by kind of device: partitions through their table, all
 * else through the CDI layer, which hands what is not a simulated node on
 * to the system. */

static int onPartition(const POSIX_Handle* handle)
{
    return POSIX_IsPartition(handle->name);
}

static int doClose(const POSIX_Handle* handle)
{
    return onPartition(handle) ? POSIX_GetPartitionOps()->close(handle->descriptor) : cdi_close(handle->descriptor);
}

static int doIoctl(const POSIX_Handle* handle, u32 request, void* argument)
{
    if (onPartition(handle))
        return POSIX_GetPartitionOps()->ioctl(handle->descriptor, request, argument);
    return cdi_ioctl(handle->descriptor, request, argument);
}

static ssize_t doRead(const POSIX_Handle* handle, void* buffer, size_t length)
{
    if (onPartition(handle))
        return POSIX_GetPartitionOps()->read(handle->descriptor, buffer, length);
    return cdi_read(handle->descriptor, buffer, length);
}

static ssize_t doWrite(const POSIX_Handle* handle, const void* buffer, size_t length)
{
    if (onPartition(handle))
        return POSIX_GetPartitionOps()->write(handle->descriptor, buffer, length);
    return cdi_write(handle->descriptor, buffer, length);
}

static off_t doLseek(const POSIX_Handle* handle, off_t offset)
{
    if (onPartition(handle))
        return POSIX_GetPartitionOps()->lseek(handle->descriptor, offset, SEEK_SET);
    return cdi_lseek(handle->descriptor, offset, SEEK_SET);
}

/* --- errors */

static u32 translate(int error, u32 fallback)
{
    /* Codes without a case get the caller's fallback, so EIO reads as BIST_ERR_DRV_READ from a
       read and as BIST_ERR_DRV_WRITE from a write. */
    switch (error) {
    case EPERM: return BIST_ERR_DRV_NOT_PERMITTED;
    case EINVAL: return BIST_ERR_DRV_INVALID;
    case ENOTTY:
    case EOPNOTSUPP: return BIST_ERR_DRV_NOT_SUPPORTED;
    case ETIMEDOUT: return BIST_ERR_DRV_TIMEOUT;
    default: return fallback;
    }
}

static void logFailure(const char* format, ...) BIST_PRINTF(1, 2);

static void logFailure(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    /* The finished text goes through "%s" because a percent sign in a device name would otherwise
       be taken as a format. Text beyond 1023 characters has been cut by then. */
    DEBUG_PRINT("%s", text);
    OSAL_SYSLOG_Error("%s", text);
}

static int valid(const POSIX_Handle* handle)
{
    return handle && handle->name;
}

static u32 checked(const POSIX_Handle* handle)
{
    if (!valid(handle))
        return BIST_ERR_PARAMETER;
    return handle->descriptor < 0 ? BIST_ERR_NOT_STARTED : BIST_OK;
}

/* --- waiting: in steps, so that a moved test clock is noticed */

static int pollFor(struct pollfd* watched, nfds_t count, s32 timeoutMs)
{
    int result;
    if (timeoutMs < 0) {
        while ((result = poll(watched, count, -1)) < 0 && errno == EINTR)
            ;
        return result;
    }
    /* Each slice is worked out from this one start time, so neither the steps nor a restart after
       EINTR lengthen the whole wait. */
    const u32 start = OSAL_TIME_CurrentMs();
    for (;;) {
        const u32 slice = OSAL_TIME_NextSlice(start, (u32)timeoutMs);
        result = poll(watched, count, (int)slice);
        if (result < 0 && errno == EINTR)
            continue;
        /* A zero result with a slice above 0 means that only this step ran out. The last poll,
           with slice 0, still picks up events that are ready. */
        if (result != 0 || slice == 0)
            return result;
    }
}

static short eventsOf(u32 flags)
{
    short events = 0;
    if (flags & POSIX_POLL_PRI)
        events |= POLLPRI;
    if (flags & POSIX_POLL_IN)
        events |= POLLIN;
    if (flags & POSIX_POLL_OUT)
        events |= POLLOUT;
    return events;
}

/* poll reports POLLERR, POLLHUP and POLLNVAL without being asked. The callers test for the error
   and the invalid descriptor themselves; a hang-up alone comes out as 0. */
static u32 flagsOf(short events)
{
    u32 flags = 0;
    if (events & POLLPRI)
        flags |= POSIX_POLL_PRI;
    if (events & POLLIN)
        flags |= POSIX_POLL_IN;
    if (events & POLLOUT)
        flags |= POSIX_POLL_OUT;
    return flags;
}

/* --- bodies */

u32 OSAL_POSIX_open(POSIX_Handle* handle, u8 logErrors)
{
    if (!valid(handle))
        return BIST_ERR_PARAMETER;
    char path[OSAL_BOX_PATH_MAX];
    int fd = -1;
    /* A path that cannot be built leaves fd at -1 and sets its own errno, so it is logged and
       reported like a failed open. */
    if (OSAL_BOX_Path(handle->name, path, sizeof path) != 0)
        errno = ENAMETOOLONG;
    else if (POSIX_IsPartition(handle->name))
        fd = POSIX_GetPartitionOps()->open(path, handle->openFlags);
    else
        fd = cdi_open(path, handle->openFlags);
    handle->descriptor = fd;
    if (fd < 0) {
        /* Saved first, since the logging calls may change errno. */
        const int error = errno;
        if (logErrors)
            logFailure("bist_posix: open(%s): %s (-%u)\n", handle->name, strerror(error), (unsigned)error);
        return BIST_ERR_DRV_OPEN;
    }
    return BIST_OK;
}

/* Replaces the handle's name, so only a null handle is refused, and the new name sends later calls
   to the CDI layer. A descriptor still held is overwritten: close it first. An unknown kind leaves
   the handle untouched. */
u32 OSAL_POSIX_opensocket(POSIX_Handle* handle, u32 kind)
{
    if (!handle)
        return BIST_ERR_PARAMETER;
    int fd;
    switch (kind) {
    case POSIX_SOCKET_TCP:
        handle->name = "socket-tcp";
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        break;
    case POSIX_SOCKET_PING:
        handle->name = "socket-ping";
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        break;
    case POSIX_SOCKET_LOOPBACK:
        handle->name = "socket-loopback";
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        break;
    default:
        return BIST_ERR_PARAMETER;
    }
    handle->descriptor = fd;
    handle->openFlags = O_RDWR;
    if (fd < 0) {
        const int error = errno;
        logFailure("bist_posix: open(%s): %s (-%u)\n", handle->name, strerror(error), (unsigned)error);
        return BIST_ERR_DRV_OPEN;
    }
    return BIST_OK;
}

u32 OSAL_POSIX_close(POSIX_Handle* handle)
{
    if (!valid(handle))
        return BIST_ERR_PARAMETER;
    /* A handle that is already closed, or whose open failed, counts as closed. POSIX_close must
       therefore not go through checked(), which would answer BIST_ERR_NOT_STARTED. */
    if (handle->descriptor < 0)
        return BIST_OK;
    const int result = doClose(handle);
    if (result != 0 && errno == EBADF)
        return BIST_ERR_DRV_CLOSE;
    /* Any other failure has released the descriptor all the same: keeping
     * its number would close another file that reuses it when closed again. */
    handle->descriptor = -1;
    return result == 0 ? BIST_OK : BIST_ERR_DRV_CLOSE;
}

u32 OSAL_POSIX_ioctl(POSIX_Handle* handle, u32 request, const char* requestName, void* argument, u8 logErrors)
{
    if (!valid(handle))
        return BIST_ERR_PARAMETER;
    if (doIoctl(handle, request, argument) == 0)
        return BIST_OK;
    const int error = errno;
    if (logErrors)
        logFailure("bist_posix: ioctl(%s, %s <0x%08X>, %p): %s (-%u)\n", handle->name,
                   requestName ? requestName : "?", request, argument, strerror(error), (unsigned)error);
    return translate(error, BIST_ERR_DRV_UNKNOWN);
}

u32 OSAL_POSIX_mmap(POSIX_Handle* handle, POSIX_MemoryMap* map)
{
    if (!valid(handle) || !map)
        return BIST_ERR_PARAMETER;
    /* The access value indexes kProtection below, so it has to be checked first, and that table
       must keep the order of the POSIX_MAP_ values. */
    if (map->length == 0 || map->access > POSIX_MAP_READWRITE)
        return BIST_ERR_PARAMETER;
    static const int kProtection[] = {PROT_READ, PROT_WRITE, PROT_READ | PROT_WRITE};
    /* Mapping goes through the CDI layer for partitions too. MAP_SHARED carries stores through to
       the mapped object, which OSAL_POSIX_msync depends on. */
    void* address = cdi_mmap(NULL, map->length, kProtection[map->access], MAP_SHARED, handle->descriptor,
                             (off_t)map->offset);
    if (address == MAP_FAILED)
        return BIST_ERR_DRV_MMAP;
    map->address = address;
    return BIST_OK;
}

u32 OSAL_POSIX_munmap(POSIX_Handle* handle, POSIX_MemoryMap* map)
{
    if (!valid(handle) || !map)
        return BIST_ERR_PARAMETER;
    if (!map->address || cdi_munmap(map->address, map->length) != 0)
        return BIST_ERR_NOT_STARTED;
    map->address = NULL;
    return BIST_OK;
}

u32 OSAL_POSIX_msync(POSIX_Handle* handle, POSIX_MemoryMap* map)
{
    if (!valid(handle) || !map)
        return BIST_ERR_PARAMETER;
    if (!map->address)
        return BIST_ERR_NOT_STARTED;
    if (map->length == 0)
        return BIST_ERR_PARAMETER;
    return cdi_msync(map->address, map->length, MS_SYNC) == 0 ? BIST_OK : BIST_ERR_DRV_MSYNC;
}

u32 OSAL_POSIX_write(POSIX_Handle* handle, const void* buffer, u32 length, u32* written)
{
    if (!valid(handle) || !buffer || length == 0 || !written)
        return BIST_ERR_PARAMETER;
    *written = 0;
    /* A non-blocking descriptor is made blocking for this write only. The flag belongs to the open
       file description, so duplicates of the descriptor see the change until it is put back below. */
    const int flags = fcntl(handle->descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(handle->descriptor, F_SETFL, flags & ~O_NONBLOCK);
    ssize_t put = -1;
    int error = 0;
    for (int attempt = 1;; ++attempt) {
        put = doWrite(handle, buffer, length);
        if (put >= 0)
            break;
        error = errno;
        /* An interrupted call is repeated without limit, yet it also uses up an attempt: four
           interruptions followed by one EAGAIN end the loop. */
        if (error == EINTR)
            continue;
        if (error != EAGAIN || attempt >= EAGAIN_TRIES)
            break;
        OSAL_TIME_SleepMs(EAGAIN_PAUSE_MS);
    }
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(handle->descriptor, F_SETFL, flags);
    if (put < 0)
        return translate(error, BIST_ERR_DRV_WRITE);
    *written = (u32)put;
    /* A short write is still BIST_OK, so callers must compare *written with the length. */
    return BIST_OK;
}

u32 OSAL_POSIX_read(POSIX_Handle* handle, void* buffer, u32 length, u32* count)
{
    if (!valid(handle) || !buffer || length == 0 || !count)
        return BIST_ERR_PARAMETER;
    *count = 0;
    ssize_t got;
    for (int attempt = 1;; ++attempt) {
        got = doRead(handle, buffer, length);
        if (got >= 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN || attempt >= EAGAIN_TRIES)
            return translate(error, BIST_ERR_DRV_READ);
        OSAL_TIME_SleepMs(EAGAIN_PAUSE_MS);
    }
    /* End of file is reported as BIST_ERR_TIMEOUT, so BIST_OK means that at least one byte came. */
    if (got == 0)
        return BIST_ERR_TIMEOUT;
    *count = (u32)got;
    return BIST_OK;
}

/* Collects bytes until the buffer is full, the time is up, or the device fails or ends. Whatever
   came before that counts as BIST_OK with its number in *count; BIST_ERR_TIMEOUT means no byte
   came, even if an error was the cause. */
u32 OSAL_POSIX_readTimeout(POSIX_Handle* handle, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    if (!valid(handle) || !buffer || length == 0 || !count)
        return BIST_ERR_PARAMETER;
    u8* bytes = buffer;
    const u32 start = OSAL_TIME_CurrentMs();
    u32 total = 0;
    /* Read before any wait, so a timeout of 0 still fetches data that is already there. A failure
       here is left for the poll to show. */
    const ssize_t first = doRead(handle, bytes, length);
    if (first > 0)
        total = (u32)first;
    while (total < length) {
        /* Unsigned subtraction stays right when the millisecond count wraps: from 0xFFFFFFF0 to
           0x10 gives 0x20, or 32 ms. */
        const u32 elapsed = OSAL_TIME_CurrentMs() - start;
        if (elapsed >= timeoutMs)
            break;
        const u32 left = timeoutMs - elapsed;
        /* Set anew on each round, since the poll writes its result over the request. */
        u32 flags = POSIX_POLL_IN;
        /* Clamped because a larger value would turn negative as s32, and a negative timeout waits
           forever. The loop goes round again for the rest. */
        const u32 status = OSAL_POSIX_poll(handle, left > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)left, &flags);
        if (status == BIST_ERR_TIMEOUT)
            continue;
        /* An error or a hang-up: nothing more will come. */
        if (status != BIST_OK || !(flags & POSIX_POLL_IN))
            break;
        const ssize_t got = doRead(handle, bytes + total, length - total);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            break;
        total += (u32)got;
    }
    *count = total;
    if (total == 0)
        return BIST_ERR_TIMEOUT;
    bytes[total] = 0;
    return BIST_OK;
}

/* The offset counts from the start of the file. Landing anywhere else gives BIST_ERR_DRIVER, while
   a failed call gives a translated errno. */
u32 OSAL_POSIX_lseek(POSIX_Handle* handle, u64 offset)
{
    if (!valid(handle))
        return BIST_ERR_PARAMETER;
    const off_t at = doLseek(handle, (off_t)offset);
    if (at < 0)
        return translate(errno, BIST_ERR_DRV_UNKNOWN);
    return (u64)at == offset ? BIST_OK : BIST_ERR_DRIVER;
}

/* The flags hold the wanted events going in and the ready ones coming out; on a timeout or error
   they keep the request. A hang-up alone gives BIST_OK with 0, so callers must test the flags too. */
u32 OSAL_POSIX_poll(POSIX_Handle* handle, s32 timeoutMs, u32* flags)
{
    if (!valid(handle) || !flags)
        return BIST_ERR_PARAMETER;
    struct pollfd watched = {handle->descriptor, eventsOf(*flags), 0};
    const int result = pollFor(&watched, 1, timeoutMs);
    if (result == 0)
        return BIST_ERR_TIMEOUT;
    if (result < 0)
        return translate(errno, BIST_ERR_DRV_UNKNOWN);
    if (watched.revents & POLLNVAL)
        return BIST_ERR_DRV_POLL_INVALID;
    if (watched.revents & POLLERR)
        return BIST_ERR_DRV_POLL_ERROR;
    *flags = flagsOf(watched.revents);
    return BIST_OK;
}

u32 OSAL_POSIX_pollList(POSIX_PollEntry* entries, u32 count, s32 timeoutMs)
{
    if (!entries || count == 0 || count > POSIX_POLL_LIST_MAX)
        return BIST_ERR_PARAMETER;
    struct pollfd watched[POSIX_POLL_LIST_MAX];
    for (u32 i = 0; i < count; ++i) {
        watched[i].fd = entries[i].descriptor;
        watched[i].events = eventsOf(entries[i].flags);
        watched[i].revents = 0;
    }
    const int result = pollFor(watched, count, timeoutMs);
    if (result == 0)
        return BIST_ERR_TIMEOUT;
    if (result < 0)
        return translate(errno, BIST_ERR_DRV_UNKNOWN);
    /* One bad entry does not hide the others: its flags become 0 and the rest are still filled in.
       The last bad entry sets the status, so POLLNVAL on entry 0 and POLLERR on entry 2 return
       BIST_ERR_DRV_POLL_ERROR. */
    u32 status = BIST_OK;
    for (u32 i = 0; i < count; ++i) {
        entries[i].flags = 0;
        if (watched[i].revents & POLLNVAL)
            status = BIST_ERR_DRV_POLL_INVALID;
        else if (watched[i].revents & POLLERR)
            status = BIST_ERR_DRV_POLL_ERROR;
        else
            entries[i].flags = flagsOf(watched[i].revents);
    }
    return status;
}

/* --- the interface: checks and traces around the bodies */

u32 POSIX_open_impl(POSIX_Handle* handle, u8 logErrors)
{
    /* Needed before the body's own check, because the trace reads the name first. */
    if (!valid(handle))
        return BIST_ERR_PARAMETER;
    DEBUG_FuncTrace(handle->name);
    const u32 status = OSAL_POSIX_open(handle, logErrors);
    DEBUG_FuncTrace(NULL);
    return status;
}

u32 POSIX_opensocket(POSIX_Handle* handle, u32 kind)
{
    return OSAL_POSIX_opensocket(handle, kind);
}

u32 POSIX_close(POSIX_Handle* handle)
{
    return OSAL_POSIX_close(handle);
}

u32 POSIX_ioctl_impl(POSIX_Handle* handle, u32 request, const char* requestName, void* argument, u8 logErrors)
{
    const u32 status = checked(handle);
    if (status != BIST_OK)
        return status;
    DEBUG_FuncTrace(requestName);
    const u32 result = OSAL_POSIX_ioctl(handle, request, requestName, argument, logErrors);
    DEBUG_FuncTrace(NULL);
    return result;
}

u32 POSIX_mmap(POSIX_Handle* handle, POSIX_MemoryMap* map)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_mmap(handle, map);
}

u32 POSIX_munmap(POSIX_Handle* handle, POSIX_MemoryMap* map)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_munmap(handle, map);
}

u32 POSIX_msync(POSIX_Handle* handle, POSIX_MemoryMap* map)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_msync(handle, map);
}

u32 POSIX_write(POSIX_Handle* handle, const void* buffer, u32 length, u32* written)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_write(handle, buffer, length, written);
}

u32 POSIX_read(POSIX_Handle* handle, void* buffer, u32 length, u32* count)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_read(handle, buffer, length, count);
}

u32 POSIX_readTimeout(POSIX_Handle* handle, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_readTimeout(handle, buffer, length, count, timeoutMs);
}

u32 POSIX_lseek(POSIX_Handle* handle, u64 offset)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_lseek(handle, offset);
}

u32 POSIX_poll(POSIX_Handle* handle, s32 timeoutMs, u32* flags)
{
    const u32 status = checked(handle);
    return status != BIST_OK ? status : OSAL_POSIX_poll(handle, timeoutMs, flags);
}

u32 POSIX_pollList(POSIX_PollEntry* entries, u32 count, s32 timeoutMs)
{
    if (!entries || count == 0)
        return BIST_ERR_PARAMETER;
    /* One unopened entry refuses the whole list, where poll itself would silently skip a negative
       descriptor. The bound keeps the scan within the longest list the body accepts. */
    for (u32 i = 0; i < count && i < POSIX_POLL_LIST_MAX; ++i)
        if (entries[i].descriptor < 0)
            return BIST_ERR_NOT_STARTED;
    return OSAL_POSIX_pollList(entries, count, timeoutMs);
}
