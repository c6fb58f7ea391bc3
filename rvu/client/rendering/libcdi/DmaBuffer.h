#pragma once

#include "IDmaMemService.h"

#include "kz/BestFitAllocator.h"
#include "kz/SmartPtr.h"

#include <cstddef>
#include <cstdint>

namespace pavo_rendering {

// The pool the DMA buffers are carved from: a best-fit allocator over the
// demultiplexer's contiguous memory with 128-byte alignment. Counted, so
// that every buffer keeps it alive: a buffer may be released after the
// service that made it is gone. The memory itself belongs to the demux
// manager.
class DmaPool final : public Tolvane::RefCount
{
public:
    static constexpr size_t kAlignment = 128;

    DmaPool(void* address, size_t size);

    Tolvane::BestFitAllocator& allocator() { return mAllocator; }
    void* address() const { return mAddress; }
    size_t size() const { return mSize; }

private:
    ~DmaPool() override;   // only Release() deletes

    void* const mAddress;
    const size_t mSize;
    Tolvane::BestFitAllocator mAllocator;
};

// One stream buffer from a DmaPool; see IDmaBuffer. A buffer the pool had
// no room for has no memory and size 0.
class DmaBuffer final : public IDmaBuffer
{
public:
    DmaBuffer(DmaPool* pool, size_t size);

    uint8_t* getBuffer() const override { return mData; }
    size_t getSize() const override { return mSize; }
    bool isValid() const override { return mData != nullptr; }
    uint32_t getFlags() const override { return mFlags; }
    void setFlags(uint32_t flags) override { mFlags = flags; }
    void clearFlags() override { mFlags = 0; }
    uint32_t getStreamToken() const override { return mStreamToken; }
    void setStreamToken(uint32_t token) override { mStreamToken = token; }
    void clearStreamToken() override { mStreamToken = 0; }

private:
    ~DmaBuffer() override;   // only Release() deletes; gives the memory back

    uint32_t mFlags;
    uint32_t mStreamToken;
    Tolvane::SmartPtr<DmaPool> mPool;   // reference held
    uint8_t* mData;                     // null when the pool had no room
    size_t mSize;
};

} // namespace pavo_rendering
