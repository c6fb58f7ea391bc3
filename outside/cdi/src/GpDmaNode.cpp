/*
 * Simulates a DMA channel that copies blocks between two memory nodes. The order of calls is
 * CONFIGURE to name source and sink, TRANSFER to store a checked block list, then START, which
 * takes the list and schedules completeLocked to copy it after a delay and raise the completion
 * event. Only the names are kept between calls; the memories are looked up afresh at each step,
 * since they can change. CLEAR drops the stored list and, through an epoch counter, cancels copies
 * already scheduled.
 */
#include "cdisim/GpDmaNode.h"

#include "cdi/cdi_gpdma.h"
#include "cdisim/MemoryNode.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/SharedMemory.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

std::string word(const void* argument)
{
    return namedWordDecimal("word", argument);
}

// A NUL-terminated name whose stated length matches; empty when not.
std::string nameOf(const CDIDeviceName_cdi& name)
{
    if (!name.path || name.length < 1 || name.length > CDI_DEVICE_NAME_MAX)
        return std::string();
    if (name.path[name.length - 1] != '\0' || strlen(name.path) != name.length - 1)
        return std::string();
    return name.path;
}

std::string configure(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const GPDMAConfigure_cdi*>(argument);
    return "{source=" + nameOf(c->source) + ", sink=" + nameOf(c->sink) + "}";
}

std::string transfer(const void* argument)
{
    if (!argument)
        return "null";
    const auto* t = static_cast<const GPDMATransfer_cdi*>(argument);
    std::string text = "{count=" + std::to_string(t->count) + ", blocks=[";
    for (uint32_t i = 0; t->blocks && i < t->count && i < GpDmaNode::kMaxBlocks; ++i) {
        const GPDMAChannelBlock_cdi& b = t->blocks[i];
        if (i)
            text += ", ";
        text += std::to_string(b.sourceOffset) + "->" + std::to_string(b.destinationOffset) + " " +
                std::to_string(b.length);
    }
    return text + "]}";
}

const RequestTable kRequests{
    {GPDMA_SUBSCRIBE_EVENTS, "GPDMA_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {GPDMA_GET_EVENTS, "GPDMA_GET_EVENTS", nullptr, &showEvents},
    {GPDMA_CONFIGURE, "GPDMA_CONFIGURE", &configure, nullptr},
    {GPDMA_TRANSFER, "GPDMA_TRANSFER", &transfer, nullptr},
    {GPDMA_CLEAR, "GPDMA_CLEAR", &word, nullptr},
    {GPDMA_START, "GPDMA_START", &word, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_GPDMA_CHANNEL "0", [] { return std::make_shared<GpDmaNode>(); }},
    {CDI_NODE_GPDMA_CHANNEL "1", [] { return std::make_shared<GpDmaNode>(); }},
};

SharedMemory* memoryOf(Simulator& sim, const std::string& name)
{
    // The result is null when the name does not lead to a memory node or when that node has no
    // memory, so callers have to test it.
    auto* node = dynamic_cast<MemoryNode*>(sim.findModelLocked(name));
    return node ? node->memoryLocked() : nullptr;
}

bool fits(const SharedMemory& memory, uint32_t offset, uint32_t length)
{
    // Subtracting instead of adding avoids a 32-bit wrap: offset 4294967295 plus length 2 would
    // come out as 1. The first test keeps the subtraction from going below zero. In a memory of
    // 1000 bytes, offset 900 leaves room for 100.
    return offset <= memory.size() && length <= memory.size() - offset;
}

} // namespace

void GpDmaNode::setStalled(bool stalled)
{
    auto guard = lock();
    mStalled = stalled;
}

void GpDmaNode::setCompletionDelay(unsigned ms)
{
    auto guard = lock();
    mDelayMs = ms;
}

std::string GpDmaNode::source() const
{
    return underLock(mSource);
}

std::string GpDmaNode::sink() const
{
    return underLock(mSink);
}

std::vector<std::vector<GpDmaNode::Block>> GpDmaNode::completed() const
{
    return underLock(mCompleted);
}

uint64_t GpDmaNode::bytesCopied() const
{
    return underLock(mBytes);
}

int GpDmaNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    // Handled ahead of the null test, so subscribeEvents deals with its own argument. The other
    // requests need a non-null argument, START and CLEAR included, though these two do not read
    // it.
    if (request == GPDMA_SUBSCRIBE_EVENTS) {
        return subscribeEvents(file, argument);
    }
    if (!argument)
        return -EFAULT;
    switch (request) {
    case GPDMA_GET_EVENTS:
        return giveEvents(file, argument);
    case GPDMA_CONFIGURE: {
        const auto* c = static_cast<const GPDMAConfigure_cdi*>(argument);
        const std::string source = nameOf(c->source);
        const std::string sink = nameOf(c->sink);
        if (source.empty() || sink.empty())
            return -EINVAL;
        if (!dynamic_cast<MemoryNode*>(sim().findModelLocked(source)) ||
            !dynamic_cast<MemoryNode*>(sim().findModelLocked(sink)))
            return -ENODEV;
        mSource = source;
        mSink = sink;
        return 0;
    }
    case GPDMA_TRANSFER: {
        const auto* t = static_cast<const GPDMATransfer_cdi*>(argument);
        if (t->count == 0 || t->count > kMaxBlocks || !t->blocks)
            return -EINVAL;
        SharedMemory* from = memoryOf(sim(), mSource);
        SharedMemory* to = memoryOf(sim(), mSink);
        if (!from || !to)
            return -ENODEV;
        std::vector<Block> blocks;
        for (uint32_t i = 0; i < t->count; ++i) {
            const GPDMAChannelBlock_cdi& b = t->blocks[i];
            if (!fits(*from, b.sourceOffset, b.length) || !fits(*to, b.destinationOffset, b.length))
                return -EINVAL;
            blocks.push_back(Block{b.sourceOffset, b.destinationOffset, b.length, b.flag});
        }
        // Reached only when every block fits, so a refused list leaves an earlier one pending,
        // while an accepted list replaces it.
        mPending.swap(blocks);
        mHasPending = true;
        return 0;
    }
    case GPDMA_START:
        return startLocked();
    case GPDMA_CLEAR:
        ++mEpoch;   // a transfer under way never completes now
        mPending.clear();
        mHasPending = false;
        return 0;
    default:
        return -ENOTTY;
    }
}

int GpDmaNode::startLocked()
{
    if (!mHasPending)
        return -EINVAL;
    SharedMemory* from = memoryOf(sim(), mSource);
    SharedMemory* to = memoryOf(sim(), mSink);
    if (!from || !to)
        return -ENODEV;
    for (const Block& b : mPending)
        if (!fits(*from, b.sourceOffset, b.length) || !fits(*to, b.destinationOffset, b.length))
            return -EINVAL;
    // Taking the list makes it good for one START; a second START without a new TRANSFER gives
    // -EINVAL. The failures above return before this point, so the list stays pending after them.
    std::vector<Block> blocks;
    blocks.swap(mPending);
    mHasPending = false;
    // A stalled channel accepts the start and uses up the list, but no copy and no event follow.
    if (mStalled)
        return 0;
    const uint64_t epoch = mEpoch;
    // Held by the lambda, this pointer keeps the node alive until the callback has run. The epoch
    // and blocks are captured by value, so later requests cannot alter them.
    std::shared_ptr<NodeModel> keep = shared_from_this();
    sim().schedule(mDelayMs, [this, keep, epoch, blocks] { completeLocked(epoch, blocks); });
    return 0;
}

void GpDmaNode::completeLocked(uint64_t epoch, const std::vector<Block>& blocks)
{
    // A start made at epoch 3 and followed by one CLEAR finds mEpoch at 4 here and is dropped
    // without an event.
    if (epoch != mEpoch)
        return;
    SharedMemory* from = memoryOf(sim(), mSource);
    SharedMemory* to = memoryOf(sim(), mSink);
    if (!from || !to)
        return;
    for (const Block& b : blocks) {
        // Checked again: either memory may have been replaced meanwhile.
        if (!fits(*from, b.sourceOffset, b.length) || !fits(*to, b.destinationOffset, b.length))
            return;
    }
    for (const Block& b : blocks) {
        // Source and sink may be the same memory with overlapping ranges, which memcpy does not
        // allow.
        memmove(to->data() + b.destinationOffset, from->data() + b.sourceOffset, b.length);
        mBytes += b.length;
    }
    mCompleted.push_back(blocks);
    raiseEvents(GPDMA_EVENT_TRANSFER_COMPLETE);
}

} // namespace cdisim
