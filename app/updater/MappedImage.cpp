#include "MappedImage.h"

#include <cerrno>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace pavo_boot {

namespace {

constexpr size_t kLargePage = 2 * 1024 * 1024;

} // namespace

bool MappedImage::map(int fd, size_t length)
{
    unmap();
    if (fd < 0 || length == 0 || length > UINT32_MAX) {
        errno = EINVAL;
        return false;
    }
    // Populated at once: one call maps every page the page cache holds,
    // where touching them one by one would fault for each.
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    mData = static_cast<uint8_t*>(mapped);
    mLength = static_cast<uint32_t>(length);
    return true;
}

bool MappedImage::copy(int fd, size_t length)
{
    unmap();
    if (fd < 0 || length == 0 || length > UINT32_MAX) {
        errno = EINVAL;
        return false;
    }
    // Fresh small pages cost several times the copy itself, one fault each:
    // the memory starts on a large-page boundary and asks for large pages,
    // so the read faults in one for every 2 MiB where the kernel has them
    // (and small pages where it has not).
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = (length + page - 1) / page * page;
    void* reserved = mmap(nullptr, span + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(reserved);
    const uintptr_t start = (base + kLargePage - 1) / kLargePage * kLargePage;
    if (start > base)
        munmap(reserved, start - base);
    munmap(reinterpret_cast<void*>(start + span), base + kLargePage - start);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(start);
    madvise(bytes, span, MADV_HUGEPAGE);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, bytes + got, length - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n == 0 ? ENODATA : errno;
            munmap(bytes, span);
            errno = error;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    mData = bytes;
    mLength = static_cast<uint32_t>(length);
    return true;
}

void MappedImage::unmap()
{
    if (!mData)
        return;
    munmap(mData, mLength);
    mData = nullptr;
    mLength = 0;
}

} // namespace pavo_boot
