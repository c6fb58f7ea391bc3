#pragma once

#include <cstddef>
#include <cstdint>

namespace pavo_boot {

// A firmware image file held in memory, for the check and then the flash
// write of the same bytes.
//
// map() maps the file: the check and the flash write read the page cache's
// own pages, with no copy and no fresh pages faulted in. The mapping is
// private and read-only, yet it still shows the file: a change to the file
// reaches the mapped bytes, and a file cut short makes reading past its new
// end kill the process. Only for a file nobody else can write (the update
// client's own download, in a folder of its own).
//
// copy() reads the file once into memory of the process's own, which
// nothing done to the file afterwards can change or take away. For any file
// another process may hold.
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
    // Reads the first `length` bytes (1 to UINT32_MAX) of the open regular
    // file `fd` from its start, as map() takes them. A file that ends before
    // gives false with errno ENODATA; otherwise as map().
    bool copy(int fd, size_t length);
    void unmap();

    bool isMapped() const { return mData != nullptr; }
    uint8_t* data() const { return mData; }   // null when nothing is held
    uint32_t length() const { return mLength; }

private:
    uint8_t* mData = nullptr;
    uint32_t mLength = 0;
};

} // namespace pavo_boot
