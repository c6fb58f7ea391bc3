/*
 * Wraps the POSIX file and mapping calls in C functions. In a simulated build CDI_ROUTE first
 * offers a call to the Simulator singleton, which sets handled when the call is its own; its
 * result is then returned at once, and otherwise control falls through to the system call below.
 * In a box build only that system call remains.
 */
#include "cdi/cdi_sys.h"

#include "cdi/cdi_ioctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#if PAVO_SIMULATED_BOX
#include "cdisim/Simulator.h"
#endif

// The one place that chooses between the box's drivers and the simulator.
// A build for the simulated box sends the simulated nodes to the simulator
// and everything else to the system; a build for the box calls the system.

#if PAVO_SIMULATED_BOX
#define CDI_ROUTE(call, ...)                                                  \
    do {                                                                      \
        bool handled = false;                                                 \
        auto result = cdisim::Simulator::instance().call(__VA_ARGS__, handled); \
        if (handled)                                                          \
            return result;                                                    \
    } while (0)
#else
// Still a single statement, so the semicolon after each use stays valid.
#define CDI_ROUTE(call, ...) \
    do {                     \
    } while (0)
#endif

extern "C" {

int cdi_simulated(void)
{
    return PAVO_SIMULATED_BOX ? 1 : 0;
}

void cdi_nodes_ready(void)
{
#if PAVO_SIMULATED_BOX
    // Called for its side effect; the model it finds is not used.
    cdisim::Simulator::instance().findModel(CDI_NODE_ROOT);   // follows the box root
#endif
}

int cdi_open(const char* path, int oflag)
{
    CDI_ROUTE(sysOpen, path, oflag);
    // Close-on-exec is added for system files, so a program this process starts does not inherit
    // the descriptor. The simulator gets oflag as the caller gave it.
    return open(path, oflag | O_CLOEXEC);
}

int cdi_close(int fd)
{
    CDI_ROUTE(sysClose, fd);
    return close(fd);
}

int cdi_ioctl(int fd, unsigned long request, void* argument)
{
    CDI_ROUTE(sysIoctl, fd, request, argument);
    return ioctl(fd, request, argument);
}

int cdi_ioctl_value(int fd, unsigned long request, uintptr_t value)
{
    // The number travels in the pointer argument itself and must not be dereferenced.
    return cdi_ioctl(fd, request, reinterpret_cast<void*>(value));
}

void* cdi_mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset)
{
    CDI_ROUTE(sysMmap, address, length, prot, flags, fd, offset);
    return mmap(address, length, prot, flags, fd, offset);
}

int cdi_munmap(void* address, size_t length)
{
    // There is no descriptor here, so the simulator has only the address range to tell its own
    // mappings by.
    CDI_ROUTE(sysMunmap, address, length);
    return munmap(address, length);
}

int cdi_msync(void* address, size_t length, int flags)
{
    CDI_ROUTE(sysMsync, address, length, flags);
    return msync(address, length, flags);
}

ssize_t cdi_read(int fd, void* buffer, size_t length)
{
    CDI_ROUTE(sysRead, fd, buffer, length);
    return read(fd, buffer, length);
}

ssize_t cdi_write(int fd, const void* buffer, size_t length)
{
    CDI_ROUTE(sysWrite, fd, buffer, length);
    return write(fd, buffer, length);
}

off_t cdi_lseek(int fd, off_t offset, int whence)
{
    CDI_ROUTE(sysLseek, fd, offset, whence);
    return lseek(fd, offset, whence);
}

int cdi_fsync(int fd)
{
    CDI_ROUTE(sysFsync, fd);
    return fsync(fd);
}

} // extern "C"
