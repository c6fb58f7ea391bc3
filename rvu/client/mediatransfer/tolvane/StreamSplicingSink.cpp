/*
 * Sits between a buffer source and the next sink, passes buffers down and returns them up, and
 * watches the passing transport stream for the PTS at which a splice is due. A state kept on the
 * stage's selector decides what happens to a buffer: pass it, scan it first, or send it back
 * unplayed once the end of the content has gone by. setPtsTrigger arms the scan; flush, a new
 * stream definition, advanceIFrame, clearPtsTrigger and shutdown return to plain passing. Play
 * controls go on to the next stage and its events to the listener, except the decoder's own PTS
 * trigger.
 */
#include "StreamSplicingSink.h"

#include "BufferFlags.h"
#include "StageForwarding.h"

#include "IDmaMemService.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <cassert>

KZ_LOG_MODULE()

#define PAVO_ASSERT_STAGE_THREAD() assert(mSelector.isCurrent())

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

constexpr unsigned kTsPacket = 188;
constexpr unsigned kTtsHeader = 4;
// A PTS has 33 bits, so its high word is 0 or 1; 2 cannot come from a real one.
constexpr uint32_t kClearedTriggerHigh = 2;
// A PTS this far past the trigger still counts as reached (about 13 hours):
// further on it is taken for one before the trigger that wrapped.
constexpr uint64_t kReachWindow = 0xFFFFFFFFull;

} // namespace

StreamSplicingSink::StreamSplicingSink(Tolvane::Selector* selector)
    : mSink(nullptr), mPlayControl(nullptr), mSource(nullptr), mListener(nullptr), mSplicingListener(nullptr),
      mToken(0), mMode(kModeNormal), mTriggerLow(0), mTriggerHigh(kClearedTriggerHigh), mSplice(false),
      mState(kPassing), mSelector(selector, "StreamSplicingSink", this)
{
}

StreamSplicingSink::~StreamSplicingSink() = default;

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

void StreamSplicingSink::shutdown()
{
    mSelector.call(this, &StreamSplicingSink::doShutdown);
}

void StreamSplicingSink::setStreamSplicingSinkListener(StreamSplicingSinkListener* listener)
{
    mSelector.post(this, &StreamSplicingSink::doSetListener, listener);
}

// Waits until the worker has run, so a listener call made by the worker comes before this returns.
// The result is true whether the trigger was armed or the stage was already waiting for a drain.
bool StreamSplicingSink::setPtsTrigger(uint64_t pts, bool splice)
{
    mSelector.call(this, &StreamSplicingSink::doSetPtsTrigger, pts, splice);
    return true;
}

void StreamSplicingSink::clearPtsTrigger()
{
    mSelector.post(this, &StreamSplicingSink::doClearPtsTrigger);
}

StreamSplicingSink::State StreamSplicingSink::getState()
{
    State state = kPassing;
    mSelector.call(this, &StreamSplicingSink::doGetState, state);
    return state;
}

void StreamSplicingSink::queueData(IDmaBuffer* buffer, int length, int offset)
{
    mSelector.post(this, &StreamSplicingSink::doQueueData, buffer, length, offset);
}

void StreamSplicingSink::queueFrameMap(const std::string& frameMap, int frameCount)
{
    mSelector.post(this, &StreamSplicingSink::doQueueFrameMap, frameMap, frameCount);
}

void StreamSplicingSink::flush()
{
    mSelector.call(this, &StreamSplicingSink::doFlush);
}

void StreamSplicingSink::setBufferSource(DmaBufferSource* source)
{
    mSelector.post(this, &StreamSplicingSink::doSetBufferSource, source);
}

void StreamSplicingSink::notifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    mSelector.post(this, &StreamSplicingSink::doNotifyDataConsumed, sink, buffer);
}

void StreamSplicingSink::setBufferSink(DmaBufferSink* sink)
{
    mSelector.post(this, &StreamSplicingSink::doSetBufferSink, sink);
}

