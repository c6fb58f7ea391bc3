#pragma once

#include "kz/Mutex.h"

#include <cstdint>

namespace Tolvane {

class IReaderWriter;

// A byte ring of fixed capacity, shared by one writing and one reading
// thread. Writes never block; the waits do, until enough data or free space
// is there, the time runs out, the writer marks the end of the data, or
// someone aborts the ring.
//
// Threads: every call may come from any thread.
class CircularBuffer
{
public:
    // What the waits and reads return instead of a count.
    static constexpr int kEndOfData = -1;   // ended and drained
    static constexpr int kAborted = -2;

    explicit CircularBuffer(int size);
    ~CircularBuffer();

    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Appends at most the free space; returns the bytes taken.
    int write(const void* data, int length);
    // Appends everything, dropping the oldest bytes to make room; of more
    // than the capacity only the last `capacity` bytes stay. Returns length.
    int write_overflow(const void* data, int length);
    int writeByte(uint8_t byte);   // 1, or 0 when full
    // One read() of the reader straight into the ring's free space, at most
    // `max` bytes; returns the bytes moved, negative when the read failed.
    int fillFromFile(IReaderWriter* reader, int max);

    // Removes up to `length` bytes from the front, copying them to `dest`
    // unless it is null. Never waits. kAborted after abort(); kEndOfData
    // when empty after endOfDataReached(); else the count (0 when empty).
    int read(void* dest, int length);
    // Copies the first bytes without removing them.
    int copy(void* dest, int length) const;
    // The byte at `index` from the front, or -1 beyond the data.
    int byteAt(int index) const;
    // Address of the byte at `offset` from the front and how many bytes
    // follow it without wrapping; null (0 contiguous) beyond the data. The
    // bytes stay valid until the reader removes them.
    uint8_t* getBytes(int offset, int& contiguous);

    // ms == 0 waits without limit. At least `minimum` bytes (capped at the
    // capacity): the byte count. Time-out: 0. After endOfDataReached() the
    // bytes left, however few, and kEndOfData once none is left.
    // After abort(): kAborted.
    int waitForData(int minimum, unsigned ms);
    // Free space of at least `minimum` bytes (capped at the capacity): the
    // free space. Time-out: 0. After abort(): kAborted.
    int waitForFreeSpace(int minimum, unsigned ms);

    void endOfDataReached();   // the writer will add nothing more
    void abort();              // ends every wait and read, now and later

    int getLength() const;
    int getFreeSpace() const;
    int getSize() const { return mSize; }
    void clear();              // drops the data; the end and abort marks stay

private:
    int writeLocked(const uint8_t* data, int length);

    uint8_t* mData;
    const int mSize;
    int mHead;     // index of the first byte
    int mLength;
    bool mEndOfData;
    bool mAborted;
    mutable Mutex mLock;
    Condition mDataCond;
    Condition mSpaceCond;
};

} // namespace Tolvane
