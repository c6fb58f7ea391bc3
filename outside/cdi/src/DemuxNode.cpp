/*
 * Models the channel, filter and control nodes of a demultiplexer with one class whose kind is
 * fixed at construction. Each registered name has a factory that builds a node of the right kind.
 * A request reaches ioctl, which sends everything on a control node to controlIoctl, handles the
 * requests peculiar to one kind itself, and passes the rest to commonIoctl. Settings collect in a
 * DemuxUnit, which unit() hands out as a copy read under the lock.
 */
#include "cdisim/DemuxNode.h"

#include "cdi/cdi_demux.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

std::shared_ptr<NodeModel> make(DemuxNode::Kind kind)
{
    return std::make_shared<DemuxNode>(kind);
}

// The digits here have to agree with commonIoctl, which accepts TPID filter indexes 0 to 5 and TS
// channel indexes 0 and 1 when a unit attaches by number. A filter or channel added to this table
// also needs those limits raised.
const NodeRegistration kNodes{
    {CDI_NODE_DEMUX_TSCHANNEL "0", [] { return make(DemuxNode::Kind::TsChannel); }},
    {CDI_NODE_DEMUX_PSCHANNEL "0", [] { return make(DemuxNode::Kind::PsChannel); }},
    {CDI_NODE_DEMUX_TPIDFILTER "0", [] { return make(DemuxNode::Kind::TPidFilter); }},
    {CDI_NODE_DEMUX_TPIDFILTER "1", [] { return make(DemuxNode::Kind::TPidFilter); }},
    {CDI_NODE_DEMUX_TPIDFILTER "2", [] { return make(DemuxNode::Kind::TPidFilter); }},
    {CDI_NODE_DEMUX_TPIDFILTER "3", [] { return make(DemuxNode::Kind::TPidFilter); }},
    {CDI_NODE_DEMUX_CLOCKFILTER "0", [] { return make(DemuxNode::Kind::ClockFilter); }},
    // The second input's chain: its data is taken and counted, not routed.
    {CDI_NODE_DEMUX_TSCHANNEL "1", [] { return make(DemuxNode::Kind::TsChannel); }},
    {CDI_NODE_DEMUX_TPIDFILTER "4", [] { return make(DemuxNode::Kind::TPidFilter); }},
    {CDI_NODE_DEMUX_TPIDFILTER "5", [] { return make(DemuxNode::Kind::TPidFilter); }},
    {CDI_NODE_DEMUX_CLOCKFILTER "1", [] { return make(DemuxNode::Kind::ClockFilter); }},
    {CDI_NODE_DEMUX_CONTROL, [] { return make(DemuxNode::Kind::Control); }},
};

bool knownTsMode(uint32_t mode)
{
    return mode == DEMUX_TS_MODE_NONE || mode == DEMUX_TS_MODE_TS || mode == DEMUX_TS_MODE_QRT ||
           mode == DEMUX_TS_MODE_TTS || mode == DEMUX_TS_MODE_QRT_TTS;
}

} // namespace

DemuxNode::DemuxNode(Kind kind) : mKind(kind) {}

DemuxUnit DemuxNode::unit() const
{
    return underLock(mUnit);
}

int DemuxNode::open(OpenFile&)
{
    ++mOpens;
    return 0;
}

// A channel closed by its last user lets go of its source, as a driver
// does: left attached, it would still take the input's data from the
// channel opened after it.
void DemuxNode::close(OpenFile&)
{
    // With two users, the first close brings the count to 1 and returns here, so the other user's
    // attachment survives. Filters and control nodes stop here even at zero. A channel that goes
    // on loses its source and its started flag, but keeps tsMode, sink name, buffer size and
    // thresholds for the next open.
    if (--mOpens > 0 || (mKind != Kind::TsChannel && mKind != Kind::PsChannel))
        return;
    mUnit.source = DemuxUnit::Source::None;
    mUnit.sourceName.clear();
    mUnit.sourceIndex = -1;
    mUnit.started = false;
}

uint64_t DemuxNode::syncErrors() const
{
    return underLock(mSyncErrors);
}

int DemuxNode::psMode() const
{
    return underLock(mPsMode);
}