void StreamSplicingSink::setMode(Mode mode)
{
    // On the caller's thread like the other commands, so that it keeps its
    // place among them on the way down.
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    // doQueueData reads this while passing: there a closed socket starts the drain wait only in
    // normal mode.
    mMode = mode;
    mPlayControl->setMode(mode);
}

bool StreamSplicingSink::advanceIFrame(uint32_t& timeMs)
{
    bool result = false;
    mSelector.call(this, &StreamSplicingSink::doAdvanceIFrame, timeMs, result);
    return result;
}

void StreamSplicingSink::setStreamDefinition(const StreamDefinition& definition)
{
    mSelector.call(this, &StreamSplicingSink::doSetStreamDefinition, definition);
}

void StreamSplicingSink::updateStreamToken(uint8_t token)
{
    mSelector.call(this, &StreamSplicingSink::doUpdateStreamToken, token);
}

void StreamSplicingSink::setPlayControlListener(PlayControlListener* listener)
{
    mSelector.call(this, &StreamSplicingSink::doSetPlayControlListener, listener);
}

void StreamSplicingSink::setPlayControl(PlayControl* next)
{
    mSelector.call(this, &StreamSplicingSink::doSetPlayControl, next);
}

// Plain forwards, on the caller's thread: this stage has nothing to add.



bool StreamSplicingSink::isFrameQueueEmpty()
{
    PAVO_STAGE_PASS_DOWN(2, isFrameQueueEmpty(), false);
}

bool StreamSplicingSink::peekIFrame(uint32_t& timeMs)
{
    PAVO_STAGE_PASS_DOWN(2, peekIFrame(timeMs), false);
}

void StreamSplicingSink::play(int32_t speed) { PAVO_STAGE_PASS_DOWN(2, play(speed), ); }
void StreamSplicingSink::step() { PAVO_STAGE_PASS_DOWN(2, step(), ); }
void StreamSplicingSink::pause() { PAVO_STAGE_PASS_DOWN(2, pause(), ); }
void StreamSplicingSink::blind() { PAVO_STAGE_PASS_DOWN(2, blind(), ); }
void StreamSplicingSink::mute(bool on) { PAVO_STAGE_PASS_DOWN(2, mute(on), ); }

void StreamSplicingSink::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    PAVO_STAGE_PASS_DOWN(2, updateAudioSelection(pid, type), );
}

void StreamSplicingSink::updateVideoPid(uint32_t pid) { PAVO_STAGE_PASS_DOWN(2, updateVideoPid(pid), ); }
void StreamSplicingSink::updateSubtitlePid(uint32_t pid) { PAVO_STAGE_PASS_DOWN(2, updateSubtitlePid(pid), ); }

void StreamSplicingSink::parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                                       bool reverse)
{
    PAVO_STAGE_PASS_DOWN(2, parseFrameMap(frameMap, frameCount, currentTimeMs, reverse), );
}

void StreamSplicingSink::notifyThresholdCrossed(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyThresholdCrossed(from));
}

void StreamSplicingSink::notifyStreamDrained(PlayControl* from) { PAVO_STAGE_PASS_UP(2, notifyStreamDrained(from)); }

void StreamSplicingSink::notifyPtsTriggered(PlayControl*)
{
    // The decoder's own trigger is not used where this stage is.
}

void StreamSplicingSink::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token,
                                        PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyFrameMap(frameMap, frameCount, token, from));
}

// ---------------------------------------------------------------------------
// On the stage's thread

void StreamSplicingSink::doShutdown()
{
    PAVO_ASSERT_STAGE_THREAD();
    // Calls that run after this find null neighbours, so the methods below must check each pointer
    // before using it.
    mSink = nullptr;
    mSource = nullptr;
    mPlayControl = nullptr;
    mListener = nullptr;
    mSplicingListener = nullptr;
    mState = kPassing;
}

void StreamSplicingSink::doSetListener(StreamSplicingSinkListener* listener)
{
    PAVO_ASSERT_STAGE_THREAD();
    mSplicingListener = listener;
}

