/*
 * Turns the packets of a demultiplexer input into elementary or PES data, separately for each open
 * file. SET_FILTER chooses the format and the sink, and the unit's source decides which data
 * reaches a file: transport and QRT packets by TPID index, plain bytes by source name. Each path
 * ends in deliverLocked, which hands the bytes to the decoder named as sink or keeps them for
 * read(). The sender is meant to ask admitsLocked or roomForSourceLocked first, so that a full
 * decoder holds the input back instead of being overrun.
 */
#include "cdisim/DemuxElemFilterNode.h"

#include "cdi/cdi_demux.h"
#include "cdisim/Simulator.h"
#include "cdisim/StreamSink.h"

#include "kz/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

const NodeRegistration kNodes{
    {CDI_NODE_DEMUX_ELEMENTARYFILTER, [] { return std::make_shared<DemuxElemFilterNode>(); }},
};

constexpr size_t kPesHeader = 9;

// The PTS of an MPEG-2 PES header that has one, else -1.
int64_t headerPts(const uint8_t* pes, size_t header)
{
    // Bit 0x80 of the flags says there is a PTS. It takes 5 bytes after the 9 fixed ones, so a
    // header under 14 bytes cannot hold it.
    if (!(pes[7] & 0x80) || pes[8] < 5 || header < kPesHeader + 5)
        return -1;
    const uint8_t* p = pes + kPesHeader;
    // The 33 bits are spread as 3, 15 and 15 with a marker bit after each group. The bytes 21 00
    // 05 BF 21 give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
           (int64_t(p[3]) << 7) | (int64_t(p[4]) >> 1);
}

// The most of a video frame's start held back while its time is looked for:
// the user data follows the picture header closely, so a frame whose first
// bytes hold none carries none.
constexpr size_t kMaxVideoHead = 4096;
// No audio frame the box plays is longer.
constexpr size_t kMaxAudioPes = 40000;

bool startCodeAt(const uint8_t* p, size_t at, size_t size)
{
    return at + 3 < size && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

// The time of a video frame from the items of its first user data, as a
// 90 kHz PTS: -1 when the frame has none, -2 while the held bytes do not
// yet tell.
int64_t videoFrameTime(const std::vector<uint8_t>& head)
{
    const uint8_t* p = head.data();
    const size_t size = head.size();
    size_t at = 0;
    for (;; ++at) {
        if (at + 3 >= size)
            return -2;
        if (!startCodeAt(p, at, size))
            continue;
        const uint8_t code = p[at + 3];
        if (code == 0xB2)
            break;
        // Headers that come before a picture's user data; anything else (its
        // slices, the sequence end) means the frame has none.
        if (code != 0x00 && code != 0xB3 && code != 0xB5 && code != 0xB8)
            return -1;
    }
    at += 4;
    while (at + 1 < size) {
        if (at + 2 < size && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1)
            return -1;   // the user data ends without a time
        const uint8_t length = p[at];
        const uint8_t type = p[at + 1];
        if (type == 2) {
            if (at + 7 > size)
                return -2;
            const uint8_t* t = p + at + 2;
            // The value has 32 bits in pieces of 2, 7, 8, 7 and 8, and counts 300 to one 90 kHz
            // tick. The bytes 00 03 37 7C C0 give 27000000, and so a PTS of 90000.
            const uint64_t ticks = (uint64_t(t[0] & 0x03) << 30) | (uint64_t(t[1] & 0x7F) << 23) |
                                   (uint64_t(t[2]) << 15) | (uint64_t(t[3] & 0x7F) << 8) | t[4];
            return static_cast<int64_t>(ticks / 300);
        }
        if (length == 0 && type == 0)
            return -1;   // stuffing, not an item
        // The length counts the type byte but not itself, so length 3 moves on by 4. For type 0xFF
        // it leaves out the type byte too and moves on by 5. The step is at least 1, so the loop
        // ends.
        at += type == 0xFF ? size_t(length) + 2 : size_t(length) + 1;
    }
    return -2;
}

// The 33-bit value of a PES time field (prefix and marker bits aside).
uint64_t timeField(const uint8_t* t)
{
    return (uint64_t(t[0] & 0x0E) << 29) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] & 0xFE) << 14) |
           (uint64_t(t[3]) << 7) | (uint64_t(t[4]) >> 1);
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
        // The checks come before the first assignment, so a refused call leaves the earlier filter
        // as it was.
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
        // This value stands for "not looked up yet": the next sinkOf() finds the new sink by name
        // instead of using the pointer kept for the old one.
        f.sinkVersion = ~uint64_t(0);
        f.synced = false;
        f.qrt = Qrt{};
        return 0;
    }
    case DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER:
        if (!argument)
            return -EFAULT;
        f.info.configured = true;
        return 0;
    case DEMUX_STOP:
        // Packets are missed while stopped, so what was half gathered is dropped and delivery
        // waits for the start of a new unit.
        f.synced = false;
        f.qrt = Qrt{};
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
    // Readiness follows the buffer. It has to be cleared with the last byte, or a poll would go on
    // reporting data that read() cannot give.
    file.setReadable(!f.data.empty());
    return static_cast<ssize_t>(count);
}

