/*
 * Takes a byte stream written into a shared ring and cuts it into packets for the demultiplexer's
 * filters. A writer asks for free space with NEXT_CHUNK, fills it and reports it with CHUNK_READY.
 * consumeLocked then passes the bytes through routeLocked to the channel attached to this input,
 * and for a transport stream packetLocked gives each packet to the filters of its PID. When a
 * decoder is full the rest stays in the ring until the decoder's resume call or a later request.
 * An empty ring is reported by an event, at once or after a quiet time.
 */
#include "cdisim/DemuxInputNode.h"

#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_demux.h"
#include "cdisim/ClockSyncNode.h"
#include "cdisim/DemuxElemFilterNode.h"
#include "cdisim/DemuxNode.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "kz/Clock.h"
#include "kz/Log.h"

#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

const NodeRegistration kNodes{
    {CDI_NODE_DEMUX_INPUT "0", [] { return std::make_shared<DemuxInputNode>(); }},
    {CDI_NODE_DEMUX_INPUT "1", [] { return std::make_shared<DemuxInputNode>(); }},
};

size_t packetSize(uint32_t tsMode)
{
    // The timestamped forms are 4 bytes longer: 192 = 4 + 188 and 134 = 4 + 130. The other
    // functions tell the form by this size alone.
    switch (tsMode) {
    case DEMUX_TS_MODE_TTS: return 192;
    case DEMUX_TS_MODE_QRT: return 130;
    case DEMUX_TS_MODE_QRT_TTS: return 134;
    default: return 188;
    }
}

// The 33-bit base of the packet's program clock reference; false when it
// carries none.
bool pcrBase(const uint8_t* ts, uint64_t& base)
{
    if (!(ts[3] & 0x20) || ts[4] < 7 || !(ts[5] & 0x10))
        return false;
    // Only the 90 kHz base is read, not the extension behind it. The bytes 00 00 AF C8, with the
    // top bit of the next one clear, give 89600 + 400 = 90000.
    base = (uint64_t(ts[6]) << 25) | (uint64_t(ts[7]) << 17) | (uint64_t(ts[8]) << 9) | (uint64_t(ts[9]) << 1) |
           (ts[10] >> 7);
    return true;
}

// The PID of a whole packet of that size; false for a TS packet without
// its sync byte.
bool packetPid(const uint8_t* packet, size_t size, uint32_t& pid)
{
    if (size == 130 || size == 134) {
        const uint8_t* qrt = size == 134 ? packet + 4 : packet;
        // The PID has 12 bits here and 13 in a TS packet. With no sync byte to test, a QRT packet
        // is never refused.
        pid = (static_cast<uint32_t>(qrt[0] & 0x0F) << 8) | qrt[1];
        return true;
    }
    const uint8_t* ts = size == 192 ? packet + 4 : packet;
    if (ts[0] != 0x47)
        return false;
    pid = (static_cast<uint32_t>(ts[1] & 0x1F) << 8) | ts[2];
    return true;
}

template <class M>
M* peer(Simulator& sim, const std::string& node)
{
    return dynamic_cast<M*>(sim.findModelLocked(node));
}

} // namespace

const std::function<void()>& DemuxInputNode::resumeCallLocked()
{
    if (!mResume) {
        // A weak reference: the node may go with a reset while a decoder
        // still keeps the call.
        std::weak_ptr<NodeModel> weak = weak_from_this();
        mResume = [this, weak] {
            if (auto keep = weak.lock())
                resumeLocked();
        };
    }
    return mResume;
}

void DemuxInputNode::setAutoConsume(bool on)
{
    auto guard = lock();
    mAutoConsume = on;
    if (on)
        consumeLocked(mFill);
}

size_t DemuxInputNode::consume(size_t bytes)
{
    auto guard = lock();
    return consumeLocked(bytes);
}

size_t DemuxInputNode::fillLevel() const
{
    return underLock(mFill);
}

size_t DemuxInputNode::ringSize() const
{
    auto guard = lock();
    return mRing.size();
}

uint32_t DemuxInputNode::lowThreshold() const
{
    return underLock(mUnit.lowThreshold);
}

int DemuxInputNode::pacing() const
{
    return underLock(mPacing);
}

uint64_t DemuxInputNode::received() const
{
    return underLock(mReceived);
}

unsigned DemuxInputNode::flushes() const
{
    return underLock(mFlushes);
}

unsigned DemuxInputNode::cutPackets() const
{
    return underLock(mCutPackets);
}

std::vector<uint8_t> DemuxInputNode::ringBytes(size_t offset, size_t length) const
{
    auto guard = lock();
    return mRing.bytes(offset, length);
}

SharedMemory* DemuxInputNode::memoryLocked()
{
    return mRing.size() > 0 ? &mRing : nullptr;
}

