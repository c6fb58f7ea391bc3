#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cdisim {

// Takes PES packets apart as they stream in, in pieces of any size, and
// hands on their payload with the PTS of each packet. Reads the MPEG-2 and
// the MPEG-1 header forms. A packet without a length (video in a transport
// stream) runs until the next packet start, which the caller may mark or
// which is found by its start code: no video elementary stream holds a
// start code of a PES stream id. Broken headers are counted and skipped
// until the next packet start.
//
// Threads: one user at a time.
class PesReader
{
public:
    // One piece of payload; pts is the packet's 33-bit PTS on the first
    // piece of a packet that has one, else -1.
    using Payload = std::function<void(const uint8_t* data, size_t length, int64_t pts)>;
    // Which stream ids the reader passes on: an elementary filter may pass
    // more than the decoder's stream (a program stream's other packets).
    using Accept = bool (*)(uint8_t streamId);

    explicit PesReader(Accept accept = nullptr) : mAccept(accept) {}

    void feed(const uint8_t* data, size_t length, bool packetStart, const Payload& out);
    // The stream has ended: hands on the tail a packet without a length
    // still holds back (up to three bytes that might have begun a start code).
    void flush(const Payload& out);
    void reset();
    uint64_t malformed() const { return mMalformed; }

private:
    enum class State { Sync, Header, Payload };

    // Header parse of mHeader: > 0 the header's full length, 0 more bytes
    // needed, < 0 not a header.
    int headerLength(int64_t& pts) const;
    void emit(const uint8_t* data, size_t length, const Payload& out);
    void endUnbounded(const Payload& out);
    void lostSync();

    const Accept mAccept;
    State mState = State::Sync;
    std::vector<uint8_t> mHeader;   // the header so far, start code included
    size_t mRemaining = 0;          // payload left in a packet with a length
    bool mUnbounded = false;
    bool mSkip = false;             // padding or another stream: payload dropped
    std::vector<uint8_t> mHold;     // unbounded: trailing bytes that may start a start code
    int64_t mPts = -1;              // for the packet's first payload piece
    uint32_t mWindow = 0xFFFFFFFFu; // Sync: the last four bytes
    uint64_t mMalformed = 0;
};

} // namespace cdisim
