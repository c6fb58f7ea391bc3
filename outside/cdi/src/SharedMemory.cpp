/*
 * Holds one anonymous memory file and a view of it, so that bytes can look at what other mappings
 * of the same file have written. resize has to succeed before map can; until then, and after a
 * resize to 0, there is no file.
 */
#include "cdisim/SharedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace cdisim {

SharedMemory::SharedMemory() : mFd(-1), mSize(0), mView(nullptr) {}

SharedMemory::~SharedMemory()
{
    release();
}

void SharedMemory::release()
{
    if (mView)
        munmap(mView, mSize);
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
    mSize = 0;
    mView = nullptr;
}

int SharedMemory::resize(size_t size)
{
    release();
    if (size == 0)
        return 0;
    const int fd = memfd_create("cdisim", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // close may change errno, so the cause is saved first.
        const int err = errno;
        close(fd);
        return -err;
    }
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        const int err = errno;
        close(fd);
        return -err;
    }
    mFd = fd;
    mSize = size;
    mView = static_cast<unsigned char*>(view);
    return 0;
}

std::vector<uint8_t> SharedMemory::bytes(size_t offset, size_t length) const
{
    if (offset >= mSize)
        return {};
    // Cuts the range at the end: offset 90 and length 20 in 100 bytes give 10.
    const size_t n = length < mSize - offset ? length : mSize - offset;
    return std::vector<uint8_t>(mView + offset, mView + offset + n);
}

int SharedMemory::map(size_t length, int prot, int flags, long offset, void** address) const
{
    // The length is compared with what is left after offset, so that no sum can overflow.
    if (mFd < 0 || offset < 0 || length == 0 || static_cast<size_t>(offset) > mSize ||
        length > mSize - static_cast<size_t>(offset))
        return -EINVAL;
    void* mapped = ::mmap(nullptr, length, prot, flags, mFd, offset);
    if (mapped == MAP_FAILED)
        return -errno;
    *address = mapped;
    return 0;
}

} // namespace cdisim
