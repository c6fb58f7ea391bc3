#pragma once

#include "cdisim/DemuxNodeBase.h"

namespace cdisim {

// A demux node with one unit: a TS or PS channel, a transport PID filter,
// the clock filter, or the control node (capabilities only). The input
// routes packets through them (DemuxInputNode).
class DemuxNode : public DemuxNodeBase
{
public:
    enum class Kind { TsChannel, PsChannel, TPidFilter, ClockFilter, Control };

    explicit DemuxNode(Kind kind);

    // --- control (each takes the simulator's lock)
    DemuxUnit unit() const;
    uint64_t syncErrors() const;   // TS channel: packets without their sync byte
    int psMode() const;            // PS channel: -1 until configured

    // --- driver hooks
    int open(OpenFile& file) override;
    void close(OpenFile& file) override;
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

    // --- for the input's routing, with the simulator's lock held
    Kind kind() const { return mKind; }
    DemuxUnit& unitLocked() { return mUnit; }
    void countSyncErrorLocked() { ++mSyncErrors; }

private:
    int controlIoctl(uint32_t request, void* argument);

    const Kind mKind;
    DemuxUnit mUnit;
    uint64_t mSyncErrors = 0;
    int mPsMode = -1;
    int mOpens = 0;
};

} // namespace cdisim
