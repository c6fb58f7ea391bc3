#pragma once

#include "cdisim/DemuxNodeBase.h"
#include "cdisim/MemoryNode.h"
#include "cdisim/SharedMemory.h"

#include <functional>
#include <vector>

namespace cdisim {

class DemuxElemFilterNode;
class DemuxNode;

// The demux input "/dev/vaz/demux0/input0": the ring that the caller maps
// and fills (by DMA or by hand), with the chunk protocol that says where
// the free space is and takes how much was written. Data made ready is
// consumed by the demux at once (unless a test holds it back with
// setAutoConsume(false)) and routed to the TS channel that names this input
// as its source, in packets of the channel's mode (188, 192 with a 4-byte
// timestamp, 130 and 134 for QRT, whose packets go to their filters by their
// 12-bit PID), or to
// the PS channel as a byte stream. A packet's PID picks the TPID filters,
// which feed their elementary filters and the clock filter.
//
// The demux hands a packet on only when every decoder it goes to has room
// for it (StreamSink); while one has none the data waits in the ring, which
// fills, and the demux goes on by itself as soon as the decoder has played
// some out. The ring is so drained at the stream's rate, as on the box.
//
// Consuming raises LOW_THRESHOLD_CROSSED when the fill level falls below
// the low threshold and BUFFER_EMPTY when it reaches 0. A real demux plays
// the ring out over time, so a writer that keeps up never sees it run dry;
// ours takes a write at once whenever the decoders have room for it, which
// would leave the ring empty after each one. So the data that the demux takes by itself reports the ring
// empty only once nothing new has come for kDryMs (on the simulator's
// clock): a steady writer hears it once it stops, not after every write.
// Data taken with consume() or at the end of the stream reports it at once.
// A flush or a new size forgets an empty that was still to be reported.
class DemuxInputNode : public DemuxNodeBase, public MemoryNode
{
public:
    static constexpr size_t kMaxRing = 64u << 20;
    // Longer than a writer takes between pieces of a stream fed at its rate
    // (64 KiB at 5 Mbit/s and more).
    static constexpr unsigned kDryMs = 100;
    // The most a TS packet adds to a decoder's buffer.
    static constexpr size_t kTsPayload = 184;

    // --- control (each takes the simulator's lock)
    void setAutoConsume(bool on);
    // The demux takes up to this many ready bytes now; how many it took.
    size_t consume(size_t bytes);
    size_t fillLevel() const;
    size_t ringSize() const;
    uint32_t lowThreshold() const;
    int pacing() const;            // -1 until switched
    uint64_t received() const;     // bytes made ready since the ring was sized
    unsigned flushes() const;
    unsigned cutPackets() const;   // unfinished packets that a stream's end dropped
    std::vector<uint8_t> ringBytes(size_t offset, size_t length) const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    int mmap(OpenFile& file, size_t length, int prot, int flags, off_t offset, void** address) override;

    SharedMemory* memoryLocked() override;

private:
    // The nodes the data goes on to, looked up once per change of the
    // simulator's nodes rather than by name for every packet.
    struct Peers {
        uint64_t version = ~uint64_t(0);
        DemuxNode* tsChannel = nullptr;
        DemuxNode* psChannel = nullptr;
        DemuxElemFilterNode* filters = nullptr;
        DemuxNode* clockFilter = nullptr;
        DemuxNode* tpidFilters[4] = {};
    };

    const Peers& peersLocked();
    // byItself: the demux took what was made ready, so an empty ring is
    // reported only when it stays empty.
    size_t consumeLocked(size_t bytes, bool byItself = false);
    void awaitDryLocked();
    void dryCheckLocked(uint64_t epoch);
    void forgetDryLocked();
    // The bytes taken: fewer than offered when a decoder is full.
    size_t routeLocked(const uint8_t* data, size_t length);
    size_t routeTsLocked(class DemuxNode& channel, const uint8_t* data, size_t length);
    // Whether every decoder the packet goes to takes it now.
    bool admitLocked(const uint8_t* packet, size_t size);
    // A full decoder has room again.
    void resumeLocked();
    const std::function<void()>& resumeCallLocked();
    void packetLocked(class DemuxNode& channel, const uint8_t* packet, size_t size);

    DemuxUnit mUnit;
    SharedMemory mRing;
    size_t mRead = 0;
    size_t mWrite = 0;
    size_t mFill = 0;
    std::vector<uint8_t> mPartial;   // the start of a packet that is not whole yet
    Peers mPeers;
    bool mAutoConsume = true;
    bool mEndPending = false;        // the end of the stream is to go as soon as it can
    std::function<void()> mResume;   // what a full decoder calls once it has room
    bool mDryAwaited = false;        // a check of the empty ring is scheduled
    uint64_t mDryAtMs = 0;           // when the ring counts as run dry
    uint64_t mDryEpoch = 0;          // a scheduled check of another epoch is void
    int mPacing = -1;
    uint64_t mReceived = 0;
    unsigned mFlushes = 0;
    unsigned mCutPackets = 0;
};

} // namespace cdisim