void StreamSplicingSink::doSetPtsTrigger(uint64_t pts, bool splice)
{
    PAVO_ASSERT_STAGE_THREAD();
    KZ_LOG(5, "mState is [%d]", mState);
    if (mState == kWaitingForDrain) {
        // The end of the current content has already passed: what the
        // trigger waits for comes with the drain.
        KZ_LOG(4, "We're already waiting for a drain for the current ad");
        if (mSplicingListener)
            mSplicingListener->notifyPtsReached();
        else
            KZ_LOG(1, "No StreamSplicingSinkListener set!");
        return;
    }
    // Kept as two words and joined again in scanForTrigger: 0x100000005 gives low 5 and high 1.
    // Arming again replaces the earlier trigger.
    mTriggerLow = static_cast<uint32_t>(pts);
    mTriggerHigh = static_cast<uint32_t>(pts >> 32);
    mSplice = splice;
    mState = kWaitingForPts;
    KZ_LOG(4, "PTS trigger armed at %llu, splice %s", static_cast<unsigned long long>(pts),
           splice ? "true" : "false");
}

void StreamSplicingSink::doClearPtsTrigger()
{
    PAVO_ASSERT_STAGE_THREAD();
    KZ_LOG(6, "clear PTS trigger");
    mTriggerLow = 0;
    mTriggerHigh = kClearedTriggerHigh;
    // This leaves the drain wait too, so buffers pass again from here on.
    mState = kPassing;
}

void StreamSplicingSink::doGetState(State& state)
{
    state = mState;
}

void StreamSplicingSink::giveBack(IDmaBuffer* buffer)
{
    if (mSource)
        mSource->notifyDataConsumed(this, buffer);
    else
        KZ_LOG(1, "No bufferSource set!");
}

void StreamSplicingSink::passDown(IDmaBuffer* buffer, int length, int offset)
{
    // The duty to return the buffer goes down with it; it comes home through notifyDataConsumed.
    if (mSink) {
        mSink->queueData(buffer, length, offset);
        return;
    }
    // Nobody would ever give it back: it goes home instead of being lost.
    KZ_LOG(1, "No BufferSink set! buffer of %d bytes returned unplayed", length);
    giveBack(buffer);
}

void StreamSplicingSink::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (!buffer)
        return;
    // Checked before the state, so that data of a stream left behind can neither hit the trigger
    // nor start the drain wait.
    if (buffer->getStreamToken() != mToken) {
        KZ_LOG(2, "Discarding stale stream data");
        giveBack(buffer);
        return;
    }
    KZ_LOG(5, "Queuing data! length[%d] offset[%d] flags[%d] [%p]", length, offset, buffer->getFlags(),
           static_cast<void*>(buffer));
    switch (mState) {
    case kPassing:
        // The closing buffer itself still goes down; those after it are returned until something
        // sets the state back to passing.
        if ((buffer->getFlags() & kMediaSocketClosed) && mMode == kModeNormal)
            mState = kWaitingForDrain;   // the end of the content passes; the rest belongs to the drain
        passDown(buffer, length, offset);
        break;
    case kWaitingForPts:
        if (mDefinition.TsType == pavo_rendering::kTsMpeg) {
            // Scanned before it is passed on: a splice marks this very buffer as the last one, and
            // the next stage must see that mark.
            scanForTrigger(buffer, length, offset);
        } else {
            // Nothing to look into: the data still plays, only the trigger
            // cannot be seen.
            KZ_LOG(1, "Stream type is not kTsTypeMpegTs");
        }
        // Content that ends before the trigger counts as having reached it, or the listener would
        // wait for a PTS that can no longer come. On a splice scanForTrigger has already told the
        // listener and set this state, so the check keeps it from being told twice.
        if ((buffer->getFlags() & kMediaSocketClosed) && mState != kWaitingForDrain) {
            mState = kWaitingForDrain;
            if (mSplicingListener)
                mSplicingListener->notifyPtsReached();
            else
                KZ_LOG(1, "No StreamSplicingSinkListener set!");
        }
        passDown(buffer, length, offset);
        break;
    case kWaitingForDrain:
        KZ_LOG(6, "Discarding unnecessary stream data");
        giveBack(buffer);
        break;
    }
}

