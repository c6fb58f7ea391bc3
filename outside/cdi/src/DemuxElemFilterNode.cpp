#include "cdisim/DemuxElemFilterNode.h"

#include "cdi/cdi_demux.h"
#include "cdisim/Simulator.h"
#include "cdisim/StreamSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

const NodeRegistration kNodes{
    {CDI_NODE_DEMUX_ELEMENTARYFILTER, [] { return std::make_shared<DemuxElemFilterNode>(); }},
};

constexpr size_t kPesHeader = 9;

// The PTS of an MPEG-2 PES header that has one, else -1.
int64_t headerPts(const uint8_t* pes, size_t header)
{
    if (!(pes[7] & 0x80) || pes[8] < 5 || header < kPesHeader + 5)
        return -1;
    const uint8_t* p = pes + kPesHeader;
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
           (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

} // namespace

DemuxElemFilterNode::Filter& DemuxElemFilterNode::filterOf(OpenFile& file)
{
    return *static_cast<Filter*>(file.state.get());
}

std::vector<DemuxElemFilterNode::Info> DemuxElemFilterNode::filters() const
{
    auto guard = lock();
    std::vector<Info> all;
    for (OpenFile* file : openFiles()) {
        const Filter& f = filterOf(*file);
        all.push_back(f.info);
        all.back().buffered = f.data.size();
    }
    return all;
}

int DemuxElemFilterNode::open(OpenFile& file)
{
    auto filter = std::make_shared<Filter>();
    filter->info.unit.bufferSize = kDefaultBufferSize;
    file.state = filter;
    return 0;
}

int DemuxElemFilterNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    Filter& f = filterOf(file);
    switch (request) {
    case DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE:
        return fillRecord<uint32_t>(argument, static_cast<uint32_t>(f.data.size()));
    case DEMUX_ELEMENTARY_FILTER_SET_FILTER: {
        if (!argument)
            return -EFAULT;
        const auto* record = static_cast<const DemuxElementaryfilter_cdi*>(argument);
        if (record->outputFormat != DEMUX_OUTPUT_FORMAT_ES && record->outputFormat != DEMUX_OUTPUT_FORMAT_PES)
            return -EINVAL;
        const CDIDeviceName_cdi sink{record->sinkName, record->sinkNameLength};
        const std::string name = nameOf(&sink);
        // An empty name is a valid one: the data stays here.
        if (name.empty() && !(record->sinkName && record->sinkNameLength == 1 && record->sinkName[0] == '\0'))
            return -EINVAL;
        f.info.configured = true;
        f.info.outputFormat = record->outputFormat;
        f.info.streamId = record->streamId;
        f.info.sink = name;
        f.info.unit.sinkName = name;
        f.sinkVersion = ~uint64_t(0);
        f.synced = false;
        return 0;
    }
    case DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER:
        if (!argument)
            return -EFAULT;
        f.info.configured = true;
        return 0;
    case DEMUX_STOP:
        f.synced = false;
        return commonIoctl(file, f.info.unit, request, argument);
    default:
        return commonIoctl(file, f.info.unit, request, argument);
    }
}

ssize_t DemuxElemFilterNode::read(OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>&)
{
    Filter& f = filterOf(file);
    if (f.data.empty())
        return -EAGAIN;
    const size_t count = length < f.data.size() ? length : f.data.size();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        out[i] = f.data.front();
        f.data.pop_front();
    }
    file.setReadable(!f.data.empty());
    return static_cast<ssize_t>(count);
}

void DemuxElemFilterNode::takeTsPacketLocked(int tpidIndex, const uint8_t* packet)
{
    for (OpenFile* file : openFiles()) {
        Filter& f = filterOf(*file);
        const DemuxUnit& unit = f.info.unit;
        if (!unit.started || !f.info.configured || unit.source != DemuxUnit::Source::TPidFilter ||
            unit.sourceIndex != tpidIndex)
            continue;
        const bool unitStart = (packet[1] & 0x40) != 0;
        const unsigned adaptation = (packet[3] >> 4) & 3;
        if (!(adaptation & 1))
            continue;   // no payload
        size_t offset = 4;
        if (adaptation & 2)
            offset += 1 + packet[4];
        if (offset >= kTsPacket)
            continue;   // an adaptation field that claims the whole packet
        const uint8_t* payload = packet + offset;
        size_t length = kTsPacket - offset;
        if (unitStart)
            f.synced = true;
        if (!f.synced)
            continue;
        int64_t pts = -1;
        if (unitStart && f.info.outputFormat == DEMUX_OUTPUT_FORMAT_ES && length >= kPesHeader &&
            payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
            const size_t header = kPesHeader + payload[8];
            if (header >= length)
                continue;
            pts = headerPts(payload, header);
            payload += header;
            length -= header;
        }
        ++f.info.unit.packets;
        deliverLocked(*file, f, payload, length, unitStart, pts);
    }
}

