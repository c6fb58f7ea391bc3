#pragma once

#include <cstddef>
#include <cstdint>

namespace pavo_boot {

// A firmware image file held in memory by mapping it. The check and the
// flash write then read the page cache's own pages: the bytes are not
// copied out of the file, and no fresh pages are faulted in for them.
//
// The mapping is private and read-only; the file must not change while it
// is mapped (the update client maps the image it downloaded into a folder
// of its own).
//
// Threads: one user at a time.
class MappedImage final
{
public:
    MappedImage() = default;
    ~MappedImage() { unmap(); }

    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    // Maps the first `length` bytes (1 to UINT32_MAX) of the open file `fd`,
    // which the caller keeps and may close at once. False, with errno set,
    // leaves nothing mapped; a mapping held before is given up either way.
    bool map(int fd, size_t length);
    void unmap();

    bool isMapped() const { return mData != nullptr; }
    uint8_t* data() const { return mData; }   // null when nothing is mapped
    uint32_t length() const { return mLength; }

private:
    uint8_t* mData = nullptr;
    uint32_t mLength = 0;
};

} // namespace pavo_boot