// Finds the first PTS on `pid` by walking the packets of one buffer. Nothing is carried over
// between calls, so a header split across two buffers is not found. `pts` is written only on
// success.
bool StreamSplicingSink::findFirstPts(const uint8_t* data, int length, unsigned packetSize, uint32_t pid,
                                      uint64_t& pts)
{
    if (!data || length <= 0 || packetSize < kTsPacket)
        return false;
    const size_t end = static_cast<size_t>(length);
    size_t pos = 0;
    while (pos < end) {
        // Searches byte by byte for a sync byte, then strides by whole packets; if a stride lands
        // on anything else, the search resumes from there.
        if (data[pos] != 0x47) {
            ++pos;
            continue;
        }
        // The packet as far as this buffer holds it.
        const size_t packetEnd = std::min(end, pos + kTsPacket);
        const uint8_t* p = data + pos;
        const size_t available = packetEnd - pos;
        if (available >= 4) {
            // The PID has 13 bits: bytes 0x41 and 0x00 give PID 256 with the payload start bit
            // set.
            const uint32_t packetPid = (static_cast<uint32_t>(p[1] & 0x1F) << 8) | p[2];
            if (!(p[1] & 0x40)) {
                KZ_LOG(6, "Missing PUSI bit");
            } else if (packetPid != pid) {
                KZ_LOG(6, "Found wrong pid [%d]", static_cast<int>(packetPid));
            } else if (!(p[3] & 0x10)) {
                KZ_LOG(6, "No payload found");
            } else {
                KZ_LOG(6, "Found PID: [%u]", packetPid);
                // An adaptation field has its length at byte 4 and the payload behind it: a length
                // of 7 gives 5 + 7 = 12. A length that runs past the packet leaves the loop below
                // without a turn.
                size_t payload = 4;
                if (p[3] & 0x20)
                    payload = available > 4 ? 5 + p[4] : available;
                // A start code needs its flags byte and the five PTS bytes
                // (offsets 7 to 13) inside the packet; one nearer the end is
                // skipped rather than read from what follows.
                for (size_t s = payload; s + 14 <= available; ++s) {
                    if (p[s] != 0 || p[s + 1] != 0 || p[s + 2] != 1)
                        continue;
                    KZ_LOG(5, "Found PES start header");
                    if (!(p[s + 7] & 0x80))
                        continue;
                    const uint8_t* t = p + s + 9;
                    // Each of these three bytes ends in a marker bit that must be 1; a zero means
                    // that the bytes are no time stamp, or a damaged one.
                    if (!(t[0] & 1) || !(t[2] & 1) || !(t[4] & 1)) {
                        KZ_LOG(2, "PTS parity failed");
                        continue;
                    }
                    // Joins 3, 8, 7, 8 and 7 bits into 33. The hex bytes 21 00 05 BF 21 give 2 <<
                    // 15 = 65536, plus 191 << 7 = 24448, plus 16, which is 90000, one second at 90
                    // kHz.
                    pts = (static_cast<uint64_t>((t[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(t[1]) << 22) |
                          (static_cast<uint64_t>(t[2] >> 1) << 15) | (static_cast<uint64_t>(t[3]) << 7) |
                          static_cast<uint64_t>(t[4] >> 1);
                    return true;
                }
            }
        }
        pos += packetSize;
    }
    return false;
}

void StreamSplicingSink::scanForTrigger(IDmaBuffer* buffer, int length, int offset)
{
    const unsigned packetSize = kTsPacket + (mDefinition.TTS ? kTtsHeader : 0);
    // The first packet's TTS header is skipped, since a 0x47 in it would be taken for the sync
    // byte.
    const int start = offset + (mDefinition.TTS ? static_cast<int>(kTtsHeader) : 0);
    const int size = static_cast<int>(buffer->getSize());
    const int end = offset + length;
    KZ_LOG(5, "Size of buffer [%d]", length);
    if (offset < 0 || length <= 0 || end > size || start >= end)
        return;
    uint64_t pts = 0;
    // Only the first PTS of a buffer is compared, so the trigger fires with the precision of a
    // buffer and not of a frame.
    if (!findFirstPts(buffer->getBuffer() + start, end - start, packetSize, mDefinition.ClockPid, pts))
        return;
    const uint64_t trigger = (static_cast<uint64_t>(mTriggerHigh) << 32) | mTriggerLow;
    KZ_LOG(6, "first PTS %llu against trigger %llu", static_cast<unsigned long long>(pts),
           static_cast<unsigned long long>(trigger));
    // The unsigned difference settles both sides at once: with the trigger at 900000, a PTS of
    // 903000 gives 3000 and is reached, while 897000 wraps to a huge value and is not.
    if (pts - trigger < kReachWindow) {
        KZ_LOG(4, "PTS was detected");
        mState = kPassing;
        if (mSplice) {
            mState = kWaitingForDrain;
            // The mark makes this buffer the end of the content for the stages below; it is passed
            // whole, with whatever follows the trigger PTS in it.
            buffer->setFlags(kMediaSocketClosed);
        }
        // The state is settled first, so that a listener which arms or clears a trigger from
        // inside this call is not overwritten afterwards.
        if (mSplicingListener)
            mSplicingListener->notifyPtsReached();
        else
            KZ_LOG(2, "No StreamSplicingSinkListener set!");
    }
}

void StreamSplicingSink::doQueueFrameMap(const std::string& frameMap, int frameCount)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (mSink)
        mSink->queueFrameMap(frameMap, frameCount);
}

void StreamSplicingSink::doFlush()
{
    PAVO_ASSERT_STAGE_THREAD();
    // The trigger values stay but have no effect until setPtsTrigger arms again, as only
    // kWaitingForPts scans. This stage holds no buffers of its own, so there are none to return.
    mState = kPassing;
    if (mSink)
        mSink->flush();
    else
        KZ_LOG(1, "No BufferSink set!");
}

void StreamSplicingSink::doSetBufferSource(DmaBufferSource* source)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (mSource && source && mSource != source)
        KZ_LOG(2, "Swapping buffer source, pipeline should be clear");
    mSource = source;
}

void StreamSplicingSink::doNotifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (!sink) {
        KZ_LOG(1, "NULL DmaBufferSink provided");
        return;
    }
    if (!buffer) {
        KZ_LOG(1, "NULL DmaBuffer provided");
        return;
    }
    giveBack(buffer);
}

