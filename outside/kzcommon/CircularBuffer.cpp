/*
 * A byte ring between one writer and one reader, guarded by mLock. mHead is the oldest byte and
 * mLength the count, so the tail is computed from them. Adding bytes wakes waitForData, and
 * removing them through read or clear wakes waitForFreeSpace. End of data lets the reader drain
 * what is left, whereas abort makes reads and waits return kAborted at once.
 */
#include "kz/CircularBuffer.h"

#include "kz/IReaderWriter.h"
#include "kz/Log.h"

#include <cstring>
#include <ctime>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits on `cond` until `ready()` or the deadline; false on time-out.
// ms == 0 waits without limit.
template <class Ready>
bool waitUntil(Condition& cond, Mutex& lock, unsigned ms, Ready ready)
{
    // A fixed deadline on the monotonic clock keeps early or spurious wake-ups from lengthening
    // the wait.
    const long long deadline = ms ? nowMs() + ms : 0;
    while (!ready()) {
        if (!ms) {
            cond.Wait(lock);
            continue;
        }
        const long long left = deadline - nowMs();
        if (left <= 0)
            return false;
        cond.Wait(lock, static_cast<unsigned>(left));
    }
    return true;
}

} // namespace

CircularBuffer::CircularBuffer(int size)
    : mData(nullptr), mSize(size > 0 ? size : 0), mHead(0), mLength(0), mEndOfData(false),
      mAborted(false)
{
    if (size <= 0)
        KZ_LOG(1, "ring of %d bytes asked for; it holds nothing", size);
    if (mSize > 0)
        mData = new uint8_t[mSize];
}

CircularBuffer::~CircularBuffer()
{
    delete[] mData;
}

// The caller holds the lock and has made sure that length fits and mSize is not 0.
int CircularBuffer::writeLocked(const uint8_t* data, int length)
{
    int tail = (mHead + mLength) % mSize;
    int done = 0;
    while (done < length) {
        // Copies up to the end of the ring, then goes on at 0: with size 8, tail 6 and 5 bytes,
        // the runs are 2 and 3.
        const int run = tail + (length - done) <= mSize ? length - done : mSize - tail;
        memcpy(mData + tail, data + done, run);
        done += run;
        tail = (tail + run) % mSize;
    }
    mLength += length;
    return length;
}

int CircularBuffer::write(const void* data, int length)
{
    if (!data || length <= 0)
        return 0;
    AutoLock lock(mLock);
    // Takes only what fits, so the caller must check the returned count.
    const int n = length < mSize - mLength ? length : mSize - mLength;
    if (n <= 0)
        return 0;
    if (mLength == 0)
        mHead = 0;   // empty: start over, so the whole ring is one run
    writeLocked(static_cast<const uint8_t*>(data), n);
    mDataCond.Broadcast();
    return n;
}

int CircularBuffer::write_overflow(const void* data, int length)
{
    if (!data || length <= 0 || mSize == 0)
        return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    AutoLock lock(mLock);
    int keep = length;
    // Of data longer than the ring only the last mSize bytes can survive.
    if (keep > mSize) {
        bytes += keep - mSize;
        keep = mSize;
    }
    // Makes room by dropping the oldest bytes: size 8 holding 6 and 4 to add gives 4 - 2 = 2
    // dropped. The return value still counts the full input.
    const int drop = keep - (mSize - mLength);
    if (drop > 0) {
        mHead = (mHead + drop) % mSize;
        mLength -= drop;
    }
    writeLocked(bytes, keep);
    mDataCond.Broadcast();
    return length;
}

int CircularBuffer::writeByte(uint8_t byte)
{
    return write(&byte, 1);
}

int CircularBuffer::fillFromFile(IReaderWriter* reader, int max)
{
    if (!reader)
        return -1;
    uint8_t* at;
    int room;
    {
        AutoLock lock(mLock);
        if (mLength == 0)
            mHead = 0;
        const int tail = mSize ? (mHead + mLength) % mSize : 0;
        room = mSize - mLength;
        // The reader needs one contiguous run, so room stops at the end of the ring.
        if (tail + room > mSize)
            room = mSize - tail;   // up to the wrap; the next call takes the rest
        at = mData + tail;
    }
    if (room > max)
        room = max;
    if (room <= 0)
        return 0;
    // Only the reader thread removes bytes and only this (writer) thread adds
    // them, so the free run stays ours while the read runs unlocked.
    const int n = reader->read(at, room);
    if (n < 0)
        return n;
    if (n > 0) {
        AutoLock lock(mLock);
        // The length grows only after the bytes are in place, so the reader does not see them half
        // filled.
        mLength += n > room ? room : n;
        mDataCond.Broadcast();
    }
    return n > room ? room : n;
}

