/*
 * Carries out the requests that demultiplexer nodes share and supplies the table that turns
 * request numbers and arguments into text. commonIoctl keeps no settings of its own: it records
 * source, sink and thresholds in the DemuxUnit passed to it, and reads connections back as a base
 * name plus an index. Names from callers pass one check of length and terminator before use. Names
 * given back are interned, because the caller receives a bare pointer that has to stay valid.
 */
#include "cdisim/DemuxNodeBase.h"

#include "cdi/cdi_demux.h"
#include "cdisim/RequestInfo.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace cdisim {

namespace {

// A NUL-terminated name whose stated length matches; empty when not.
std::string deviceName(const void* record)
{
    const auto* n = static_cast<const CDIDeviceName_cdi*>(record);
    if (!n->path || n->length < 1 || n->length > CDI_DEVICE_NAME_MAX)
        return std::string();
    // The last byte is tested first, which guarantees that strlen stops inside the stated length.
    // The length counts the terminator: "abc" must state 4, so that path[3] is NUL and strlen
    // gives 3. A NUL earlier in the name makes strlen come out shorter, and the name is refused.
    // Length 1 yields an empty name, which looks the same as a refusal.
    if (n->path[n->length - 1] != '\0' || strlen(n->path) != n->length - 1)
        return std::string();
    return n->path;
}

std::string byte(const void* argument)
{
    if (!argument)
        return "null";
    return "{" + std::to_string(*static_cast<const uint8_t*>(argument)) + "}";
}

std::string connection(const void* argument)
{
    // There is no null test here, unlike in the input formatters, so the argument must be a record
    // that a successful call has filled.
    const auto* c = static_cast<const ConnectionName_cdi*>(argument);
    return std::string("{name=") + (c->name ? c->name : "null") + ", index=" + std::to_string(c->index) + "}";
}

std::string name(const void* argument)
{
    if (!argument)
        return "null";
    return "{" + deviceName(argument) + "}";
}

std::string filter(const void* argument)
{
    if (!argument)
        return "null";
    const auto* f = static_cast<const DemuxElementaryfilter_cdi*>(argument);
    CDIDeviceName_cdi sink{f->sinkName, f->sinkNameLength};
    return "{format=" + std::to_string(f->outputFormat) + ", streamId=" + hexValue(f->streamId) +
           ", sink=\"" + deviceName(&sink) + "\"}";
}

std::string chunk(const void* argument)
{
    const auto* c = static_cast<const DemuxBufferChunk_cdi*>(argument);
    return "{offset=" + std::to_string(c->offset) + ", length=" + std::to_string(c->length) +
           ", auxLength=" + std::to_string(c->auxLength) + "}";
}

// A row gives the request number, its printed name, the formatter for the argument going in and
// the one for the result coming out; a null pointer stands where nothing is shown. Being listed
// does not mean that commonIoctl answers a request: it returns -ENOTTY for the elementary filter
// and input ones.
const RequestTable kRequests{
    {DEMUX_SUBSCRIBE_EVENTS, "DEMUX_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {DEMUX_GET_EVENTS, "DEMUX_GET_EVENTS", nullptr, &showEvents},
    {DEMUX_GET_CONNECTION_IDS, "DEMUX_GET_CONNECTION_IDS", nullptr, &showWordDecimal},
    {DEMUX_GET_SOURCE_CONNECTION_NAME, "DEMUX_GET_SOURCE_CONNECTION_NAME", nullptr, &connection},
    {DEMUX_GET_SINK_CONNECTION_NAME, "DEMUX_GET_SINK_CONNECTION_NAME", nullptr, &connection},
    {DEMUX_START, "DEMUX_START", nullptr, nullptr},
    {DEMUX_STOP, "DEMUX_STOP", nullptr, nullptr},
    {DEMUX_SET_BUFFER_SIZE, "DEMUX_SET_BUFFER_SIZE", &showWordDecimal, nullptr},
    {DEMUX_SET_LOW_THRESHOLD, "DEMUX_SET_LOW_THRESHOLD", &showWordDecimal, nullptr},
    {DEMUX_SET_HIGH_THRESHOLD, "DEMUX_SET_HIGH_THRESHOLD", &showWordDecimal, nullptr},
    {DEMUX_ATTACH_TPID_FILTER, "DEMUX_ATTACH_TPID_FILTER", &byte, nullptr},
    {DEMUX_ATTACH_TS_CHANNEL, "DEMUX_ATTACH_TS_CHANNEL", &byte, nullptr},
    {DEMUX_ATTACH_SOURCE, "DEMUX_ATTACH_SOURCE", &name, nullptr},
    {DEMUX_ATTACH_SINK, "DEMUX_ATTACH_SINK", &name, nullptr},
    {DEMUX_TS_CHANNEL_SET_TS_MODE, "DEMUX_TS_CHANNEL_SET_TS_MODE", &showWordHex, nullptr},
    {DEMUX_CONTROL_GET_CAPS, "DEMUX_CONTROL_GET_CAPS", nullptr, nullptr},
    {DEMUX_CONTROL_GET_CAPS_EX_VERSIONS, "DEMUX_CONTROL_GET_CAPS_EX_VERSIONS", nullptr, &showWordDecimal},
    {DEMUX_CONTROL_GET_CAPS_EX, "DEMUX_CONTROL_GET_CAPS_EX", nullptr, nullptr},
    {DEMUX_CONTROL_GET_QRT_CAPS, "DEMUX_CONTROL_GET_QRT_CAPS", nullptr, nullptr},
    {DEMUX_TS_CHANNEL_GET_CAPS, "DEMUX_TS_CHANNEL_GET_CAPS", nullptr, nullptr},
    {DEMUX_PS_CHANNEL_CONFIGURE, "DEMUX_PS_CHANNEL_CONFIGURE", &byte, nullptr},
    {DEMUX_PS_CHANNEL_GET_CAPS, "DEMUX_PS_CHANNEL_GET_CAPS", nullptr, nullptr},
    {DEMUX_TPID_FILTER_SET_TPID, "DEMUX_TPID_FILTER_SET_TPID", &showWordDecimal, nullptr},
    {DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE, "DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE", nullptr, &showWordDecimal},
    {DEMUX_ELEMENTARY_FILTER_SET_FILTER, "DEMUX_ELEMENTARY_FILTER_SET_FILTER", &filter, nullptr},
    {DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER, "DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER", nullptr, nullptr},
    {DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS, "DEMUX_CLOCK_FILTER_GET_CLOCK_SYNC_CONNECTION_IDS", nullptr, &showWordDecimal},
    {DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC, "DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC", &byte, nullptr},
    {DEMUX_CLOCK_FILTER_GET_CAPS, "DEMUX_CLOCK_FILTER_GET_CAPS", nullptr, &byte},
    {DEMUX_INPUT_FLUSH, "DEMUX_INPUT_FLUSH", nullptr, nullptr},
    {DEMUX_INPUT_NEXT_CHUNK, "DEMUX_INPUT_NEXT_CHUNK", nullptr, &chunk},
    {DEMUX_INPUT_CHUNK_READY, "DEMUX_INPUT_CHUNK_READY", &showWordDecimal, nullptr},
    {DEMUX_INPUT_CONSUME_DATA, "DEMUX_INPUT_CONSUME_DATA", nullptr, nullptr},
    {DEMUX_INPUT_ENABLE_TTS_PACING, "DEMUX_INPUT_ENABLE_TTS_PACING", &showValueHex, nullptr},
    {DEMUX_INPUT_TTS_PARAMS, "DEMUX_INPUT_TTS_PARAMS", nullptr, nullptr},
};

} // namespace

std::string DemuxNodeBase::nameOf(const void* record)
{
    return deviceName(record);
}

void DemuxNodeBase::splitIndex(const std::string& name, std::string& base, int& index)
{
    // Walks back over trailing digits: "abc12" gives base "abc" and index 12, while "abc" gives
    // index 0. The limit of five digits keeps std::stoi within int, at 99999 or less; a longer run
    // is still cut off the base but yields index 0.
    size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
        --end;
    base = name.substr(0, end);
    index = end < name.size() && name.size() - end < 6 ? std::stoi(name.substr(end)) : 0;
}

const char* DemuxNodeBase::internName(const std::string& name)
{
    // Called with the simulator's lock held, which also guards the set.
    static std::set<std::string>* const names = new std::set<std::string>();
    // Inserting a known name returns the stored one, so the set grows only with distinct names.
    // Set elements do not move when others are added and the set is never deleted, so the pointer
    // stays valid until the process ends.
    return names->insert(name).first->c_str();
}

int DemuxNodeBase::commonIoctl(OpenFile& file, DemuxUnit& unit, uint32_t request, void* argument)
{
    // There are three passes: requests that need no null test here, then a gate for null arguments
    // and unknown requests, then the work itself. A new request with an argument has to be added
    // to both the second and the third switch; missing from the second, it ends as -ENOTTY.
    switch (request) {
    case DEMUX_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case DEMUX_START:
        unit.started = true;
        return 0;
    case DEMUX_STOP:
        unit.started = false;
        return 0;
    default:
        break;
    }
    switch (request) {
    case DEMUX_GET_EVENTS:
    case DEMUX_GET_CONNECTION_IDS:
    case DEMUX_GET_SOURCE_CONNECTION_NAME:
    case DEMUX_GET_SINK_CONNECTION_NAME:
    case DEMUX_SET_BUFFER_SIZE:
    case DEMUX_SET_LOW_THRESHOLD:
    case DEMUX_SET_HIGH_THRESHOLD:
    case DEMUX_ATTACH_TPID_FILTER:
    case DEMUX_ATTACH_TS_CHANNEL:
    case DEMUX_ATTACH_SOURCE:
    case DEMUX_ATTACH_SINK:
        if (!argument)
            return -EFAULT;
        break;
    default:
        return -ENOTTY;
    }
    switch (request) {
    case DEMUX_GET_EVENTS:
        return giveEvents(file, argument);
    case DEMUX_GET_CONNECTION_IDS:
        *static_cast<uint32_t*>(argument) = 0;
        return 0;
    case DEMUX_GET_SOURCE_CONNECTION_NAME:
    case DEMUX_GET_SINK_CONNECTION_NAME: {
        // Attachments by number and by name are answered in the same form. After attaching TPID
        // filter 4 the answer is CDI_NODE_DEMUX_TPIDFILTER with index 4; a named source or sink is
        // split into base and index.
        std::string base;
        int index = 0;
        if (request == DEMUX_GET_SINK_CONNECTION_NAME) {
            if (unit.sinkName.empty())
                return -ENOTCONN;
            splitIndex(unit.sinkName, base, index);
        } else if (unit.source == DemuxUnit::Source::Named) {
            splitIndex(unit.sourceName, base, index);
        } else if (unit.source == DemuxUnit::Source::TPidFilter) {
            base = CDI_NODE_DEMUX_TPIDFILTER;
            index = unit.sourceIndex;
        } else if (unit.source == DemuxUnit::Source::TsChannel) {
            base = CDI_NODE_DEMUX_TSCHANNEL;
            index = unit.sourceIndex;
        } else {
            return -ENOTCONN;
        }
        auto* c = static_cast<ConnectionName_cdi*>(argument);
        memset(c, 0, sizeof *c);
        c->index = static_cast<uint8_t>(index);
        // The local base ends with this case, so the record has to point at the interned copy.
        c->name = internName(base);
        c->id = 0;
        return 0;
    }
    case DEMUX_SET_BUFFER_SIZE:
        unit.bufferSize = *static_cast<const uint32_t*>(argument);
        return 0;
    case DEMUX_SET_LOW_THRESHOLD:
        unit.lowThreshold = *static_cast<const uint32_t*>(argument);
        return 0;
    case DEMUX_SET_HIGH_THRESHOLD:
        unit.highThreshold = *static_cast<const uint32_t*>(argument);
        return 0;
    case DEMUX_ATTACH_TPID_FILTER:
    case DEMUX_ATTACH_TS_CHANNEL: {
        const uint8_t index = *static_cast<const uint8_t*>(argument);
        const bool tpid = request == DEMUX_ATTACH_TPID_FILTER;
        if (index >= (tpid ? 6 : 2))
            return -EINVAL;
        // A unit has one source at a time, so attaching by number clears the name and attaching by
        // name sets the index to -1. The later attach wins.
        unit.source = tpid ? DemuxUnit::Source::TPidFilter : DemuxUnit::Source::TsChannel;
        unit.sourceName.clear();
        unit.sourceIndex = index;
        return 0;
    }
    case DEMUX_ATTACH_SOURCE:
    case DEMUX_ATTACH_SINK: {
        const std::string name = nameOf(argument);
        if (name.empty())
            return -EINVAL;
        if (request == DEMUX_ATTACH_SINK) {
            unit.sinkName = name;
        } else {
            unit.source = DemuxUnit::Source::Named;
            unit.sourceName = name;
            unit.sourceIndex = -1;
        }
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
