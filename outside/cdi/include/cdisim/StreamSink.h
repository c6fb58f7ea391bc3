#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace cdisim {

// A decoder that the demux feeds: what an elementary filter whose sink
// names the decoder passes on. The demux model finds the sink by its node
// and hands the bytes over with the simulator's lock held.
//
// The sink's input buffer holds the demux back as the hardware's does: the
// demux asks for room before it hands a packet over, and a sink without it
// keeps the demux's wish to go on until it has room again. Nothing is lost
// on the way; the demux's own input ring fills meanwhile and its writer
// waits.
class StreamSink
{
public:
    virtual ~StreamSink() = default;

    // Bytes of PES packets (elementary-filter output format 2). packetStart
    // marks data that begins a packet (the TS unit start); without it the
    // sink finds packet starts from the packets' lengths and start codes.
    virtual void takePesLocked(const uint8_t* data, size_t length, bool packetStart) = 0;
    // Bare elementary-stream bytes (output format 1); pts is the 33-bit PTS
    // of the PES packet whose payload these bytes begin, -1 when there is
    // none (or they continue a packet).
    virtual void takeElementaryLocked(const uint8_t* data, size_t length, int64_t pts = -1) = 0;

    // Bytes the sink takes now without dropping any; SIZE_MAX for a sink
    // that holds nothing back.
    virtual size_t roomLocked() const { return SIZE_MAX; }
    // Runs resume once, with the simulator's lock held, when room frees up;
    // a later wish replaces an earlier one.
    void awaitRoomLocked(std::function<void()> resume) { mRoomWaiter = std::move(resume); }

protected:
    // For the sink, once its state is whole again: the one waiting goes on.
    void roomFreedLocked()
    {
        if (!mRoomWaiter)
            return;
        std::function<void()> resume = std::move(mRoomWaiter);
        mRoomWaiter = nullptr;
        resume();
    }

private:
    std::function<void()> mRoomWaiter;
};

} // namespace cdisim
