#pragma once

#include <cstddef>
#include <cstdint>

namespace cdisim {

// A decoder that the demux feeds: what an elementary filter whose sink
// names the decoder passes on. The demux model finds the sink by its node
// and hands the bytes over with the simulator's lock held.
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
};

} // namespace cdisim
