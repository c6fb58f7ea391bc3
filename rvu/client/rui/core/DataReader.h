#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DataFrame.h"
#include "kz/IReaderWriter.h"

struct iovec;

namespace Tolvane {
class Socket;
}

namespace pavo_rui {

// The consumer's view of one received data payload that still lies unread
// in its channel's socket: providers read it straight from the socket, so a
// payload is never copied into a frame object. The trailer (CR LF) is taken
// as it comes, from the last payload byte on, and never waited for: a server
// that stops before it must not hold the reading thread. A reader destroyed
// early consumes and drops the rest, so the next frame starts cleanly.
//
// A payload may also be set aside: read into memory before its consumer
// comes, so that its channel can read on to the frames behind it. Its
// consumer then reads from memory, and from the socket for what had not come
// yet; once all of it is in memory the socket is not touched again.
//
// Threads: one owner at a time. Made on the socket thread and handed to the
// dispatch thread, which owns it from then on and reads the socket while
// the channel's selector does not.
class DataReader : public Tolvane::IReaderWriter
{
public:
    // The socket is borrowed: its channel owns it and outlives the payload.
    DataReader(const DataFrame& frame, Tolvane::Socket* socket);
    ~DataReader() override;   // flushes what is left

    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

    // At most the payload that remains (blocking for one byte when none is
    // readable yet); 0 once the payload is complete, taking what has come of
    // the trailer; -1 on a socket error or an early end of the stream.
    int read(void* buffer, int count) override;
    // Not supported: nothing is written.
    int write(const void*, int) override { return 0; }
    // The socket is the channel's: nothing to close here.
    int close() override { return 0; }

    // Consumes and drops the rest of the payload and the trailer, waiting
    // for them.
    bool flush();
    // Payload bytes readable now without blocking; negative on a socket error.
    int bytesAvailable() const;
    // Scatter read into the caller's buffers (recvmsg with `flags` passed on,
    // e.g. MSG_WAITALL), never past the payload. Bytes read, or -1.
    int readVector(const struct iovec* buffers, int count, int flags);

    // Makes room in memory for the whole payload; what the socket holds of
    // it from now on is read there by fillAside().
    void setAside();
    // Reads what has come of the payload and its trailer into memory,
    // without waiting: 1 once all of it is in (the socket is the next
    // frame's), 0 while more is to come, -1 on a socket error.
    int fillAside();
    bool isAside() const { return mIsAside; }
    // The memory the payload holds while set aside.
    uint32_t getAsideBytes() const { return isAside() ? mLength : 0; }
    // Nothing of the payload is left in the socket.
    bool isFetched() const { return mFetched == mLength && mTrailerRead == kTrailerBytes; }
    // Frees the memory; what it held is skipped, not read.
    void dropAside();

    const std::string& getName() const { return mName; }
    uint32_t getToken() const { return mToken; }
    uint32_t getLength() const { return mLength; }
    uint32_t getCount() const { return mCount; }
    // The payload and its trailer are read.
    bool isComplete() const { return mCount == mLength && mTrailerRead == kTrailerBytes; }
    Tolvane::Socket* getSocket() const { return mSocket; }

private:
    static constexpr int kTrailerBytes = 2;

    // Adds `n` bytes read from the socket by the consumer; takes the trailer
    // once the payload is complete.
    bool consumed(uint32_t n);
    // Copies what memory holds ahead of the consumer into `buffer`.
    int readAside(void* buffer, int count);
    // What has come of the trailer, or (wait) all of it; false on a socket
    // error or an early end of the stream.
    bool takeTrailer(bool wait);

    std::string mName;
    uint32_t mToken;
    uint32_t mLength;
    uint32_t mCount;      // payload bytes consumed, never above mLength
    uint32_t mFetched;    // payload bytes taken from the socket, never below mCount
    int mTrailerRead;     // trailer bytes consumed
    bool mIsAside;
    std::unique_ptr<char[]> mAside;   // the payload, when set aside; [mCount, mFetched) not yet consumed
    Tolvane::Socket* mSocket;                  // borrowed from the channel
};

} // namespace pavo_rui
