/*
 * Hands out one payload that lies in a socket and stops at its end, so that the bytes behind it
 * stay for the next frame. Two counters carry the state: mFetched is how far the socket has been
 * read, mCount how far the consumer has got, and the bytes between them are held in mAside. read()
 * and readVector() drain that memory first, then go to the socket and move both counters through
 * consumed(), while fillAside() moves mFetched alone. The trailer is looked for once mFetched
 * reaches mLength.
 */
#include "DataReader.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kz/Log.h"
#include "kz/Socket.h"

KZ_LOG_MODULE()

namespace pavo_rui {

DataReader::DataReader(const DataFrame& frame, Tolvane::Socket* socket)
    : mName(frame.name),
      mToken(frame.token),
      mLength(frame.length),
      mCount(0),
      mFetched(0),
      mTrailerRead(0),
      mIsAside(false),
      mSocket(socket)
{
}

// Destroying an incomplete reader blocks until the rest has come or the socket fails.
DataReader::~DataReader()
{
    if (!isComplete())
        flush();
}

int DataReader::bytesAvailable() const
{
    const uint32_t inMemory = mFetched - mCount;
    if (mFetched == mLength)
        return static_cast<int>(inMemory);   // the socket holds no more of it
    const int available = mSocket->getBytesAvailable();
    // A socket error is held back while memory still has bytes, since those can be read without
    // the socket.
    if (available < 0)
        return inMemory > 0 ? static_cast<int>(inMemory) : available;
    // With a length of 1000, 600 fetched, 500 consumed and 700 bytes in the socket this gives 100
    // + 400 = 500: the other 300 are the trailer and what follows.
    return static_cast<int>(inMemory + std::min<uint32_t>(static_cast<uint32_t>(available), mLength - mFetched));
}

void DataReader::setAside()
{
    if (mIsAside)
        return;
    mIsAside = true;
    // Sized for the whole payload even when part of it is already consumed, so an offset in the
    // payload is the same offset in mAside.
    if (mLength > mFetched)
        mAside.reset(new char[mLength]);
}

int DataReader::fillAside()
{
    if (!mIsAside)
        return -1;
    while (mFetched < mLength) {
        const int available = mSocket->getBytesAvailable();
        if (available < 0) {
            KZ_LOG(2, "%s token %u: bytesAvailable() returned an error", mName.c_str(), mToken);
            return -1;
        }
        if (available == 0)
            return 0;   // the selector reports the rest, or the end of the stream
        const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(available), mLength - mFetched));
        // n is no more than what is readable, so this does not wait, and no more than the payload
        // still lacks, so the trailer stays out of the buffer.
        if (mSocket->readAll(mAside.get() + mFetched, n) != n)
            return -1;
        mFetched += static_cast<uint32_t>(n);
    }
    if (!takeTrailer(false))
        return -1;
    // takeTrailer(false) also succeeds when the trailer has not come yet, so isFetched() tells
    // done from more to come.
    return isFetched() ? 1 : 0;
}

void DataReader::dropAside()
{
    mIsAside = false;
    mAside.reset();
    // With 600 of 1000 bytes fetched and 200 consumed, the consumer jumps to 600 and the last 400
    // are still to be read from the socket.
    mCount = mFetched;
}

int DataReader::readAside(void* buffer, int count)
{
    const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(count), mFetched - mCount));
    if (n <= 0)
        return 0;
    memcpy(buffer, mAside.get() + mCount, static_cast<size_t>(n));
    mCount += static_cast<uint32_t>(n);
    return n;
}

bool DataReader::takeTrailer(bool wait)
{
    while (mTrailerRead < kTrailerBytes) {
        int want = kTrailerBytes - mTrailerRead;
        if (!wait) {
            const int available = mSocket->getBytesAvailable();
            if (available < 0) {
                KZ_LOG(2, "bytesAvailable() returned an error");
                return false;
            }
            if (available == 0) {
                // Nothing yet, unless the stream has ended.
                char peek;
                struct iovec part = {&peek, 1};
                // Zero bytes available can mean nothing yet or an ended stream; a peek that
                // returns 0 tells the second, without blocking or taking a byte.
                if (mSocket->recvmsg(&part, 1, nullptr, MSG_PEEK | MSG_DONTWAIT) != 0)
                    return true;   // taken when it comes
                KZ_LOG(2, "%s token %u: stream ended before the trailer", mName.c_str(), mToken);
                return false;
            }
            want = std::min(want, available);
        }
        char trailer[kTrailerBytes];
        if (mSocket->readAll(trailer, want) != want) {
            KZ_LOG(2, "%s token %u: trailer of the %u-byte payload could not be read", mName.c_str(), mToken, mLength);
            return false;
        }
        mTrailerRead += want;
    }
    return true;
}

