#pragma once

#include "kz/Mutex.h"

#include <cstddef>
#include <map>

namespace Tolvane {

// Hands out pieces of one caller-owned block (device memory, for instance)
// by best fit: the smallest free piece that is large enough. Every piece
// starts on a multiple of the granule and its size is rounded up to one;
// freed pieces merge with free neighbours. The bookkeeping lives outside the
// block, which is never read or written here.
//
// Threads: every call may come from any thread.
class BestFitAllocator
{
public:
    BestFitAllocator(void* base, size_t size, size_t granule);

    BestFitAllocator(const BestFitAllocator&) = delete;
    BestFitAllocator& operator=(const BestFitAllocator&) = delete;

    void* allocate(size_t size);   // null when nothing fits (or size 0)
    void free(void* address);      // null is ignored; an unknown address is logged

    size_t getFreeSpace() const;

private:
    typedef std::map<size_t, size_t> Pieces;   // offset -> size

    unsigned char* mBase;   // first granule-aligned address of the block
    size_t mGranule;
    Pieces mFree;
    Pieces mUsed;
    mutable Mutex mLock;
};

} // namespace Tolvane
