/*
 * Hands out pieces of a block owned by the caller, choosing the smallest free piece that fits. Two
 * maps keyed by offset from mBase, mFree and mUsed, hold the sizes outside the block itself. Sizes
 * and offsets are multiples of the granule, and neighbouring free pieces are merged on each free.
 * One lock guards both maps.
 */
#include "kz/BestFitAllocator.h"

#include "kz/Log.h"

#include <cstdint>
#include <iterator>

KZ_LOG_MODULE()

namespace Tolvane {

BestFitAllocator::BestFitAllocator(void* base, size_t size, size_t granule)
    : mBase(nullptr), mGranule(granule ? granule : 1)
{
    if (!base || size == 0) {
        KZ_LOG(1, "allocator over an empty block (%p, %zu)", base, size);
        return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    // Rounds up to the granule: start 1003 with granule 16 gives 1008, so 5 bytes are lost, and of
    // 100 bytes 80 remain usable.
    const uintptr_t aligned = (start + mGranule - 1) / mGranule * mGranule;
    const size_t lost = aligned - start;
    if (lost >= size) {
        KZ_LOG(1, "block %p of %zu bytes holds no whole granule of %zu", base, size, mGranule);
        return;
    }
    const size_t usable = (size - lost) / mGranule * mGranule;
    mBase = reinterpret_cast<unsigned char*>(aligned);
    if (usable)
        mFree[0] = usable;
}

void* BestFitAllocator::allocate(size_t size)
{
    // The second test keeps the rounding below from overflowing.
    if (size == 0 || size > SIZE_MAX - mGranule)
        return nullptr;
    const size_t want = (size + mGranule - 1) / mGranule * mGranule;
    AutoLock lock(mLock);
    Pieces::iterator best = mFree.end();
    for (Pieces::iterator it = mFree.begin(); it != mFree.end(); ++it) {
        if (it->second >= want && (best == mFree.end() || it->second < best->second)) {
            best = it;
            // An exact fit cannot be bettered, so the search ends.
            if (it->second == want)
                break;
        }
    }
    if (best == mFree.end()) {
        KZ_LOG(2, "no free piece of %zu bytes", want);
        return nullptr;
    }
    const size_t offset = best->first;
    const size_t left = best->second - want;
    mFree.erase(best);
    if (left)
        mFree[offset + want] = left;
    mUsed[offset] = want;
    return mBase + offset;
}

void BestFitAllocator::free(void* address)
{
    if (!address)
        return;
    AutoLock lock(mLock);
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const uintptr_t b = reinterpret_cast<uintptr_t>(mBase);
    // Only the exact start of a used piece is found; a pointer into its middle or a second free is
    // logged and ignored.
    Pieces::iterator used = a >= b && mBase ? mUsed.find(a - b) : mUsed.end();
    if (used == mUsed.end()) {
        KZ_LOG(1, "free of %p, which this allocator did not hand out", address);
        return;
    }
    size_t offset = used->first;
    size_t size = used->second;
    mUsed.erase(used);

    Pieces::iterator next = mFree.lower_bound(offset);
    // Absorbs the free piece that starts where this one ends.
    if (next != mFree.end() && offset + size == next->first) {
        size += next->second;
        next = mFree.erase(next);
    }
    if (next != mFree.begin()) {
        Pieces::iterator prev = std::prev(next);
        // If the piece before ends at this offset it just grows, and no new entry is needed.
        if (prev->first + prev->second == offset) {
            prev->second += size;
            return;
        }
    }
    mFree[offset] = size;
}

size_t BestFitAllocator::getFreeSpace() const
{
    AutoLock lock(mLock);
    size_t total = 0;
    for (const auto& piece : mFree)
        total += piece.second;
    return total;
}

} // namespace Tolvane