bool DataReader::consumed(uint32_t n)
{
    // Memory is drained by now, so the counters are equal and move together.
    mCount += n;
    mFetched += n;
    if (mFetched == mLength)
        return takeTrailer(false);
    return true;
}

int DataReader::read(void* buffer, int count)
{
    if (mCount == mLength) {
        // An empty payload still has its trailer to swallow.
        return takeTrailer(false) ? 0 : -1;
    }
    if (count <= 0)
        return 0;
    // May return less than count: the socket is left for the next call.
    if (mCount < mFetched)
        return readAside(buffer, count);
    const int available = bytesAvailable();
    if (available < 0) {
        KZ_LOG(2, "bytesAvailable() returned an error");
        return -1;
    }
    // Nothing readable yet: block for one byte rather than return nothing.
    const int n = available == 0 ? 1 : std::min(available, count);
    if (mSocket->readAll(buffer, n) != n)
        return -1;
    if (!consumed(static_cast<uint32_t>(n)))
        return -1;
    return n;
}

bool DataReader::flush()
{
    char scratch[4096];
    while (!isComplete()) {
        // read() would return 0 here without waiting for the trailer and the loop would spin, so
        // the wait is done directly.
        if (mCount == mLength) {
            if (!takeTrailer(true)) {
                KZ_LOG(2, "could not flush all data");
                return false;
            }
            break;
        }
        const int available = bytesAvailable();
        if (available < 0) {
            KZ_LOG(2, "bytesAvailable() returned error");
            return false;
        }
        const int n = std::min<int>(std::max(available, 1), sizeof(scratch));
        if (read(scratch, n) < 0) {
            KZ_LOG(2, "could not flush all data");
            return false;
        }
    }
    KZ_LOG(6, "all data flushed successfully");
    return true;
}

// Example: length 100, 60 fetched, 50 consumed, buffers of 6 and 50 bytes. Memory gives 6 and then
// 4 bytes, leaving first = 1 and offset = 4; the second buffer's remaining 46 bytes are cut to the
// 40 still in the socket, and the result is 10 plus what recvmsg returns.
int DataReader::readVector(const struct iovec* buffers, int count, int flags)
{
    // Buffers beyond the payload are cut off, so the trailer and the next
    // frame stay in the socket.
    // What memory holds goes first; the socket fills the rest.
    int fromMemory = 0;
    int first = 0;
    size_t offset = 0;
    while (first < count && mCount < mFetched) {
        const size_t room = buffers[first].iov_len - offset;
        const int n = readAside(static_cast<char*>(buffers[first].iov_base) + offset,
                                static_cast<int>(std::min<size_t>(room, 1u << 30)));
        fromMemory += n;
        offset += static_cast<size_t>(n);
        if (offset == buffers[first].iov_len) {
            ++first;
            offset = 0;
        }
    }
    if (fromMemory > 0 && (first == count || mFetched == mLength)) {
        if (mCount == mLength && !takeTrailer(false))
            return -1;
        return fromMemory;
    }
    std::vector<struct iovec> bounded;
    bounded.reserve(count > first ? count - first : 0);
    size_t room = mLength - mFetched;
    for (int i = first; i < count && room > 0; ++i) {
        struct iovec part = buffers[i];
        if (i == first) {
            part.iov_base = static_cast<char*>(part.iov_base) + offset;
            part.iov_len -= offset;
        }
        part.iov_len = std::min(part.iov_len, room);
        room -= part.iov_len;
        if (part.iov_len > 0)
            bounded.push_back(part);
    }
    // No payload or no buffer space is left; read(nullptr, 0) does not touch its buffer, but takes
    // what has come of the trailer when the payload is finished.
    if (bounded.empty())
        return fromMemory > 0 ? fromMemory : read(nullptr, 0);
    const int n = mSocket->recvmsg(bounded.data(), static_cast<int>(bounded.size()), nullptr, flags);
    if (n < 0) {
        KZ_LOG(2, "%s token %u: scatter read failed at %u of %u bytes", mName.c_str(), mToken, mCount, mLength);
        return -1;
    }
    if (n == 0) {
        KZ_LOG(2, "%s token %u: stream ended at %u of %u bytes", mName.c_str(), mToken, mCount, mLength);
        return -1;
    }
    if (!consumed(static_cast<uint32_t>(n)))
        return -1;
    return fromMemory + n;
}

} // namespace pavo_rui
