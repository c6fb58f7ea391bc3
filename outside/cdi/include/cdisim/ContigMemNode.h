#pragma once

#include "cdisim/MemoryNode.h"
#include "cdisim/NodeModel.h"
#include "cdisim/SharedMemory.h"

namespace cdisim {

// Physically contiguous memory ("/dev/vaz/contiguousmemory<n>"): a block
// allocated by size (at most kMaxSize), then mapped by the caller; the
// caching choice is only kept. A new allocation replaces the block; maps
// of the old one stay valid until unmapped.
class ContigMemNode : public NodeModel, public MemoryNode
{
public:
    // The presentation manager takes 90 MiB for its graphics; the block is
    // sparse shared memory, so only what is written costs anything.
    static constexpr size_t kMaxSize = 256u << 20;

    // --- control (each takes the simulator's lock)
    size_t allocatedSize() const;
    int caching() const;   // -1 until set
    // A copy of [offset, offset + length) of the block (shorter at its end).
    std::vector<uint8_t> bytes(size_t offset, size_t length) const;
    void fill(size_t offset, const std::vector<uint8_t>& bytes);

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    int mmap(OpenFile& file, size_t length, int prot, int flags, off_t offset, void** address) override;

    SharedMemory* memoryLocked() override;

private:
    SharedMemory mMemory;
    int mCaching = -1;
};

} // namespace cdisim