void DemuxElemFilterNode::takeBytesLocked(const std::string& sourceName, const uint8_t* data, size_t length)
{
    for (OpenFile* file : openFiles()) {
        Filter& f = filterOf(*file);
        const DemuxUnit& unit = f.info.unit;
        if (!unit.started || !f.info.configured || unit.source != DemuxUnit::Source::Named ||
            unit.sourceName != sourceName)
            continue;
        deliverLocked(*file, f, data, length, false, -1);
    }
}

StreamSink* DemuxElemFilterNode::sinkOf(Filter& f)
{
    Simulator& s = sim();
    if (f.sinkVersion != s.nodesVersionLocked()) {
        f.sinkModel = dynamic_cast<StreamSink*>(s.findModelLocked(f.info.sink));
        f.sinkVersion = s.nodesVersionLocked();
    }
    return f.sinkModel;
}

bool DemuxElemFilterNode::admitsLocked(int tpidIndex, size_t bytes, const std::function<void()>& resume)
{
    for (OpenFile* file : openFiles()) {
        Filter& f = filterOf(*file);
        const DemuxUnit& unit = f.info.unit;
        if (!unit.started || !f.info.configured || f.info.sink.empty() ||
            unit.source != DemuxUnit::Source::TPidFilter || unit.sourceIndex != tpidIndex)
            continue;
        StreamSink* sink = sinkOf(f);
        if (sink && sink->roomLocked() < bytes) {
            sink->awaitRoomLocked(resume);
            return false;
        }
    }
    return true;
}

size_t DemuxElemFilterNode::leastRoomLocked()
{
    size_t room = SIZE_MAX;
    for (OpenFile* file : openFiles()) {
        Filter& f = filterOf(*file);
        if (!f.info.unit.started || !f.info.configured || f.info.sink.empty())
            continue;
        if (StreamSink* sink = sinkOf(f))
            room = std::min(room, sink->roomLocked());
    }
    return room;
}

size_t DemuxElemFilterNode::roomForSourceLocked(const std::string& sourceName, const std::function<void()>& resume)
{
    size_t room = SIZE_MAX;
    StreamSink* fullest = nullptr;
    for (OpenFile* file : openFiles()) {
        Filter& f = filterOf(*file);
        const DemuxUnit& unit = f.info.unit;
        if (!unit.started || !f.info.configured || f.info.sink.empty() ||
            unit.source != DemuxUnit::Source::Named || unit.sourceName != sourceName)
            continue;
        StreamSink* sink = sinkOf(f);
        if (sink && sink->roomLocked() < room) {
            room = sink->roomLocked();
            fullest = sink;
        }
    }
    if (room == 0 && fullest)
        fullest->awaitRoomLocked(resume);
    return room;
}

void DemuxElemFilterNode::deliverLocked(OpenFile& file, Filter& f, const uint8_t* data, size_t length,
                                        bool unitStart, int64_t pts)
{
    if (!f.info.sink.empty()) {
        f.info.delivered += length;
        if (StreamSink* sink = sinkOf(f)) {
            if (f.info.outputFormat == DEMUX_OUTPUT_FORMAT_ES)
                sink->takeElementaryLocked(data, length, pts);
            else
                sink->takePesLocked(data, length, unitStart);
        }
        return;
    }
    if (f.data.size() + length > f.info.unit.bufferSize) {
        f.info.discarded += length;
        raiseEventsOn(file, DEMUX_EVENT_DATA_DISCARDED);
        return;
    }
    f.data.insert(f.data.end(), data, data + length);
    f.info.delivered += length;
    file.setReadable(true);
    if (f.info.unit.highThreshold > 0 && f.data.size() >= f.info.unit.highThreshold)
        raiseEventsOn(file, DEMUX_EVENT_HIGH_THRESHOLD_CROSSED);
}

} // namespace cdisim
