/*
 * Feeds stream data into the driver's mapped ring in whole packets, by DMA for the bulk and by CPU
 * for a packet split between two writes. setBufferSize maps the ring and configureDma sets up the
 * channel and its source range; until both have succeeded, write() refuses data. Each write asks
 * for the free space, fills it, reports the bytes to the driver and only then updates the held
 * packet. In the other direction, ring events arrive on the selector thread and go to the
 * listener, which can use them to offer more data.
 */
#include "directcdi/demux/DemuxInput.h"

#include "directcdi/ContigMem.h"
#include "directcdi/demux/DemuxEvents.h"
#include "directcdi/demux/GpDma.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

uintptr_t pageSize()
{
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

DemuxInput::DemuxInput()
    : DemuxCommon(CDI_NODE_DEMUX_INPUT, -1),
      mRing(nullptr),
      mBufSize(0),
      mBucket(0),
      mPacketSize(188),
      mOverflowCount(0),
      mDmaBase(nullptr),
      mDmaSize(0),
      mFlushed(true),
      mListener(nullptr),
      mSelector("pavodirectcdi::demuxinput", -3)
{
}

// Events are stopped first, while the descriptor and the selector still exist; the selector thread
// is shut down before the members go.
DemuxInput::~DemuxInput()
{
    if (mListener.load())
        setDemuxEvents(nullptr);
    mDma.reset();
    mOverflow.reset();
    UnmapBuffer();
    mSelector.shutdown();
}

bool DemuxInput::setBufferSize(uint32_t size, uint32_t packetSize)
{
    Tolvane::AutoLock lock(mLock);
    // The old ring goes first, since unmapping needs the old mBufSize, which the next line clears.
    unmapLocked();
    mBufSize = 0;
    size_t requested = size;
    if (!DemuxCommon::setBufferSize(&requested))
        return false;   // logged by the request
    mBufSize = size;
    // A ring of 1000 bytes gives buckets of 100. Sizes below 10 give 0, which write() checks
    // before dividing.
    mBucket = size / 10;
    mOverflow.reset();
    // A packet size of 1 leaves mOverflow null; write() tests for that size before it uses the
    // buffer. The size must not be 0, because write() takes remainders by it.
    if (packetSize != 1)
        mOverflow.reset(new uint8_t[packetSize]);
    mPacketSize = packetSize;
    mOverflowCount = 0;
    void* ring = cdi_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    // A failed mapping is reported as MAP_FAILED, not null, so it must be caught before mRing is
    // set.
    if (ring == MAP_FAILED) {
        KZ_LOG(2, "can't map input buffer");
        mBufSize = 0;
        return false;
    }
    mRing = static_cast<uint8_t*>(ring);
    size_t threshold = size / 2;
    // A failure here makes the method answer false, but the new ring stays mapped.
    const bool ok = setLowThreshold(&threshold);
    if (ok)
        KZ_LOG(6, "______________________________ New mBufSize=%d", static_cast<int>(mBufSize));
    return ok;
}

bool DemuxInput::configureDma(ContigMem* contigMem)
{
    if (!contigMem) {
        KZ_LOG(1, "Invalid contig mem provided");
        return false;
    }
    Tolvane::AutoLock lock(mLock);   // write() must not see a half-made channel
    if (mDma)
        KZ_LOG(1, "GpDma already initialized");
    // A repeated call replaces the channel: the old object is destroyed before the new one is
    // opened. Each failure below resets mDma, which makes write() answer -1.
    mDma.reset(new GpDma);
    if (!mDma->open(1, O_RDWR)) {
        KZ_LOG(2, "Could not open GpDma");
        mDma.reset();
        return false;
    }
    KZ_LOG(6, "Created GpDma");
    if (!mDma->configure(contigMem->getDeviceName(), getDeviceName())) {
        KZ_LOG(2, "GpDma Configure Failed Attaching [%s] to [%s]", contigMem->getDeviceName(), getDeviceName());
        mDma.reset();
        return false;
    }
    // Base and size are what write() checks its data against, and the base is what source offsets
    // are counted from, so they must describe the same memory the channel was attached to.
    mDmaBase = static_cast<const uint8_t*>(contigMem->getAddress());
    mDmaSize = contigMem->getLength();
    return true;
}

void DemuxInput::setDemuxEvents(DemuxEvents* listener)
{
    // Stored before the node is watched, so the first event already finds the listener. When
    // stopping, the null makes events that arrive later be ignored.
    mListener = listener;
    if (listener) {
        mSelector.addListener(mFd, POLLPRI, this, nullptr);
        if (!subscribeEvents(kRingEvents))
            KZ_LOG(2, "can't subscribe to INPUTEVENTS");
    } else {
        mSelector.removeListener(mFd, this);
        if (!subscribeEvents(0))
            KZ_LOG(2, "can't unsubscribe to INPUTEVENTS");
    }
}

bool DemuxInput::flushBuffer()
{
    Tolvane::AutoLock lock(mLock);
    // Flag and held packet are reset before the request, so also when it fails. The flag stays
    // true until a write() gets past its checks.
    mFlushed = true;
    mOverflowCount = 0;
    return ask(DEMUX_INPUT_FLUSH, nullptr);
}

bool DemuxInput::enableTtsPacing(bool pacing)
{
    if (requestValue(DEMUX_INPUT_ENABLE_TTS_PACING, pacing ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DemuxInput::setTtsParms(uint32_t first, uint32_t second)
{
    DemuxTtsParams_cdi params;
    params.params[0] = first;
    params.params[1] = second;
    if (request(DEMUX_INPUT_TTS_PARAMS, &params) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DemuxInput::nextChunk(DemuxBufferChunk_cdi* chunk)
{
    return ask(DEMUX_INPUT_NEXT_CHUNK, chunk);
}

bool DemuxInput::chunkReady(size_t* written)
{
    // The driver takes a 32-bit count; the caller's value is only read.
    uint32_t word = static_cast<uint32_t>(*written);
    return ask(DEMUX_INPUT_CHUNK_READY, &word);
}

bool DemuxInput::consumeData(const uint32_t*)
{
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(6, "Calling Demux input consume data");
    return ask(DEMUX_INPUT_CONSUME_DATA, nullptr);
}

// The free space comes as two pieces: length bytes at offset, then auxLength bytes from ring
// offset 0. With offset 900, length 100 and auxLength 300, copying 188 bytes puts 100 at 900 and
// 88 at 0, and leaves offset 88 and length 212. The caller must ensure that length fits into both
// pieces together, or the loop would not end.
void DemuxInput::copyToRing(DemuxBufferChunk_cdi& chunk, const uint8_t* data, uint32_t length)
{
    while (length > 0) {
        if (chunk.length == 0) {
            chunk.offset = 0;
            chunk.length = chunk.auxLength;
            chunk.auxLength = 0;
        }
        const uint32_t n = length < chunk.length ? length : chunk.length;
        memcpy(mRing + chunk.offset, data, n);
        chunk.offset += n;
        chunk.length -= n;
        data += n;
        length -= n;
    }
    // When the first piece is used up exactly, the chunk moves on at once, so a DMA copy that
    // follows starts in the second piece and not with an empty block.
    if (chunk.length == 0 && chunk.auxLength > 0) {
        chunk.offset = 0;
        chunk.length = chunk.auxLength;
        chunk.auxLength = 0;
    }
}

bool DemuxInput::reportWritten(uint32_t written)
{
    size_t count = written;
    if (!chunkReady(&count)) {
        KZ_LOG(2, "failed chunkReady written=%d", static_cast<int>(written));
        return false;
    }
    // Counted only once the driver has accepted the report, so failed writes do not add to the
    // total.
    mStats.totalWritten += written;
    return true;
}

// With 188-byte packets and ample room, a write of 1000 bytes sends 940 by DMA, holds 60 and
// returns 1000. A following write of 500 completes the held packet with 128 bytes by CPU, sends
// 188 by DMA, holds the last 184 and returns 500.
int DemuxInput::write(const uint8_t* data, uint32_t length)
{
    Tolvane::AutoLock lock(mLock);
    // The DMA channel reaches only the contiguous memory: an offset taken
    // from anything else would copy some other part of it.
    bool outside = false;
    if (data < mDmaBase) {
        KZ_LOG(1, "pdata out of dma buffer bounds");
        outside = true;
    }
    if (data + length > mDmaBase + mDmaSize) {
        KZ_LOG(1, "pdata out of dma buffer bounds");
        outside = true;
    }
    // An empty write succeeds even without a ring or a DMA channel.
    if (length == 0)
        return 0;
    if (outside || !mDma || !mRing)
        return -1;

    mFlushed = false;
    const bool packets = mPacketSize != 1;
    // Too little to complete the held packet: nothing for the driver yet.
    if (packets && mOverflowCount > 0 && length < mPacketSize - mOverflowCount) {
        memcpy(mOverflow.get() + mOverflowCount, data, length);
        mOverflowCount += length;
        return static_cast<int>(length);
    }
    DemuxBufferChunk_cdi chunk;
    memset(&chunk, 0, sizeof chunk);
    if (!nextChunk(&chunk)) {
        KZ_LOG(2, "failed nextChunk");
        return -1;
    }
    ++mStats.numberOfWrites;
    mStats.totalRequested += length;
    if (length > mStats.maxRequested)
        mStats.maxRequested = length;
    const uint64_t free = uint64_t(chunk.length) + chunk.auxLength;
    mStats.freeSum += free;
    // For a ring of 1000 bytes, 250 free counts in bucket 2. An empty ring with all 1000 free
    // gives 10, which is counted in bucket 9.
    const uint64_t bucket = mBucket ? free / mBucket : 9;
    ++mStats.inputFree[bucket < 9 ? bucket : 9];
    KZ_LOG(7, "CHUNK: length=%zu, AuxLength=%zu, offset=%u, writelength=%u", size_t(chunk.length),
           size_t(chunk.auxLength), chunk.offset, length);
    if (free == 0)
        return 0;

    uint32_t consumed = 0;
    uint32_t written = 0;
    uint32_t remaining = length;
    const uint8_t* source = data;
    // A failed write takes nothing: the caller offers the same bytes again.
    // So the packet held before it stays held, and a new tail is kept, only
    // once the driver has taken the write; bytes copied into the ring
    // meanwhile are not reported, and the retry writes over them.
    uint32_t tail = 0;

    if (packets && mOverflowCount > 0) {
        // The held bytes and the missing ones are copied one after the other, which completes
        // exactly one packet; the check on free keeps copyToRing() within its space.
        const uint32_t need = mPacketSize - mOverflowCount;
        // The held packet goes first, also when the ring's end cuts it: the
        // driver counts whole packets, never where they lie.
        if (free < mPacketSize)
            return 0;
        KZ_LOG(7, "OverflowAvail(%u), DataUsed(%d), DataProvided(%u)", mOverflowCount, static_cast<int>(need), length);
        copyToRing(chunk, mOverflow.get(), mOverflowCount);
        copyToRing(chunk, data, need);
        consumed = need;
        remaining = length - need;
        source += need;
        written = mPacketSize;
    }

    // The space left after the held packet, still in up to two pieces.
    uint32_t room = chunk.length + chunk.auxLength;
    if (packets) {
        // If everything fits, the part behind the last whole packet becomes the tail and counts as
        // consumed already. Otherwise there is no tail: with 1000 bytes of room and 2000 offered,
        // 940 are sent and the caller offers the rest again.
        if (remaining <= room) {
            tail = remaining % mPacketSize;
            const uint32_t aligned = remaining - tail;
            KZ_LOG(7, "NewOverFlow(%u), CurLength(%u), CurAligned(%u), DataProvided(%u)", tail, remaining, aligned,
                   length);
            consumed += tail;
            remaining = aligned;
        } else {
            // Only whole packets, also when the driver's free space ends
            // inside one.
            room -= room % mPacketSize;
            remaining = room;
        }
    }

    if (remaining > 0 && room > 0) {
        // The copy is split where the ring ends: 940 bytes with 400 left before the end become a
        // block of 400 and one of 540 at ring offset 0. For a byte stream these two limits are
        // also what cuts the write to the free space.
        const uint32_t first = remaining < chunk.length ? remaining : chunk.length;
        const uint32_t rest = remaining - first;
        const uint32_t second = rest < chunk.auxLength ? rest : chunk.auxLength;
        GPDMAChannelBlock_cdi blocks[2];
        memset(blocks, 0, sizeof blocks);
        blocks[0].sourceOffset = static_cast<uint32_t>(source - mDmaBase);
        blocks[0].destinationOffset = chunk.offset;
        blocks[0].length = first;
        blocks[1].sourceOffset = static_cast<uint32_t>(source + first - mDmaBase);
        blocks[1].destinationOffset = 0;
        blocks[1].length = second;
        // Only what the DMA reads has to leave the CPU's cache.
        const uintptr_t begin = reinterpret_cast<uintptr_t>(source) & ~(pageSize() - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(source) + first + second;
        // msync() needs a page-aligned start, so begin was rounded down: with 4096-byte pages,
        // 0x5010 becomes 0x5000. It must run before the transfer, or the DMA could read stale
        // memory.
        if (cdi_msync(reinterpret_cast<void*>(begin), end - begin, MS_SYNC) != 0)
            KZ_LOG(2, "can't sync %zu bytes of stream data", size_t(end - begin));
        // Returns only when the copy has ended, so the driver is not told of bytes that are still
        // on their way. A second block without length is left out.
        if (!mDma->performTransfers(blocks, second ? 2 : 1)) {
            KZ_LOG(0, "Failed Dma write");
            return -1;
        }
        written += first + second;
        // The count includes the completed held packet. For a byte stream the remainder by 1 is 0,
        // so this stays silent.
        if (written % mPacketSize != 0)
            KZ_LOG(2, "Huh?!   Write unaligned # of bytes to input %d", static_cast<int>(written));
        if (!reportWritten(written))
            return -1;
        // The new tail overwrites the held packet, so this has to wait until the report has
        // succeeded.
        holdTail(source + first + second, tail);
        consumed += first + second;
        if (consumed > length)
            KZ_LOG(0, "Math is hard");
        KZ_LOG(7, "ToInput(%d), Consumed(%d), Overflow(%u), TotalProvided(%u)", static_cast<int>(written),
               static_cast<int>(consumed), mOverflowCount, length);
        return static_cast<int>(consumed);
    }

    // Reached when nothing went by DMA: the data only completed the held packet, was shorter than
    // a packet, or found no room for a whole one.
    if (written > 0 && !reportWritten(written))
        return -1;
    holdTail(source, tail);
    return static_cast<int>(consumed);
}

// A length of 0 forgets the held packet, which has gone into the ring by then. Other lengths are
// remainders by mPacketSize, so they fit into mOverflow.
void DemuxInput::holdTail(const uint8_t* tail, uint32_t length)
{
    if (length > 0)
        memcpy(mOverflow.get(), tail, length);
    mOverflowCount = length;
}

void DemuxInput::logStats()
{
    if (!KZ_LOG_ON(6))
        return;
    // Works on a copy, so the device lock is not held while logging.
    Statistics s = getStatistics();
    KZ_LOG(6, "STATS: ");
    KZ_LOG(6, "NumberOfWrites = |%llu|.", static_cast<unsigned long long>(s.numberOfWrites));
    KZ_LOG(6, "TotalRequested = |%llu|.", static_cast<unsigned long long>(s.totalRequested));
    KZ_LOG(6, "MaxRequested = |%llu|.", static_cast<unsigned long long>(s.maxRequested));
    KZ_LOG(6, "TotalWritten = |%llu|.", static_cast<unsigned long long>(s.totalWritten));
    // Without a counted write the averages would divide by zero.
    if (s.numberOfWrites > 0) {
        KZ_LOG(6, "AvgFree = |%llu|.", static_cast<unsigned long long>(s.freeSum / s.numberOfWrites));
        KZ_LOG(6, "AvgRequested = |%llu|.", static_cast<unsigned long long>(s.totalRequested / s.numberOfWrites));
        KZ_LOG(6, "AvgWritten = |%llu|.", static_cast<unsigned long long>(s.totalWritten / s.numberOfWrites));
    }
    KZ_LOG(6, "InputFree[0-9] = %u %u %u %u %u %u %u %u %u %u", s.inputFree[0], s.inputFree[1], s.inputFree[2],
           s.inputFree[3], s.inputFree[4], s.inputFree[5], s.inputFree[6], s.inputFree[7], s.inputFree[8],
           s.inputFree[9]);
}

// mBufSize keeps its value, but write() answers -1 until setBufferSize() maps a new ring.
bool DemuxInput::UnmapBuffer()
{
    Tolvane::AutoLock lock(mLock);
    return unmapLocked();
}

// The caller holds the device lock. Having nothing mapped counts as success; if unmapping fails,
// mRing is kept, as the mapping still exists.
bool DemuxInput::unmapLocked()
{
    if (!mRing)
        return true;
    KZ_LOG(7, "About to unmap Demux Input");
    if (cdi_munmap(mRing, mBufSize) != 0) {
        KZ_LOG(0, "Failed to unmap Demux Input");
        return false;
    }
    mRing = nullptr;
    return true;
}

bool DemuxInput::isFlushed() const
{
    Tolvane::AutoLock lock(mLock);
    return mFlushed;
}

uint32_t DemuxInput::getBufferSize() const
{
    Tolvane::AutoLock lock(mLock);
    return mBufSize;
}

uint32_t DemuxInput::getPacketSize() const
{
    Tolvane::AutoLock lock(mLock);
    return mPacketSize;
}

DemuxInput::Statistics DemuxInput::getStatistics() const
{
    Tolvane::AutoLock lock(mLock);
    return mStats;
}

void DemuxInput::processFileEvents(int, short events, void*)
{
    int pending = 0;
    if (!takeEvents(events, pending))
        return;
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // changes the listener.
    DemuxEvents* listener = mListener.load();
    if (!listener) {
        KZ_LOG(5, "pDemuxEvents not set");
        return;
    }
    // An empty ring is also below half, so when both events are pending only the stronger one is
    // passed on.
    if (pending & DEMUX_EVENT_BUFFER_EMPTY)
        listener->dmx_bufferEmpty();
    else if (pending & DEMUX_EVENT_LOW_THRESHOLD_CROSSED)
        listener->dmx_lowThresholdCrossed();
}

} // namespace DirectCDI
