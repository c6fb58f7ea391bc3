#ifndef BIST_POSIX_H
#define BIST_POSIX_H

/* Device handles: the only code of the self test that touches device
 * descriptors. Each call checks its handle (null, or null name: 1; closed:
 * 10 for all but open and close), translates system errors into status
 * codes and, where asked, logs the failure to the debug log and the system
 * log. Opens and requests name their device or request to the debug layer's
 * trace while they run, for a crash report.
 *
 * The CDI nodes under "/dev/vaz" are reached through cdi_sys.h, so that on a
 * development machine the simulated devices answer them; other paths go to
 * the system. Partitions of flash ("/dev/mtd...") and of a USB stick
 * ("/dev/sd...") go through POSIX_PARTITION_Ops, which a machine without
 * such devices replaces. Names are the box's paths (osal_box.h maps them).
 *
 * The OSAL_POSIX_ functions are the bodies without the closed-handle check
 * and the trace. */

#include "library/bist_types.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct POSIX_Handle {
    s32 descriptor;       /* -1: closed */
    s32 openFlags;
    const char* name;     /* kept, not copied */
} POSIX_Handle;

/* Poll flags, for requests and results. */
#define POSIX_POLL_PRI 1u   /* urgent data, events */
#define POSIX_POLL_IN 2u
#define POSIX_POLL_OUT 4u

typedef struct POSIX_PollEntry {
    s32 descriptor;
    s32 openFlags;
    const char* name;
    u32 flags;            /* requested on entry, holding on return */
} POSIX_PollEntry;

#define POSIX_POLL_LIST_MAX 5u

#define POSIX_MAP_READ 0u
#define POSIX_MAP_WRITE 1u
#define POSIX_MAP_READWRITE 2u

typedef struct POSIX_MemoryMap {
    u32 offset;
    u32 length;
    void* address;        /* null: not mapped */
    u32 access;
} POSIX_MemoryMap;

#define POSIX_SOCKET_TCP 0u        /* "socket-tcp" */
#define POSIX_SOCKET_PING 1u       /* "socket-ping": raw ICMP */
#define POSIX_SOCKET_LOOPBACK 2u   /* "socket-loopback": raw packets of every protocol */

u32 POSIX_open_impl(POSIX_Handle* handle, u8 logErrors);
u32 POSIX_opensocket(POSIX_Handle* handle, u32 kind);
u32 POSIX_close(POSIX_Handle* handle);
/* A request whose argument is a value passes the value as the argument. */
u32 POSIX_ioctl_impl(POSIX_Handle* handle, u32 request, const char* requestName, void* argument, u8 logErrors);
u32 POSIX_mmap(POSIX_Handle* handle, POSIX_MemoryMap* map);
u32 POSIX_munmap(POSIX_Handle* handle, POSIX_MemoryMap* map);
u32 POSIX_msync(POSIX_Handle* handle, POSIX_MemoryMap* map);
/* One blocking write; EAGAIN is tried again a few times, 1 ms apart. */
u32 POSIX_write(POSIX_Handle* handle, const void* buffer, u32 length, u32* written);
/* One read; 4 when it reads nothing. */
u32 POSIX_read(POSIX_Handle* handle, void* buffer, u32 length, u32* count);
/* Up to length bytes within the time-out, then a 0 after them: the buffer
 * holds length + 1 bytes. 0 when anything came, else 4. */
u32 POSIX_readTimeout(POSIX_Handle* handle, void* buffer, u32 length, u32* count, u32 timeoutMs);
u32 POSIX_lseek(POSIX_Handle* handle, u64 offset);
/* timeoutMs -1 waits for ever. 4 on time-out, 278 for an error condition,
 * 279 for a descriptor that is not open; a hang-up alone gives 0 and no
 * flags. */
u32 POSIX_poll(POSIX_Handle* handle, s32 timeoutMs, u32* flags);
/* At most POSIX_POLL_LIST_MAX entries, each filled as by POSIX_poll. */
u32 POSIX_pollList(POSIX_PollEntry* entries, u32 count, s32 timeoutMs);

#define POSIX_open(handle) POSIX_open_impl((handle), 1)
#define POSIX_ioctl(handle, request, argument) POSIX_ioctl_impl((handle), (request), #request, (argument), 1)

u32 OSAL_POSIX_open(POSIX_Handle* handle, u8 logErrors);
u32 OSAL_POSIX_opensocket(POSIX_Handle* handle, u32 kind);
u32 OSAL_POSIX_close(POSIX_Handle* handle);
u32 OSAL_POSIX_ioctl(POSIX_Handle* handle, u32 request, const char* requestName, void* argument, u8 logErrors);
u32 OSAL_POSIX_mmap(POSIX_Handle* handle, POSIX_MemoryMap* map);
u32 OSAL_POSIX_munmap(POSIX_Handle* handle, POSIX_MemoryMap* map);
u32 OSAL_POSIX_msync(POSIX_Handle* handle, POSIX_MemoryMap* map);
u32 OSAL_POSIX_write(POSIX_Handle* handle, const void* buffer, u32 length, u32* written);
u32 OSAL_POSIX_lseek(POSIX_Handle* handle, u64 offset);
u32 OSAL_POSIX_read(POSIX_Handle* handle, void* buffer, u32 length, u32* count);
u32 OSAL_POSIX_poll(POSIX_Handle* handle, s32 timeoutMs, u32* flags);
u32 OSAL_POSIX_pollList(POSIX_PollEntry* entries, u32 count, s32 timeoutMs);
u32 OSAL_POSIX_readTimeout(POSIX_Handle* handle, void* buffer, u32 length, u32* count, u32 timeoutMs);

/* How flash and USB-stick partitions are reached and mounted. Each call has
 * the meaning and error convention of the system call of the same name. */
typedef struct POSIX_PARTITION_Ops {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    ssize_t (*read)(int fd, void* buffer, size_t length);
    ssize_t (*write)(int fd, const void* buffer, size_t length);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*mount)(const char* device, const char* directory, const char* fileSystemType);
} POSIX_PARTITION_Ops;

/* The system's calls unless replaced; null puts them back. The table must
 * outlive its use. */
void POSIX_SetPartitionOps(const POSIX_PARTITION_Ops* ops);
const POSIX_PARTITION_Ops* POSIX_GetPartitionOps(void);
/* Whether a device name is a partition: "/dev/mtd..." or "/dev/sd...". */
int POSIX_IsPartition(const char* name);

#ifdef __cplusplus
}
#endif

#endif
