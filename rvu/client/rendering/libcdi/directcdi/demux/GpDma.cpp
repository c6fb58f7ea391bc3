/*
 * Copies blocks between two devices by DMA, one transfer at a time, and returns when the copy has
 * ended. configure() must come first: it names both ends and subscribes to the completion event
 * that performTransfers() waits for. performTransfers() takes no lock of its own across its steps,
 * so the caller has to keep transfers apart, as DemuxInput::write() does with its device lock.
 */
#include "directcdi/demux/GpDma.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

GpDma::GpDma() : Device(CDI_NODE_GPDMA_CHANNEL, -1) {}

GpDma::~GpDma()
{
    // Skipped when no node is open, as after a failed open().
    if (mFd >= 0 && !subscribeEvents(0))
        KZ_LOG(2, "can't unsubscribe to GPDMAEVENTS");
}

bool GpDma::subscribeEvents(int mask)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(GPDMA_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool GpDma::getEvents(int* events)
{
    Tolvane::AutoLock lock(mLock);
    if (request(GPDMA_GET_EVENTS, events) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool GpDma::configure(const char* source, const char* sink)
{
    if (!source || !sink) {
        KZ_LOG(1, "no device to copy %s", source ? "to" : "from");
        return false;
    }
    Tolvane::AutoLock lock(mLock);
    // Without this subscription the waits for completion would run into their timeout.
    if (!subscribeEvents(GPDMA_EVENT_TRANSFER_COMPLETE))
        KZ_LOG(2, "can't subscribe to GPDMAEVENTS");
    GPDMAConfigure_cdi record;
    memset(&record, 0, sizeof record);
    record.source.path = source;
    // The lengths include the terminating zero: "abc" is passed as 4.
    record.source.length = static_cast<uint32_t>(strlen(source) + 1);
    record.sink.path = sink;
    record.sink.length = static_cast<uint32_t>(strlen(sink) + 1);
    if (request(GPDMA_CONFIGURE, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// First hands over the block list, then starts the channel, then waits. The blocks stay the
// caller's and must remain valid until the return.
bool GpDma::performTransfers(GPDMAChannelBlock_cdi* blocks, uint32_t count)
{
    GPDMATransfer_cdi transfer;
    memset(&transfer, 0, sizeof transfer);
    transfer.count = count;
    transfer.blocks = blocks;
    if (request(GPDMA_TRANSFER, &transfer) < 0) {
        KZ_LOG(3, "ioctl failed");
        KZ_LOG(2, "Block_count=%d, pBlocks=%p", static_cast<int>(count), static_cast<void*>(blocks));
        for (uint32_t i = 0; blocks && i < count; ++i)
            KZ_LOG(2, "block %u: source offset %u, destination offset %u, length %u, flag %u", i,
                   blocks[i].sourceOffset, blocks[i].destinationOffset, blocks[i].length,
                   static_cast<unsigned>(blocks[i].flag));
        return false;
    }
    uint32_t start = 0;
    if (request(GPDMA_START, &start) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (!waitForEvent()) {
        // Counting the bytes as copied would mark ring space as written that
        // holds none of them; the channel is cleared so that a late end of
        // this transfer is not taken for the next one's.
        KZ_LOG(1, "Waiting for completion of DMA failed");
        clear();
        return false;
    }
    // Cleared after success too, so the channel is ready for the next transfer; a failed clear is
    // logged but does not undo the finished copy.
    clear();
    return true;
}

bool GpDma::waitForEvent()
{
    pollfd p;
    p.fd = mFd;
    p.events = POLLPRI;
    p.revents = 0;
    int ready;
    do {
        ready = poll(&p, 1, kCompletionWaitMs);
    } while (ready < 0 && errno == EINTR);
    // Only one wakeup is examined: a timeout, a poll error or an event other than completion all
    // end in false.
    if (ready > 0 && (p.revents & POLLPRI)) {
        int events = 0;
        if (!getEvents(&events))
            return false;
        if (events & GPDMA_EVENT_TRANSFER_COMPLETE)
            return true;
    }
    KZ_LOG(2, "did not poll");
    return false;
}

bool GpDma::clear()
{
    uint32_t word = 0;
    if (request(GPDMA_CLEAR, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace DirectCDI
