#include "MappedImage.h"

#include <cerrno>

#include <sys/mman.h>

namespace pavo_boot {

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

void MappedImage::unmap()
{
    if (!mData)
        return;
    munmap(mData, mLength);
    mData = nullptr;
    mLength = 0;
}

} // namespace pavo_boot
