/*
 * Turns the capability, PID, mode and clock-sync requests of five demux nodes into ioctls. Four of
 * the classes hand a request code and a pointer to DemuxCommon's ask, which locks, sends and logs
 * a failure. DemuxControl sits directly on Device and so has no ask; it does the same work here
 * with mLock and answered. Results come back through the caller's pointer, while the bool tells
 * only whether the ioctl succeeded.
 */
#include "directcdi/demux/DemuxChannels.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// The control node's answer to a request; a failure logs as the other
// nodes' requests do.
bool answered(int result)
{
    // Zero and positive results both count as success; only a negative one, such as -1, is logged
    // and becomes false.
    if (result < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

} // namespace

DemuxTsChannel::DemuxTsChannel() : DemuxCommon(CDI_NODE_DEMUX_TSCHANNEL, -1) {}

DemuxTsChannel::~DemuxTsChannel() = default;

bool DemuxTsChannel::getCaps(DemuxTschannelCaps_cdi* caps)
{
    return ask(DEMUX_TS_CHANNEL_GET_CAPS, caps);
}

DemuxPsChannel::DemuxPsChannel() : DemuxCommon(CDI_NODE_DEMUX_PSCHANNEL, -1) {}

DemuxPsChannel::~DemuxPsChannel() = default;

bool DemuxPsChannel::configure(uint8_t* mode)
{
    return ask(DEMUX_PS_CHANNEL_CONFIGURE, mode);
}

bool DemuxPsChannel::getCaps(DemuxPSchannelCaps* caps)
{
    return ask(DEMUX_PS_CHANNEL_GET_CAPS, caps);
}

DemuxTPidFilter::DemuxTPidFilter() : DemuxCommon(CDI_NODE_DEMUX_TPIDFILTER, -1) {}

DemuxTPidFilter::~DemuxTPidFilter() = default;

bool DemuxTPidFilter::setTPid(uint32_t pid)
{
    // The parameter is this call's own copy, so its address can serve as the ioctl argument and
    // nothing written there reaches the caller.
    return ask(DEMUX_TPID_FILTER_SET_TPID, &pid);
}

DemuxClockFilter::DemuxClockFilter() : DemuxCommon(CDI_NODE_DEMUX_CLOCKFILTER, -1) {}

DemuxClockFilter::~DemuxClockFilter() = default;

bool DemuxClockFilter::getClockSyncConnectionIds(int* ids)
{
    return ask(DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS, ids);
}

bool DemuxClockFilter::attachClockSync(uint8_t* index)
{
    return ask(DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC, index);
}

bool DemuxClockFilter::getCaps(uint8_t* caps)
{
    return ask(DEMUX_CLOCK_FILTER_GET_CAPS, caps);
}

DemuxControl::DemuxControl() : Device(CDI_NODE_DEMUX_CONTROL, -1) {}

DemuxControl::~DemuxControl() = default;

bool DemuxControl::getCaps(DemuxControlCaps_cdi* caps)
{
    Tolvane::AutoLock lock(mLock);
    if (!answered(request(DEMUX_CONTROL_GET_CAPS, caps)))
        return false;
    // Logged only after a successful request, as the record may hold nothing from the driver
    // otherwise. The lock is still held here.
    KZ_LOG(6, "max bit rate %u, functions 0x%x, TS channels %u, external inputs %u, internal inputs %u, "
              "TPID filters %u, section filters %u, elementary filters %u, filter modes 0x%x, clock filters %u",
           caps->maxBitRate, caps->functions, caps->tsChannels, caps->externalTsInputs, caps->internalTsInputs,
           caps->tpidFilters, caps->sectionFilters, caps->elementaryFilters, caps->elementaryFilterModes,
           caps->clockFilters);
    return true;
}

bool DemuxControl::getCapsExVersions(uint32_t* version)
{
    Tolvane::AutoLock lock(mLock);
    return answered(request(DEMUX_CONTROL_GET_CAPS_EX_VERSIONS, version));
}

bool DemuxControl::getCapEx(DemuxControlCaps_cdi* caps)
{
    Tolvane::AutoLock lock(mLock);
    return answered(request(DEMUX_CONTROL_GET_CAPS_EX, caps));
}

bool DemuxControl::getQrtCaps(DemuxControlQrtCaps* caps)
{
    Tolvane::AutoLock lock(mLock);
    return answered(request(DEMUX_CONTROL_GET_QRT_CAPS, caps));
}

} // namespace DirectCDI
