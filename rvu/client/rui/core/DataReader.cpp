#include "DataReader.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <vector>

#include "kz/Log.h"
#include "kz/Socket.h"

KZ_LOG_MODULE()

namespace pavo_rui {

DataReader::DataReader(const DataFrame& frame, Tolvane::Socket* socket, DataChannel* channel)
    : mName(frame.name),
      mToken(frame.token),
      mLength(frame.length),
      mCount(0),
      mTrailerRead(0),
      mSocket(socket),
      mChannel(channel)
{
}

DataReader::~DataReader()
{
    if (!isComplete())
        flush();
}

int DataReader::bytesAvailable() const
{
    const int available = mSocket->getBytesAvailable();
    if (available < 0)
        return available;
    return static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(available), mLength - mCount));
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
    mCount += n;
    if (mCount == mLength)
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

int DataReader::readVector(const struct iovec* buffers, int count, int flags)
{
    // Buffers beyond the payload are cut off, so the trailer and the next
    // frame stay in the socket.
    std::vector<struct iovec> bounded;
    bounded.reserve(count > 0 ? count : 0);
    size_t room = mLength - mCount;
    for (int i = 0; i < count && room > 0; ++i) {
        struct iovec part = buffers[i];
        part.iov_len = std::min(part.iov_len, room);
        room -= part.iov_len;
        if (part.iov_len > 0)
            bounded.push_back(part);
    }
    if (bounded.empty())
        return read(nullptr, 0);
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
    return n;
}

} // namespace pavo_rui