// Gives one transport packet to each started, configured file whose source is this TPID filter.
// Until a unit start has been seen packets are skipped, so a sink does not begin in the middle of
// a PES.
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
        // The adaptation field is a length byte and that many more: packet[4] = 7 moves the
        // payload to 12, leaving 176 of 188 bytes.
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
        // For ES the PES header is taken off and only its time is kept; payload[8] = 5 makes it 14
        // bytes long. For PES the header stays in the data, so pts stays -1.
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

void DemuxElemFilterNode::takeQrtPacketLocked(int tpidIndex, const uint8_t* packet)
{
    for (OpenFile* file : openFiles()) {
        Filter& f = filterOf(*file);
        const DemuxUnit& unit = f.info.unit;
        if (!unit.started || !f.info.configured || unit.source != DemuxUnit::Source::TPidFilter ||
            unit.sourceIndex != tpidIndex)
            continue;
        const uint8_t* payload = packet + 3;
        const bool frameStart = (packet[0] & 0x40) || (payload[0] == 0 && payload[1] == 0 && payload[2] == 1 &&
                                                      payload[3] == 0xB3);
        // The kind is settled by the first packet that shows a beginning and holds until
        // SET_FILTER or DEMUX_STOP resets it. The video test goes first, because a low nibble of 4
        // has the 0x04 bit set as well.
        if (f.qrt.kind == Qrt::Kind::Unknown) {
            if (frameStart && (packet[2] & 0x04)) {
                f.qrt.kind = Qrt::Kind::Video;
            } else if ((packet[2] & 0x0F) == 4) {
                for (size_t at = 0; at + 3 < kQrtPayload; ++at) {
                    if (startCodeAt(payload, at, kQrtPayload) && (payload[at + 3] == 0xC0 || payload[at + 3] == 0xBD)) {
                        f.qrt.kind = Qrt::Kind::Audio;
                        break;
                    }
                }
            }
            if (f.qrt.kind == Qrt::Kind::Unknown)
                continue;   // nothing to start from yet
        }
        ++f.info.unit.packets;
        if (f.qrt.kind == Qrt::Kind::Video)
            qrtVideoLocked(*file, f, packet);
        else if ((packet[2] & 0x0F) == 4)
            qrtAudioLocked(*file, f, payload);
    }
}