int DemuxNode::controlIoctl(uint32_t request, void* argument)
{
    // Tested before the request is looked at, so a null argument gives -EFAULT even for a request
    // this node does not know.
    if (!argument)
        return -EFAULT;
    switch (request) {
    case DEMUX_CONTROL_GET_CAPS: {
        auto* caps = static_cast<DemuxControlCaps_cdi*>(argument);
        memset(caps, 0, sizeof *caps);
        caps->maxBitRate = 100000000;
        caps->functions = 0x7;
        caps->tsChannels = 1;
        caps->externalTsInputs = 0;
        caps->internalTsInputs = 1;
        caps->tpidFilters = 4;
        caps->sectionFilters = 0;
        caps->elementaryFilters = 8;
        caps->elementaryFilterModes = (1u << DEMUX_OUTPUT_FORMAT_ES) | (1u << DEMUX_OUTPUT_FORMAT_PES);
        caps->clockFilters = 1;
        return 0;
    }
    case DEMUX_CONTROL_GET_CAPS_EX_VERSIONS:
        *static_cast<uint32_t*>(argument) = 1;
        return 0;
    case DEMUX_CONTROL_GET_CAPS_EX: {
        auto* caps = static_cast<DemuxControlCapsEx_cdi*>(argument);
        caps->words[0] = 1;   // one input
        caps->words[1] = 0;
        return 0;
    }
    case DEMUX_CONTROL_GET_QRT_CAPS:
        memset(argument, 0, sizeof(DemuxControlQrtCaps));
        static_cast<DemuxControlQrtCaps*>(argument)->words[0] = 1;
        return 0;
    default:
        return -ENOTTY;
    }
}

int DemuxNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    if (mKind == Kind::Control)
        return controlIoctl(request, argument);

    // The cases below test the kind first, so a request sent to the wrong node gives -ENOTTY
    // whatever its argument. The null test has to come before the argument is read. Where a value
    // has limits, they are checked before it is stored, so a refused call leaves mUnit as it was.
    switch (request) {
    case DEMUX_TS_CHANNEL_SET_TS_MODE:
        if (mKind != Kind::TsChannel)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        if (!knownTsMode(*static_cast<const uint32_t*>(argument)))
            return -EINVAL;
        mUnit.tsMode = *static_cast<const uint32_t*>(argument);
        return 0;
    case DEMUX_TS_CHANNEL_GET_CAPS:
        if (mKind != Kind::TsChannel)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        memset(argument, 0, sizeof(DemuxTschannelCaps_cdi));
        static_cast<DemuxTschannelCaps_cdi*>(argument)->words[0] = 4;   // TPID filters it feeds
        return 0;
    case DEMUX_PS_CHANNEL_CONFIGURE:
        if (mKind != Kind::PsChannel)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        mPsMode = *static_cast<const uint8_t*>(argument);
        return 0;
    case DEMUX_PS_CHANNEL_GET_CAPS:
        if (mKind != Kind::PsChannel)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        memset(argument, 0, sizeof(DemuxPSchannelCaps));
        static_cast<DemuxPSchannelCaps*>(argument)->words[0] = 1;
        return 0;
    case DEMUX_TPID_FILTER_SET_TPID: {
        if (mKind != Kind::TPidFilter)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        const uint32_t pid = *static_cast<const uint32_t*>(argument);
        // 0xFFFF leaves the choice to the elementary filter's stream id.
        if (pid > DEMUX_PID_MAX && pid != 0xFFFFu)
            return -EINVAL;
        mUnit.pid = pid;
        return 0;
    }
    case DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS:
    case DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC:
    case DEMUX_CLOCK_FILTER_GET_CAPS:
        if (mKind != Kind::ClockFilter)
            return -ENOTTY;
        if (!argument)
            return -EFAULT;
        // The three requests share the tests above but differ in width: the sync id is read back
        // as a 32-bit word, yet attached as a single byte. A negative clockSync is reported as 0;
        // after attaching 3, the answer is 3.
        if (request == DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS)
            *static_cast<uint32_t*>(argument) = mUnit.clockSync < 0 ? 0 : static_cast<uint32_t>(mUnit.clockSync);
        else if (request == DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC)
            mUnit.clockSync = *static_cast<const uint8_t*>(argument);
        else
            *static_cast<uint8_t*>(argument) = 1;
        return 0;
    default:
        return commonIoctl(file, mUnit, request, argument);
    }
}

} // namespace cdisim
