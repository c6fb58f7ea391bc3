#pragma once

#include "cdisim/NodeModel.h"

#include <string>
#include <vector>

namespace cdisim {

// A general-purpose DMA channel ("/dev/vaz/gpdma0/channel<n>"). Configured
// with a source and a sink device that have memory (contiguous memory, the
// demux input ring); a transfer is a list of blocks, each checked against
// both memories when it is given and again when it starts. A started transfer copies its blocks and
// raises TRANSFER_COMPLETE, after a delay when one is set, or never while
// the channel is stalled. Clearing the channel drops a transfer still under
// way.
class GpDmaNode : public NodeModel
{
public:
    static constexpr uint32_t kMaxBlocks = 16;

    struct Block {
        uint32_t sourceOffset = 0;
        uint32_t destinationOffset = 0;
        uint32_t length = 0;
        uint8_t flag = 0;
    };

    // --- control (each takes the simulator's lock)
    void setStalled(bool stalled);
    void setCompletionDelay(unsigned ms);   // on the simulator's clock
    std::string source() const;
    std::string sink() const;
    // The blocks of every transfer that completed, in order.
    std::vector<std::vector<Block>> completed() const;
    uint64_t bytesCopied() const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    int startLocked();
    void completeLocked(uint64_t epoch, const std::vector<Block>& blocks);

    std::string mSource;
    std::string mSink;
    std::vector<Block> mPending;
    bool mHasPending = false;
    bool mStalled = false;
    unsigned mDelayMs = 0;
    uint64_t mEpoch = 0;
    std::vector<std::vector<Block>> mCompleted;
    uint64_t mBytes = 0;
};

} // namespace cdisim
