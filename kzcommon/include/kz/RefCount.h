#pragma once

#include "kz/Mutex.h"

namespace Tolvane {

// Intrusive reference count. A new object starts at 0: creating it takes no
// reference, and the Release() that brings the count back to 0 calls
// onRefCountZero(), outside the process-wide lock.
class RefCount
{
public:
    RefCount() : mRefCount(0) {}
    // A copy is a new object: it starts unreferenced.
    RefCount(const RefCount&) : mRefCount(0) {}
    RefCount& operator=(const RefCount&) { return *this; }

    virtual void onRefCountZero();   // deletes the object
    virtual ~RefCount() {}

    void AddRef()
    {
        Mutex::EnterCriticalSection();
        ++mRefCount;
        Mutex::ExitCriticalSection();
    }

    void Release()
    {
        Mutex::EnterCriticalSection();
        const int count = --mRefCount;
        Mutex::ExitCriticalSection();
        if (count == 0)
            onRefCountZero();
    }

    int getRefCount() const { return mRefCount; }   // for diagnostics and tests

private:
    int mRefCount;
};

} // namespace Tolvane
