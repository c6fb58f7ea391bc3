#pragma once

#include "cdisim/NodeModel.h"

#include <string>

namespace cdisim {

// What every demux channel, filter and the input keep: their attachments,
// their buffer settings and whether they run.
struct DemuxUnit {
    enum class Source { None, Named, TPidFilter, TsChannel };

    static constexpr uint32_t kNoPid = 0xFFFFFFFFu;

    Source source = Source::None;
    std::string sourceName;     // Named: the device name as attached
    int sourceIndex = -1;       // TPidFilter, TsChannel: the index
    std::string sinkName;
    bool started = false;
    uint32_t bufferSize = 0;
    uint32_t lowThreshold = 0;
    uint32_t highThreshold = 0;
    uint32_t tsMode = 0;
    uint32_t pid = kNoPid;
    int clockSync = -1;
    uint64_t packets = 0;       // packets that passed this unit
};

// The requests every demux node but the control takes ('C' 0 to 14), on a
// unit that the node kind chooses: the node's own, or one per open.
class DemuxNodeBase : public NodeModel
{
protected:
    // -ENOTTY for a request that is not a common one.
    int commonIoctl(OpenFile& file, DemuxUnit& unit, uint32_t request, void* argument);

    // "/dev/vaz/demux0/tpidfilter" for "/dev/vaz/demux0/tpidfilter3", and 3.
    static void splitIndex(const std::string& name, std::string& base, int& index);
    // A device name as a driver stores it: text that lives as long as the process.
    static const char* internName(const std::string& name);
    // The name of a name record; empty when the record is not well formed.
    static std::string nameOf(const void* record);
};

} // namespace cdisim
