/*
 * Simulates the contiguous-memory devices, each with one block of shared memory.
 * CONTIG_MEM_ALLOCATE sizes the block, mmap maps it for the caller, and bytes and fill let the
 * simulator's side read and change the same memory under the node's lock.
 */
#include "cdisim/ContigMemNode.h"

#include "cdi/cdi_contigmem.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

std::string size(const void* argument)
{
    return namedWordDecimal("size", argument);
}

const RequestTable kRequests{
    {CONTIG_MEM_ALLOCATE, "CONTIG_MEM_ALLOCATE", &size, nullptr},
    {CONTIG_MEM_SET_CACHING, "CONTIG_MEM_SET_CACHING", &showValueHex, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_CONTIGMEM "0", [] { return std::make_shared<ContigMemNode>(); }},
    {CDI_NODE_CONTIGMEM "1", [] { return std::make_shared<ContigMemNode>(); }},
};

} // namespace

size_t ContigMemNode::allocatedSize() const
{
    auto guard = lock();
    return mMemory.size();
}

int ContigMemNode::caching() const
{
    return underLock(mCaching);
}

std::vector<uint8_t> ContigMemNode::bytes(size_t offset, size_t length) const
{
    auto guard = lock();
    return mMemory.bytes(offset, length);
}

void ContigMemNode::fill(size_t offset, const std::vector<uint8_t>& bytes)
{
    auto guard = lock();
    // Must come before the subtraction below, which would wrap around for an offset past the end.
    // With 16 bytes allocated, offset 12 and 8 bytes given, 4 are copied.
    if (offset >= mMemory.size())
        return;
    const size_t n = bytes.size() < mMemory.size() - offset ? bytes.size() : mMemory.size() - offset;
    memcpy(mMemory.data() + offset, bytes.data(), n);
}

SharedMemory* ContigMemNode::memoryLocked()
{
    // Null while the block has no size. Unlike the accessors above, this takes no lock.
    return mMemory.size() > 0 ? &mMemory : nullptr;
}

int ContigMemNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case CONTIG_MEM_ALLOCATE: {
        if (!argument)
            return -EFAULT;
        const uint32_t size = *static_cast<const uint32_t*>(argument);
        if (size == 0)
            return -EINVAL;
        if (size > kMaxSize)
            return -ENOMEM;
        // A further allocation resizes the same block; it does not add a second one.
        return mMemory.resize(size);
    }
    case CONTIG_MEM_SET_CACHING: {
        // The argument is the value itself, 0 or 1, not a pointer to it.
        const uintptr_t cached = argumentValue(argument);
        if (cached > 1)
            return -EINVAL;
        mCaching = static_cast<int>(cached);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

int ContigMemNode::mmap(OpenFile&, size_t length, int prot, int flags, off_t offset, void** address)
{
    return mMemory.map(length, prot, flags, offset, address);
}

} // namespace cdisim
