#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cdisim {

// Memory a node hands out with mmap: an anonymous shared file, so that every
// mapping of it, the simulator's own included, sees the same bytes.
class SharedMemory
{
public:
    SharedMemory();
    ~SharedMemory();

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Makes (or resizes to) a block of this many bytes; 0 or -errno.
    int resize(size_t size);
    size_t size() const { return mSize; }

    // Maps [offset, offset + length) of the block; 0 or -errno.
    int map(size_t length, int prot, int flags, long offset, void** address) const;

    // The simulator's own view of the whole block (null when empty).
    unsigned char* data() const { return mView; }
    // A copy of [offset, offset + length), cut at the end of the block;
    // empty from the end on.
    std::vector<uint8_t> bytes(size_t offset, size_t length) const;

private:
    void release();

    int mFd;
    size_t mSize;
    unsigned char* mView;
};

} // namespace cdisim
