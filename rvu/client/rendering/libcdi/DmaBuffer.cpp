/*
 * Carves stream buffers from one block of contiguous memory and returns each on destruction; the
 * allocator does the bookkeeping, and a buffer's data pointer doubles as the sign that it got
 * memory.
 */
#include "DmaBuffer.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rendering {

DmaPool::DmaPool(void* address, size_t size)
    : mAddress(address), mSize(size), mAllocator(address, size, kAlignment)
{
    KZ_LOG(7, "Created mem pool addr=%p size=%zu", mAddress, mSize);
}

DmaPool::~DmaPool()
{
    KZ_LOG(7, "Freed mem pool addr=%p size=%zu", mAddress, mSize);
}

DmaBuffer::DmaBuffer(DmaPool* pool, size_t size)
    : mFlags(0), mStreamToken(0), mPool(pool), mData(nullptr), mSize(0)
{
    mData = static_cast<uint8_t*>(mPool->allocator().allocate(size));
    if (!mData) {
        KZ_LOG(2, "DMA buffer creation failed!");
        return;
    }
    mSize = size;
    KZ_LOG(7, "Created DMA buffer addr=%p size=%zu", static_cast<void*>(mData), mSize);
}

DmaBuffer::~DmaBuffer()
{
    if (!mData)
        return;
    // mPool is released only after this body, so the allocator still exists here, even for the
    // pool's last buffer.
    mPool->allocator().free(mData);
    KZ_LOG(7, "Freed DMA buffer addr=%p size=%zu", static_cast<void*>(mData), mSize);
}

} // namespace pavo_rendering
