#pragma once

#include "directcdi/demux/DemuxCommon.h"

#include "kz/Selector.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace DirectCDI {

class ContigMem;
class DemuxEvents;
class GpDma;

// The entry of stream data into the demux ("/dev/vaz/demux0/input0"). The
// driver owns a ring that we map; write() asks where the free space is,
// has the DMA channel copy whole packets from the contiguous memory into
// it, and reports how much was written. A packet cut by the end of the
// caller's data is held back here until the rest arrives, so the driver
// only ever sees whole packets; only those few bytes are copied by the CPU.
//
// Threads: the ring and DMA calls hold the device lock, so one write ends
// before the next begins. Ring events run on the input's own selector
// thread (priority -3) and call the listener there, without the lock.
class DemuxInput : public DemuxCommon, public Tolvane::SelectorListener
{
public:
    static constexpr int kRingEvents = DEMUX_EVENT_LOW_THRESHOLD_CROSSED | DEMUX_EVENT_BUFFER_EMPTY;

    struct Statistics {
        uint64_t numberOfWrites = 0;
        uint64_t totalRequested = 0;
        uint64_t maxRequested = 0;
        uint64_t totalWritten = 0;
        uint64_t freeSum = 0;
        uint32_t inputFree[10] = {};   // free space seen, in tenths of the ring
    };

    DemuxInput();
    ~DemuxInput() override;

    // Replaces the ring with one of size bytes carrying packets of
    // packetSize bytes (1: a byte stream) and sets its low threshold to half.
    bool setBufferSize(uint32_t size, uint32_t packetSize);
    // The caller's stream data lives in this memory; the DMA channel copies
    // from it into the ring.
    bool configureDma(ContigMem* contigMem);
    void setDemuxEvents(DemuxEvents* listener);   // borrowed; null stops the events
    // Empties the ring and forgets a packet held back: it belonged to the
    // data that was flushed.
    bool flushBuffer();
    bool enableTtsPacing(bool pacing);
    bool setTtsParms(uint32_t first, uint32_t second);
    bool nextChunk(DemuxBufferChunk_cdi* chunk);
    bool chunkReady(size_t* written);
    bool consumeData(const uint32_t* ignored);

    // Offers length bytes that lie in the DMA source region. Returns how
    // many were taken (bytes held back for a packet count as taken), fewer
    // when the ring is full, 0 for none, or -1 on failure, which takes
    // nothing: the caller offers the same bytes again.
    int write(const uint8_t* data, uint32_t length);

    void logStats();
    bool UnmapBuffer();

    bool isFlushed() const;
    uint32_t getBufferSize() const;
    uint32_t getPacketSize() const;
    Statistics getStatistics() const;

    void processFileEvents(int fd, short events, void* data) override;

private:
    bool unmapLocked();
    // Copies bytes by CPU to the chunk's position and moves the chunk on,
    // continuing at ring offset 0 after the ring's end.
    void copyToRing(DemuxBufferChunk_cdi& chunk, const uint8_t* data, uint32_t length);
    bool reportWritten(uint32_t written);
    // Keeps the start of a packet that the write's data ended inside,
    // once the driver has taken everything before it.
    void holdTail(const uint8_t* tail, uint32_t length);

    uint8_t* mRing;                      // mapped, mBufSize bytes
    uint32_t mBufSize;
    uint32_t mBucket;                    // a tenth of the ring
    uint32_t mPacketSize;
    std::unique_ptr<uint8_t[]> mOverflow;   // one packet's worth; none for a byte stream
    uint32_t mOverflowCount;
    std::unique_ptr<GpDma> mDma;
    const uint8_t* mDmaBase;             // the contiguous memory as mapped
    size_t mDmaSize;
    bool mFlushed;
    std::atomic<DemuxEvents*> mListener; // borrowed; read on the selector thread
    Statistics mStats;                   // under the device lock
    Tolvane::Selector mSelector;         // declared last: ended first
};

} // namespace DirectCDI
