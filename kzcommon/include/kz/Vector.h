#pragma once

#include "kz/Alloc.h"

#include <cassert>
#include <new>

namespace Tolvane {

// A growable array. Storage is one raw block of `capacity` slots; elements
// are constructed in place and destroyed explicitly, so growth copies each
// element into the new block and destroys the old one. Element addresses do
// not survive growth.
//
// No locking: the owner serialises every call.
template <class T>
class vector
{
public:
    vector() : mCapacity(0), mData(nullptr), mSize(0) { sizeup(32); }
    explicit vector(unsigned capacity) : mCapacity(0), mData(nullptr), mSize(0)
    {
        if (capacity > 0)
            sizeup(capacity);
    }
    // A copy starts with no storage at all and takes exactly what it needs.
    vector(const vector& other) : mCapacity(0), mData(nullptr), mSize(0) { *this = other; }
    ~vector()
    {
        if (mData) {
            clear();
            ::operator delete[](mData);
            mData = nullptr;
        }
    }

    vector& operator=(const vector& other)
    {
        if (this == &other)
            return *this;
        clear();
        if (mCapacity < other.mSize)
            sizeup(other.mSize);
        for (unsigned i = 0; i < other.mSize; ++i)
            new (&slot(i)) T(other.slot(i));
        mSize = other.mSize;
        return *this;
    }

    void push_back(const T& value)
    {
        if (mSize == mCapacity) {
            // The value may live in our own storage: copy it before it moves.
            T copy(value);
            sizeup(0);
            new (&slot(mSize)) T(copy);
        } else {
            new (&slot(mSize)) T(value);
        }
        ++mSize;
    }

    // 0 doubles the capacity (32 from nothing); any other value is the new
    // capacity, never below the size.
    void sizeup(unsigned newCapacity)
    {
        if (newCapacity == 0)
            newCapacity = mCapacity == 0 ? 32 : mCapacity * 2;
        T* fresh = static_cast<T*>(::operator new[](sizeof(T) * newCapacity, __FILE__, __LINE__));
        if (mData) {
            for (unsigned i = 0; i < mSize; ++i) {
                new (&fresh[i]) T(mData[i]);
                mData[i].~T();
            }
            ::operator delete[](mData);
        }
        mData = fresh;
        mCapacity = newCapacity;
    }

    void resize(unsigned n)
    {
        if (mCapacity < n)
            sizeup(n < mCapacity * 2 ? 0 : n);
        for (unsigned i = n; i < mSize; ++i)
            slot(i).~T();
        for (unsigned i = mSize; i < n; ++i)
            new (&slot(i)) T();
        mSize = n;
    }

    // Later elements move up by one; the capacity stays. Callers check the
    // index first; one out of range erases nothing.
    void erase(unsigned index)
    {
        if (index >= mSize)
            return;
        for (unsigned i = index + 1; i < mSize; ++i)
            slot(i - 1) = slot(i);
        slot(mSize - 1).~T();
        --mSize;
    }

    void clear()
    {
        for (unsigned i = 0; i < mSize; ++i)
            slot(i).~T();
        mSize = 0;
    }

    // index < size()
    T& operator[](unsigned index)
    {
        assert(index < mSize);
        return slot(index);
    }
    const T& operator[](unsigned index) const
    {
        assert(index < mSize);
        return slot(index);
    }

    unsigned size() const { return mSize; }
    unsigned capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }

    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }

private:
    T& slot(unsigned i) { return mData[i]; }
    const T& slot(unsigned i) const { return mData[i]; }

    unsigned mCapacity;
    T* mData;
    unsigned mSize;
};

} // namespace Tolvane
