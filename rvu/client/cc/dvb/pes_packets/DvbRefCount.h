#pragma once

#include <atomic>

namespace pavo_cc {

// The intrusive reference count of the subtitle decoder's segments, entries
// and display model: the decoder takes and drops references for every
// segment, entry, region and object of every display set, and the common
// count would take the process-wide lock each time; this one is an atomic
// of its own. Same rules: a new object starts at 0, and the Release() that
// brings the count back to 0 deletes it.
class DvbRefCount
{
public:
    DvbRefCount() = default;
    // A copy is a new object: it starts unreferenced.
    DvbRefCount(const DvbRefCount&) {}
    DvbRefCount& operator=(const DvbRefCount&) { return *this; }
    virtual ~DvbRefCount() = default;

    void AddRef() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int getRefCount() const { return mRefCount.load(std::memory_order_relaxed); }   // for tests

private:
    std::atomic<int> mRefCount{0};
};

} // namespace pavo_cc