void StreamSplicingSink::doSetBufferSink(DmaBufferSink* sink)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (mSink && sink && mSink != sink)
        KZ_LOG(2, "Swapping buffer sink, pipeline should be clear");
    mSink = sink;
}

void StreamSplicingSink::doAdvanceIFrame(uint32_t& timeMs, bool& result)
{
    PAVO_ASSERT_STAGE_THREAD();
    // A drain wait left from earlier would send the frame's buffers back unplayed.
    mState = kPassing;
    result = false;
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    result = mPlayControl->advanceIFrame(timeMs);
}

void StreamSplicingSink::doSetStreamDefinition(const StreamDefinition& definition)
{
    PAVO_ASSERT_STAGE_THREAD();
    // The state of the stream before must not carry over: its trigger or drain wait would act on
    // the new data.
    mState = kPassing;
    mDefinition = definition;
    PAVO_STAGE_PASS_DOWN(2, setStreamDefinition(definition), );
}

void StreamSplicingSink::doUpdateStreamToken(uint8_t token)
{
    PAVO_ASSERT_STAGE_THREAD();
    // From here on buffers stamped with the former token go back unread, even those already queued
    // to this stage.
    mToken = token;
    PAVO_STAGE_PASS_DOWN(2, updateStreamToken(token), );
}

void StreamSplicingSink::doSetPlayControlListener(PlayControlListener* listener)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (mListener && listener && mListener != listener)
        KZ_LOG(2, "Changing PlayControlListener, we should be on transcoder thread");
    mListener = listener;
}

void StreamSplicingSink::doSetPlayControl(PlayControl* next)
{
    PAVO_ASSERT_STAGE_THREAD();
    if (mPlayControl && next && mPlayControl != next)
        KZ_LOG(2, "Changing PlayControl, we should be on transcoder thread");
    mPlayControl = next;
}

} // namespace pavo_mediatransfer