int CircularBuffer::read(void* dest, int length)
{
    AutoLock lock(mLock);
    if (mAborted)
        return kAborted;
    // Bytes still held are delivered before kEndOfData; a plain 0 means nothing yet.
    if (mLength == 0)
        return mEndOfData ? kEndOfData : 0;
    const int n = length < mLength ? length : mLength;
    if (n <= 0)
        return 0;
    // A null dest skips the bytes without copying them.
    if (dest) {
        const int first = mHead + n <= mSize ? n : mSize - mHead;
        memcpy(dest, mData + mHead, first);
        memcpy(static_cast<uint8_t*>(dest) + first, mData, n - first);
    }
    mHead = (mHead + n) % mSize;
    mLength -= n;
    mSpaceCond.Broadcast();
    return n;
}

int CircularBuffer::copy(void* dest, int length) const
{
    if (!dest)
        return 0;
    AutoLock lock(mLock);
    const int n = length < mLength ? length : mLength;
    if (n <= 0)
        return 0;
    const int first = mHead + n <= mSize ? n : mSize - mHead;
    memcpy(dest, mData + mHead, first);
    memcpy(static_cast<uint8_t*>(dest) + first, mData, n - first);
    return n;
}

int CircularBuffer::byteAt(int index) const
{
    AutoLock lock(mLock);
    if (index < 0 || index >= mLength)
        return -1;
    return mData[(mHead + index) % mSize];
}

// Gives direct access without removing anything. The pointer leads into the ring, so it is good
// only until those bytes are read or overwritten; contiguous stops at the wrap, and the rest needs
// a second call.
uint8_t* CircularBuffer::getBytes(int offset, int& contiguous)
{
    AutoLock lock(mLock);
    if (offset < 0 || offset >= mLength) {
        contiguous = 0;
        return nullptr;
    }
    const int at = (mHead + offset) % mSize;
    const int left = mLength - offset;
    contiguous = at + left <= mSize ? left : mSize - at;
    return mData + at;
}

int CircularBuffer::waitForData(int minimum, unsigned ms)
{
    if (minimum < 1)
        minimum = 1;
    if (minimum > mSize)
        minimum = mSize;   // more could never fit
    AutoLock lock(mLock);
    const bool ready = waitUntil(mDataCond, mLock, ms, [&] {
        return mAborted || mEndOfData || mLength >= minimum;
    });
    if (mAborted)
        return kAborted;
    // At the end of data fewer bytes than asked for are returned, since no more will come.
    if (mLength >= minimum || (mEndOfData && mLength > 0))
        return mLength;
    if (mEndOfData)
        return kEndOfData;
    (void)ready;
    return 0;
}

int CircularBuffer::waitForFreeSpace(int minimum, unsigned ms)
{
    if (minimum < 1)
        minimum = 1;
    if (minimum > mSize)
        minimum = mSize;
    AutoLock lock(mLock);
    waitUntil(mSpaceCond, mLock, ms, [&] { return mAborted || mSize - mLength >= minimum; });
    if (mAborted)
        return kAborted;
    // Returns the whole free space, which may exceed the minimum, or 0 on a time-out.
    return mSize - mLength >= minimum ? mSize - mLength : 0;
}

void CircularBuffer::endOfDataReached()
{
    AutoLock lock(mLock);
    mEndOfData = true;
    mDataCond.Broadcast();
}

void CircularBuffer::abort()
{
    AutoLock lock(mLock);
    mAborted = true;
    mDataCond.Broadcast();
    mSpaceCond.Broadcast();
}

int CircularBuffer::getLength() const
{
    AutoLock lock(mLock);
    return mLength;
}

int CircularBuffer::getFreeSpace() const
{
    AutoLock lock(mLock);
    return mSize - mLength;
}

// Empties the ring but leaves the end-of-data and abort flags as they are.
void CircularBuffer::clear()
{
    AutoLock lock(mLock);
    mHead = 0;
    mLength = 0;
    mSpaceCond.Broadcast();
}

} // namespace Tolvane