int DemuxInputNode::mmap(OpenFile&, size_t length, int prot, int flags, off_t offset, void** address)
{
    return mRing.map(length, prot, flags, offset, address);
}

int DemuxInputNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case DEMUX_SET_BUFFER_SIZE: {
        if (!argument)
            return -EFAULT;
        const uint32_t size = *static_cast<const uint32_t*>(argument);
        if (size == 0)
            return -EINVAL;
        if (size > kMaxRing)
            return -ENOMEM;
        const int result = mRing.resize(size);
        if (result != 0)
            return result;
        mUnit.bufferSize = size;
        // The positions are reset only after the resize has worked. Old ones could point beyond
        // the end of a smaller ring.
        mRead = mWrite = mFill = 0;
        mPartial.clear();
        mReceived = 0;
        mEndPending = false;
        forgetDryLocked();
        return 0;
    }
    case DEMUX_INPUT_FLUSH:
        mRead = mWrite;
        mFill = 0;
        mPartial.clear();
        mEndPending = false;
        ++mFlushes;
        // The ring was emptied on request: that is not running dry.
        forgetDryLocked();
        return 0;
    case DEMUX_INPUT_NEXT_CHUNK: {
        if (!argument)
            return -EFAULT;
        if (mRing.size() == 0)
            return -EINVAL;
        auto* chunk = static_cast<DemuxBufferChunk_cdi*>(argument);
        // The free space may wrap: with a ring of 1000, mWrite at 900 and 300 filled, the chunk is
        // 100 bytes at 900 and auxLength is the 600 from the ring's start.
        const size_t free = mRing.size() - mFill;
        const size_t toEnd = mRing.size() - mWrite;
        chunk->offset = static_cast<uint32_t>(mWrite);
        chunk->length = static_cast<uint32_t>(free < toEnd ? free : toEnd);
        chunk->auxLength = static_cast<uint32_t>(free - chunk->length);
        return 0;
    }
    case DEMUX_INPUT_CHUNK_READY: {
        if (!argument)
            return -EFAULT;
        const uint32_t written = *static_cast<const uint32_t*>(argument);
        if (written > mRing.size() - mFill)
            return -EINVAL;
        mWrite = (mWrite + written) % (mRing.size() ? mRing.size() : 1);
        mFill += written;
        mReceived += written;
        if (mAutoConsume)
            consumeLocked(mFill, true);
        return 0;
    }
    case DEMUX_INPUT_CONSUME_DATA:
        // The end of the stream: whatever is ready goes, as the decoders take
        // it, and a partial packet at its end too.
        mEndPending = true;
        // mEndPending has to be set by now, as consumeLocked acts on it once the ring is empty. If
        // a decoder is full it stays set until a later call gets there.
        consumeLocked(mFill);
        return 0;
    case DEMUX_INPUT_ENABLE_TTS_PACING: {
        const uintptr_t on = argumentValue(argument);
        if (on > 1)
            return -EINVAL;
        mPacing = static_cast<int>(on);
        return 0;
    }
    case DEMUX_INPUT_TTS_PARAMS: {
        if (!argument)
            return -EFAULT;
        auto* params = static_cast<DemuxTtsParams_cdi*>(argument);
        params->params[0] = 0;
        params->params[1] = 0;
        return 0;
    }
    default:
        return commonIoctl(file, mUnit, request, argument);
    }
}

// Moves up to the given number of bytes from the ring into routeLocked and returns how many were
// taken. byItself marks a call that came from the flow of data and not from a request; it delays
// the report of an empty ring.
size_t DemuxInputNode::consumeLocked(size_t bytes, bool byItself)
{
    const size_t before = mFill;
    const size_t want = bytes < mFill ? bytes : mFill;
    size_t taken = 0;
    while (taken < want) {
        // A stretch across the ring's end goes in two pieces: with size 1000, mRead at 900 and 300
        // wanted, first 100 and then 200.
        const size_t toEnd = mRing.size() - mRead;
        const size_t n = want - taken < toEnd ? want - taken : toEnd;
        const size_t used = routeLocked(mRing.data() + mRead, n);
        mRead = (mRead + used) % mRing.size();
        taken += used;
        if (used < n)
            break;   // a decoder is full: the rest waits in the ring
    }
    mFill -= taken;
    uint32_t events = 0;
    // Raised for the crossing only: with a threshold of 100, going from 150 to 80 raises it and
    // from 80 to 20 does not.
    if (mUnit.lowThreshold > 0 && before >= mUnit.lowThreshold && mFill < mUnit.lowThreshold)
        events |= DEMUX_EVENT_LOW_THRESHOLD_CROSSED;
    if (mFill == 0 && mEndPending) {
        // The end of the stream: a packet it left unfinished goes too.
        mEndPending = false;
        if (!mPartial.empty()) {
            KZ_LOG(2, "demux %s: the stream ends in %zu bytes of a packet: dropped", node().c_str(), mPartial.size());
            ++mCutPackets;
            mPartial.clear();
        }
        byItself = false;
    }
    if (before > 0 && mFill == 0) {
        // With automatic consuming the ring can be empty after every write, so only one that stays
        // empty is reported. On request, or at the end of the stream, the event comes at once and
        // a waiting check is called off.
        if (byItself) {
            awaitDryLocked();
        } else {
            forgetDryLocked();
            events |= DEMUX_EVENT_BUFFER_EMPTY;
        }
    }
    raiseEvents(events);
    return taken;
}

