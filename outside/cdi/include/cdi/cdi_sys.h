#ifndef CDI_SYS_H
#define CDI_SYS_H

/*
 * The one way to the CDI drivers. Every call has the meaning and the error
 * convention of the system call of the same name (-1 or MAP_FAILED with
 * errno set). On the box they are those system calls. On the simulated box
 * the nodes under "<box root>/dev/vaz" are answered by the in-process
 * simulator, which still hands out real descriptors: poll() on them reports
 * POLLIN while a node has data and POLLPRI while it has events pending.
 * Descriptors and paths that are not simulated nodes go to the system.
 *
 * Paths are passed as they are opened: callers map the box's fixed paths
 * through the box root first.
 */

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int cdi_open(const char* path, int oflag);
int cdi_close(int fd);
/* A request whose argument is a record, or the address of a word to fill. */
int cdi_ioctl(int fd, unsigned long request, void* argument);
/* A request whose argument is the value itself (direction none, size 4). */
int cdi_ioctl_value(int fd, unsigned long request, uintptr_t value);
void* cdi_mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset);
int cdi_munmap(void* address, size_t length);
int cdi_msync(void* address, size_t length, int flags);
ssize_t cdi_read(int fd, void* buffer, size_t length);
ssize_t cdi_write(int fd, const void* buffer, size_t length);
off_t cdi_lseek(int fd, off_t offset, int whence);
int cdi_fsync(int fd);

/* 1 when the nodes are simulated in this process, 0 on the box. */
int cdi_simulated(void);

/* On the simulated box: puts the nodes and their files in place under the
 * current box root, for a caller that reads a node's file (the version text,
 * the flash window) before it makes any device call. Nothing on the box. */
void cdi_nodes_ready(void);

#ifdef __cplusplus
}
#endif

#endif
