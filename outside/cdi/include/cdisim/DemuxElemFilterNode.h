#pragma once

#include "cdisim/DemuxNodeBase.h"

#include <deque>
#include <functional>
#include <vector>

namespace cdisim {

class StreamSink;

// The demux's elementary filters "/dev/vaz/demux0/elementaryfilter": every
// open is a filter of its own. A started filter takes the TS packets of the
// TPID filter it is attached to (or the bytes of the PS channel it names as
// its source) and passes their payload to its sink: whole PES packets
// (output format 2) or their payload without the PES header (format 1,
// with the PTS the header carried), from the first unit start on. The stream id is kept, not applied.
//
// On a QRT channel the filter takes the TPID filter's 130-byte packets
// instead and rebuilds what they carry: video packets hold the MPEG-2 video
// stream itself, whose frame time (a 32-bit count of the 27 MHz clock) sits
// in the frame's first user data; audio packets hold PES packets whose time
// follows the length field as a 27 MHz count (stream id 0xC0) or which
// carry an ordinary PTS (0xBD). The filter tells the kinds apart by the
// first thing that starts: a video frame or an audio PES. Format 1 passes
// the stream bytes with the PTS, format 2 puts an MPEG-2 PES header in
// front of each frame or audio packet. A PES that cannot be read (a time
// field without its marker bits, a length past any audio frame) is dropped
// whole, logged and counted in Info::malformed.
//
// With a sink device named the data goes to that node when it takes stream
// data (a simulated decoder) and counts as delivered either way; with an
// empty sink it waits in the filter's buffer (32768 bytes until set) to be
// read with read(), which never blocks (EAGAIN while empty). Data that
// does not fit is discarded and raises DATA_DISCARDED; a buffer level at or
// above the high threshold raises HIGH_THRESHOLD_CROSSED.
//
// A decoder sink holds the demux back while its input buffer is full
// (StreamSink): the input asks the filters first whether every sink a
// packet goes to takes it.
class DemuxElemFilterNode : public DemuxNodeBase
{
public:
    static constexpr uint32_t kDefaultBufferSize = 32768;
    static constexpr size_t kTsPacket = 188;
    static constexpr size_t kQrtPacket = 130;
    static constexpr size_t kQrtPayload = 127;

    struct Info {
        DemuxUnit unit;
        bool configured = false;
        uint32_t outputFormat = 0;
        uint32_t streamId = 0;
        std::string sink;
        size_t buffered = 0;
        uint64_t delivered = 0;   // bytes that reached the sink or the buffer
        uint64_t discarded = 0;
        uint64_t malformed = 0;   // QRT: PES packets dropped as unreadable
    };

    // --- control (each takes the simulator's lock)
    std::vector<Info> filters() const;   // one per open, oldest first
    // Events on every open filter: raise() of NodeModel.

    // --- driver hooks
    int open(OpenFile& file) override;
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    ssize_t read(OpenFile& file, void* buffer, size_t length,
                 std::unique_lock<std::mutex>& lock) override;

    // --- routing, with the simulator's lock held
    void takeTsPacketLocked(int tpidIndex, const uint8_t* packet);   // kTsPacket bytes
    void takeQrtPacketLocked(int tpidIndex, const uint8_t* packet);  // kQrtPacket bytes
    void takeBytesLocked(const std::string& sourceName, const uint8_t* data, size_t length);
    // Whether every decoder sink fed from that TPID filter takes bytes more;
    // when one does not, resume runs once it has room.
    bool admitsLocked(int tpidIndex, size_t bytes, const std::function<void()>& resume);
    // The least room of the decoder sinks of every started filter; SIZE_MAX
    // when none holds anything back.
    size_t leastRoomLocked();
    // The bytes of a PS channel's data that every sink fed from it takes;
    // resume runs once a sink without room has some.
    size_t roomForSourceLocked(const std::string& sourceName, const std::function<void()>& resume);

private:
    // What a QRT filter has rebuilt so far of its stream.
    struct Qrt {
        enum class Kind { Unknown, Video, Audio } kind = Kind::Unknown;
        // Video: the start of the current frame, held until its time is
        // known; inFrame once a frame start was seen.
        std::vector<uint8_t> head;
        bool inFrame = false;
        // Audio: the header of the PES being read, the bytes of it still to
        // come once the header is whole, and whether they are dropped.
        std::vector<uint8_t> header;
        size_t left = 0;
        bool skip = false;
    };

    struct Filter {
        Info info;
        Qrt qrt;
        std::deque<uint8_t> data;
        bool synced = false;
        // The sink node as last looked up, kept while the simulator's nodes
        // stay as they were.
        StreamSink* sinkModel = nullptr;
        uint64_t sinkVersion = ~uint64_t(0);
    };

    static Filter& filterOf(OpenFile& file);
    StreamSink* sinkOf(Filter& filter);
    // pts: of the PES packet whose stripped payload data begins (format 1).
    void deliverLocked(OpenFile& file, Filter& filter, const uint8_t* data, size_t length, bool unitStart,
                       int64_t pts);
    // A unit rebuilt from QRT packets begins: in format 2 its PES header goes first.
    void startUnitLocked(OpenFile& file, Filter& filter, uint8_t streamId, size_t length, int64_t pts);
    void qrtVideoLocked(OpenFile& file, Filter& filter, const uint8_t* packet);
    void qrtAudioLocked(OpenFile& file, Filter& filter, const uint8_t* payload);
    // Sends the held start of a video frame once its time is known, or once
    // it is plain that the frame carries none.
    void releaseHeadLocked(OpenFile& file, Filter& filter, bool force);
};

} // namespace cdisim