// Writes a PES header in front of data that has none. For ES there is nothing to write, as the
// time goes along with the data itself. A length of 0 stands for an unknown one.
void DemuxElemFilterNode::startUnitLocked(OpenFile& file, Filter& f, uint8_t streamId, size_t length, int64_t pts)
{
    if (f.info.outputFormat != DEMUX_OUTPUT_FORMAT_PES)
        return;
    // The MPEG-2 form the decoders read elsewhere; a video frame's length
    // is left open, as in a transport stream.
    uint8_t header[14] = {0x00, 0x00, 0x01, streamId, 0, 0, 0x80, 0x00, 0x00};
    size_t size = 9;
    if (pts >= 0) {
        header[7] = 0x80;
        header[8] = 5;
        const uint64_t v = static_cast<uint64_t>(pts) & 0x1FFFFFFFFull;
        header[9] = static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E));
        header[10] = static_cast<uint8_t>(v >> 22);
        header[11] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
        header[12] = static_cast<uint8_t>(v >> 7);
        header[13] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
        size = 14;
    }
    // The length field leaves out the first 6 bytes: 100 bytes of data behind a 14-byte header
    // give 108, written as 00 6C. A total that does not fit in 16 bits leaves the field at 0.
    const size_t total = length == 0 ? 0 : length + size - 6;
    if (total > 0 && total <= 0xFFFF) {
        header[4] = static_cast<uint8_t>(total >> 8);
        header[5] = static_cast<uint8_t>(total);
    }
    deliverLocked(file, f, header, size, true, -1);
}

// Sends the held start of a video frame once its time is known. The frame goes without a time when
// it has none, when force is set because the next frame has begun, or when kMaxVideoHead bytes
// have not told. Afterwards the head is empty, which lets qrtVideoLocked pass later packets
// straight on.
void DemuxElemFilterNode::releaseHeadLocked(OpenFile& file, Filter& f, bool force)
{
    Qrt& q = f.qrt;
    if (q.head.empty())
        return;
    int64_t pts = videoFrameTime(q.head);
    if (pts == -2) {
        if (!force && q.head.size() < kMaxVideoHead)
            return;
        pts = -1;
    }
    startUnitLocked(file, f, 0xE0, 0, pts);
    deliverLocked(file, f, q.head.data(), q.head.size(), false, pts);
    q.head.clear();
}

void DemuxElemFilterNode::qrtVideoLocked(OpenFile& file, Filter& f, const uint8_t* packet)
{
    if (!(packet[2] & 0x04))
        return;   // auxiliary data, not the picture's
    const uint8_t* payload = packet + 3;
    Qrt& q = f.qrt;
    const bool frameStart = (packet[0] & 0x40) || (payload[0] == 0 && payload[1] == 0 && payload[2] == 1 &&
                                                  payload[3] == 0xB3);
    if (frameStart) {
        // What is still held of the last frame has to go first, since assign() below replaces it.
        releaseHeadLocked(file, f, true);
        q.inFrame = true;
        q.head.assign(payload, payload + kQrtPayload);
        releaseHeadLocked(file, f, false);
        return;
    }
    if (!q.inFrame)
        return;   // the rest of a frame whose start went by
    if (!q.head.empty()) {
        q.head.insert(q.head.end(), payload, payload + kQrtPayload);
        releaseHeadLocked(file, f, false);
        return;
    }
    deliverLocked(file, f, payload, kQrtPayload, false, -1);
}