void DemuxInputNode::resumeLocked()
{
    if (mAutoConsume && mFill > 0)
        consumeLocked(mFill, true);
}

void DemuxInputNode::awaitDryLocked()
{
    // The time moves on at each drain, but one scheduled check serves them all. Drained at 1000
    // and 1030 with kDryMs at, say, 100, the check runs at 1100, finds 1130 and is scheduled again
    // for the 30 ms left.
    mDryAtMs = Tolvane::Clock::nowMs() + kDryMs;
    if (mDryAwaited)
        return;   // the scheduled check moves on to the new time
    mDryAwaited = true;
    const uint64_t epoch = mDryEpoch;
    std::shared_ptr<NodeModel> keep = shared_from_this();
    sim().schedule(kDryMs, [this, keep, epoch] { dryCheckLocked(epoch); });
}

void DemuxInputNode::dryCheckLocked(uint64_t epoch)
{
    if (epoch != mDryEpoch)
        return;
    const uint64_t now = Tolvane::Clock::nowMs();
    if (now < mDryAtMs) {
        // Written to since: one check per stretch of writes, not one each.
        std::shared_ptr<NodeModel> keep = shared_from_this();
        sim().schedule(static_cast<unsigned>(mDryAtMs - now), [this, keep, epoch] { dryCheckLocked(epoch); });
        return;
    }
    mDryAwaited = false;
    if (mFill == 0)
        raiseEvents(DEMUX_EVENT_BUFFER_EMPTY);
}

void DemuxInputNode::forgetDryLocked()
{
    // A check already scheduled is not taken back but left to find its epoch outdated. Clearing
    // mDryAwaited lets the next drain schedule a new one without waiting for it.
    ++mDryEpoch;
    mDryAwaited = false;
}

const DemuxInputNode::Peers& DemuxInputNode::peersLocked()
{
    Simulator& s = sim();
    // The pointers hold only while the set of nodes is unchanged. After a change they are all
    // looked up again, and a node that is absent or of another type gives null.
    if (mPeers.version == s.nodesVersionLocked())
        return mPeers;
    mPeers.version = s.nodesVersionLocked();
    mPeers.tsChannel = peer<DemuxNode>(s, CDI_NODE_DEMUX_TSCHANNEL "0");
    mPeers.psChannel = peer<DemuxNode>(s, CDI_NODE_DEMUX_PSCHANNEL "0");
    mPeers.filters = peer<DemuxElemFilterNode>(s, CDI_NODE_DEMUX_ELEMENTARYFILTER);
    mPeers.clockFilter = peer<DemuxNode>(s, CDI_NODE_DEMUX_CLOCKFILTER "0");
    for (int i = 0; i < 4; ++i)
        mPeers.tpidFilters[i] = peer<DemuxNode>(s, CDI_NODE_DEMUX_TPIDFILTER + std::to_string(i));
    return mPeers;
}

// Returns how much was used; less than length means that a decoder is full. A TS channel attached
// to this input goes before a PS channel.
size_t DemuxInputNode::routeLocked(const uint8_t* data, size_t length)
{
    const Peers& peers = peersLocked();
    DemuxNode* ts = peers.tsChannel;
    if (ts && ts->unitLocked().source == DemuxUnit::Source::Named && ts->unitLocked().sourceName == node())
        return routeTsLocked(*ts, data, length);
    DemuxNode* ps = peers.psChannel;
    if (ps && ps->unitLocked().source == DemuxUnit::Source::Named && ps->unitLocked().sourceName == node()) {
        // A byte stream for every filter: no more at a time than the
        // fullest decoder could take, should all of it be its own.
        size_t used = peers.filters ? 0 : length;
        while (used < length) {
            // Asked anew for each piece, since the one before may have taken room: with 1000 bytes
            // and room for 300, 300 go and the rest follows as far as room is found.
            const size_t room = peers.filters->roomForSourceLocked(ps->node(), resumeCallLocked());
            if (room == 0)
                break;
            const size_t take = room < length - used ? room : length - used;
            peers.filters->takeBytesLocked(ps->node(), data + used, take);
            used += take;
        }
        ps->unitLocked().packets += used;
        return used;
    }
    // Without a channel attached the data goes nowhere, as in the hardware.
    return length;
}

