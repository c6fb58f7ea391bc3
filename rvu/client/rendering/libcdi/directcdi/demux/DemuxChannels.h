#pragma once

#include "directcdi/demux/DemuxCommon.h"

namespace DirectCDI {

// The thin demux nodes: one class per node kind, each turning its few
// requests into ioctls under the device lock.

// "/dev/vaz/demux0/tschannel<n>": splits the input into transport packets.
class DemuxTsChannel : public DemuxCommon
{
public:
    DemuxTsChannel();
    ~DemuxTsChannel() override;

    bool getCaps(DemuxTschannelCaps_cdi* caps);
};

// "/dev/vaz/demux0/pschannel<n>": a program stream's path.
class DemuxPsChannel : public DemuxCommon
{
public:
    DemuxPsChannel();
    ~DemuxPsChannel() override;

    bool configure(uint8_t* mode);
    bool getCaps(DemuxPSchannelCaps* caps);
};

// "/dev/vaz/demux0/tpidfilter<n>": passes the packets of one PID.
class DemuxTPidFilter : public DemuxCommon
{
public:
    DemuxTPidFilter();
    ~DemuxTPidFilter() override;

    bool setTPid(uint32_t pid);
};

// "/dev/vaz/demux0/clockfilter<n>": takes the program clock to a clock sync.
class DemuxClockFilter : public DemuxCommon
{
public:
    DemuxClockFilter();
    ~DemuxClockFilter() override;

    bool getClockSyncConnectionIds(int* ids);
    bool attachClockSync(uint8_t* index);
    bool getCaps(uint8_t* caps);
};

// "/dev/vaz/demux0/control": the demux's capabilities.
class DemuxControl : public Device
{
public:
    DemuxControl();
    ~DemuxControl() override;

    bool getCaps(DemuxControlCaps_cdi* caps);   // logged on success
    bool getCapsExVersions(uint32_t* version);
    bool getCapEx(DemuxControlCaps_cdi* caps);  // the driver fills the first 12 bytes
    bool getQrtCaps(DemuxControlQrtCaps* caps);
};

} // namespace DirectCDI