// Walks the payload in two states: with q.left above 0 it passes on the body of the current PES,
// else it gathers the next header in q.header. Both last across calls, so a PES may span many
// packets.
void DemuxElemFilterNode::qrtAudioLocked(OpenFile& file, Filter& f, const uint8_t* payload)
{
    Qrt& q = f.qrt;
    size_t at = 0;
    while (at < kQrtPayload) {
        // A PES marked skip is counted down like any other, so the search for the next start code
        // resumes behind it and not inside its data.
        if (q.left > 0) {
            const size_t n = std::min(q.left, kQrtPayload - at);
            if (!q.skip)
                deliverLocked(file, f, payload + at, n, false, -1);
            q.left -= n;
            at += n;
            continue;
        }
        // Finding the next PES: its start code and stream id, then its
        // header, byte by byte, since either may straddle two packets.
        const uint8_t b = payload[at++];
        std::vector<uint8_t>& h = q.header;
        // Matches 00 00 01 a byte at a time. A further 0 after two keeps both, so 00 00 00 01
        // still matches; another wrong byte starts anew.
        if (h.size() < 3) {
            if (h.size() < 2 ? b == 0 : b == 1)
                h.push_back(b);
            else if (!(h.size() == 2 && b == 0))
                h.assign(b == 0 ? 1 : 0, 0);
            continue;
        }
        if (h.size() == 3 && b != 0xC0 && b != 0xBD) {
            h.assign(b == 0 ? 1 : 0, 0);
            continue;
        }
        h.push_back(b);
        const size_t total = h.size() >= 6 ? 6 + ((size_t(h[4]) << 8) | h[5]) : 0;
        if (h.size() == 6 && total > kMaxAudioPes) {
            KZ_LOG(2, "QRT audio: a PES of %zu bytes is longer than any audio frame: dropped", total);
            ++f.info.malformed;
            h.clear();
            continue;
        }
        const bool mpeg1 = h[3] == 0xC0;
        // For stream 0xC0 the header is 11 bytes with the time at byte 6. For 0xBD it is 9 bytes
        // plus the count in byte 8, so a count of 5 gives 14 with the time at byte 9.
        const size_t headerSize = mpeg1 ? 11 : (h.size() >= 9 ? 9 + size_t(h[8]) : 9);
        if (h.size() < headerSize || h.size() < 9)
            continue;
        int64_t pts = -1;
        bool bad = headerSize > total;
        if (!bad && mpeg1) {
            bad = (h[6] >> 4) != 0x2;
            pts = static_cast<int64_t>(timeField(h.data() + 6) / 300);
        } else if (!bad && (h[7] & 0x80)) {
            bad = headerSize < 14 || (h[9] >> 4) < 0x2;
            pts = bad ? -1 : static_cast<int64_t>(timeField(h.data() + 9));
        }
        q.left = total > headerSize ? total - headerSize : 0;
        q.skip = bad;
        if (bad) {
            KZ_LOG(2, "QRT audio: a PES (stream 0x%02X) with an unreadable header: dropped", h[3]);
            ++f.info.malformed;
        } else if (q.left > 0) {
            startUnitLocked(file, f, h[3], q.left, pts);
            // The first bytes carry the time; in format 2 it went with the header.
            const size_t n = std::min(q.left, kQrtPayload - at);
            deliverLocked(file, f, payload + at, n, false, f.info.outputFormat == DEMUX_OUTPUT_FORMAT_PES ? -1 : pts);
            q.left -= n;
            at += n;
        }
        h.clear();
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
    // The lookup by name is repeated only when the set of nodes has changed, because the pointer
    // is not owned and need not outlive its node. A name without a StreamSink is remembered as
    // null in the same way.
    if (f.sinkVersion != s.nodesVersionLocked()) {
        f.sinkModel = dynamic_cast<StreamSink*>(s.findModelLocked(f.info.sink));
        f.sinkVersion = s.nodesVersionLocked();
    }
    return f.sinkModel;
}

// Asks for all files before the packet is given to one of them, so it is not delivered to one
// decoder and then held back for another. A file without a sink holds nothing back, as its own
// buffer discards instead. The first decoder found full gets resume to call when it has room.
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

// The least room over the started, configured files with a sink, whatever their source, so it may
// be stricter than a given packet needs. SIZE_MAX means that no decoder sets a limit.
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
    // A callback is asked for only when there is no room at all; with some room the caller sends
    // that much and asks again.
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
    // A piece is kept whole or not at all: with 90 of 100 bytes used, 20 more are all discarded
    // and the event reports it.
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