size_t DemuxInputNode::routeTsLocked(DemuxNode& channel, const uint8_t* data, size_t length)
{
    const size_t size = packetSize(channel.unitLocked().tsMode);
    size_t used = 0;
    if (!mPartial.empty()) {
        // Completes the packet the last call left open: with 100 of 188 bytes kept and 300 coming,
        // 88 finish it, one whole packet follows and 24 are kept.
        const size_t need = size - mPartial.size();
        if (length < need) {
            mPartial.insert(mPartial.end(), data, data + length);
            return length;
        }
        uint8_t whole[192];
        memcpy(whole, mPartial.data(), mPartial.size());
        memcpy(whole + mPartial.size(), data, need);
        // Nothing of data is used and mPartial stays as it is, so the same bytes come again with
        // the next try.
        if (!admitLocked(whole, size))
            return 0;
        packetLocked(channel, whole, size);
        mPartial.clear();
        used = need;
    }
    // While every decoder has room for all of it, no packet needs asking.
    const Peers& peers = peersLocked();
    // One packet more than length / size is asked for, as a margin: 1880 bytes in packets of 188
    // need room for 11 payloads. If it is there, the loop leaves out the check for each packet.
    const bool roomForAll = !peers.filters || peers.filters->leastRoomLocked() / kTsPayload >= length / size + 1;
    while (length - used >= size) {
        // mPartial is empty at this point, so the ring goes on exactly at the start of the refused
        // packet.
        if (!roomForAll && !admitLocked(data + used, size))
            return used;
        packetLocked(channel, data + used, size);
        used += size;
    }
    mPartial.assign(data + used, data + length);
    return length;
}

bool DemuxInputNode::admitLocked(const uint8_t* packet, size_t size)
{
    const Peers& peers = peersLocked();
    if (!peers.filters)
        return true;
    uint32_t pid = 0;
    if (!packetPid(packet, size, pid))
        return true;
    for (int i = 0; i < 4; ++i) {
        DemuxNode* tpid = peers.tpidFilters[i];
        if (!tpid)
            continue;
        const DemuxUnit& unit = tpid->unitLocked();
        if (unit.source != DemuxUnit::Source::TsChannel || unit.sourceIndex != 0 || unit.pid != pid)
            continue;
        if (!peers.filters->admitsLocked(i, kTsPayload, resumeCallLocked()))
            return false;
    }
    return true;
}

void DemuxInputNode::packetLocked(DemuxNode& channel, const uint8_t* packet, size_t size)
{
    ++channel.unitLocked().packets;
    uint32_t pid = 0;
    if (!packetPid(packet, size, pid)) {
        channel.countSyncErrorLocked();
        return;
    }
    const bool qrt = size == 130 || size == 134;
    // Behind its timestamp; a QRT packet carries no clock reference.
    const uint8_t* ts = size == 192 || size == 134 ? packet + 4 : packet;
    const Peers& peers = peersLocked();
    DemuxElemFilterNode* filters = peers.filters;
    DemuxNode* clock = peers.clockFilter;
    // More than one TPID filter may ask for the same PID, so the loop does not stop at a match.
    // admitLocked tests the same conditions and has to change along with these.
    for (int i = 0; i < 4; ++i) {
        DemuxNode* tpid = peers.tpidFilters[i];
        if (!tpid)
            continue;
        DemuxUnit& unit = tpid->unitLocked();
        if (unit.source != DemuxUnit::Source::TsChannel || unit.sourceIndex != 0 || unit.pid != pid)
            continue;
        ++unit.packets;
        if (qrt) {
            if (filters)
                filters->takeQrtPacketLocked(i, ts);
            continue;
        }
        if (filters)
            filters->takeTsPacketLocked(i, ts);
        if (clock) {
            DemuxUnit& c = clock->unitLocked();
            // The clock is taken only from the TPID filter that the clock filter is attached to. A
            // negative clockSync names no clock.
            if (c.started && c.source == DemuxUnit::Source::TPidFilter && c.sourceIndex == i) {
                ++c.packets;
                uint64_t base = 0;
                if (c.clockSync >= 0 && pcrBase(ts, base)) {
                    const std::string sync = CDI_NODE_CLOCK_SYNC + std::to_string(c.clockSync);
                    if (auto* target = peer<ClockSyncNode>(sim(), sync))
                        target->takePcrLocked(clock->node(), base);
                }
            }
        }
    }
}

} // namespace cdisim
