/*
 * Sits in a media pipeline between a buffer source and a buffer sink, and relays play control
 * calls down and play events up. Buffers with the current stream token go straight to the sink in
 * normal mode. In I-frame mode they are first filtered in place, so that the video PID's pictures
 * come out with fresh timestamps and continuity counters. The public entrances hand their work to
 * the selector's thread, which runs the operations that change the filter state. That state
 * outlives single buffers: a packet may be split across two of them, or be held until a later one
 * shows its picture type.
 */
#include "MpegPtsTrickSink.h"

#include "BufferFlags.h"
#include "NptTime.h"
#include "StageForwarding.h"

#include "IDmaMemService.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cinttypes>
#include <cstring>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;
using pavo_streaming::NptTime;

namespace {

// Asked once, at construction, whether the 4-byte packet prefix stays in trick play, and again for
// video packets whether non-I-frames may pass.
Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr unsigned kTsPacket = 188;
// Lies outside the 4-bit counter range 0 to 15, so processPacket can tell that no counter has been
// taken over from the stream yet.
constexpr unsigned kNoCounter = 0xFFFFFFFFu;
// In 90 kHz ticks, so 3000 is 1/30 s. It puts non-I-frames just after the I-frame stamp; they stay
// ahead of the next I-frame as long as mPtsStep is larger, which holds for I-frame rates below 30.
constexpr uint64_t kNonIFrameOffset = 3000;

// Reads three bytes without a length check, so the caller must make sure that they exist.
bool isStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// An SEI's messages (emulation prevention already removed) hold a recovery
// point. The last byte is the trailing bits and never a message.
bool hasRecoveryPoint(const std::vector<uint8_t>& sei)
{
    // Also keeps the subtraction below from wrapping around on an empty vector.
    if (sei.size() < 2)
        return false;
    const size_t end = sei.size() - 1;
    size_t at = 0;
    while (at < end) {
        unsigned type = 0;
        // Type and size are each coded as a run of 0xFF bytes plus one last byte, all added up: FF
        // 05 means 260. Data that ends within either number counts as no recovery point.
        while (at < end && sei[at] == 0xFF)
            type += sei[at++];
        if (at >= end)
            return false;
        type += sei[at++];
        unsigned size = 0;
        while (at < end && sei[at] == 0xFF)
            size += sei[at++];
        if (at >= end)
            return false;
        size += sei[at++];
        // Payload type 6 is the H.264 recovery point message. Its content is not read; being there
        // is enough.
        if (type == 6)
            return true;
        at += size;
    }
    return false;
}

} // namespace

// The step between output I-frames is 90000 ticks divided by the rate, so 3 per second gives
// 30000; a rate of 0 falls back to one second. A video PID of 0xFFFF cannot equal a 13-bit PID, so
// the filter drops every packet until a stream definition arrives.
MpegPtsTrickSink::MpegPtsTrickSink(Tolvane::Selector* selector, uint32_t iFrameRate)
    : mSink(nullptr), mPlayControl(nullptr), mSource(nullptr), mListener(nullptr), mMode(kModeNormal), mSpeed(0),
      mOverflowLength(0), mHolding(false), mVideoPid(0xFFFF), mTts(false),
      mKeepTts(gPlatform.getZephrinTrickPlayKeepTTS()), mInPacket(kTsPacket),
      mPtsStep(iFrameRate ? 90000 / iFrameRate : 90000), mPtsBase(0), mPtsDtsOffset(0),
      mNextCc(kNoCounter), mStarted(false), mInIFrame(false), mToken(0),
      mSelector(selector, "MpegPtsTrickSink", this)
{
    mOutput.TTS = false;
}

MpegPtsTrickSink::~MpegPtsTrickSink()
{
    shutdown();
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

bool MpegPtsTrickSink::init()
{
    bool result = false;
    // The result is a local passed by reference, so this has to be a call that finishes before
    // returning; a post would write to a dead stack slot. The same holds for the other entrances
    // that return a value.
    mSelector.call(this, &MpegPtsTrickSink::doInit, result);
    return result;
}

void MpegPtsTrickSink::shutdown()
{
    mSelector.call(this, &MpegPtsTrickSink::doShutdown);
}

// The buffer remains in use after this returns. It is handed back through the source's
// notifyDataConsumed, either from here or once the sink reports it consumed.
void MpegPtsTrickSink::queueData(IDmaBuffer* buffer, int length, int offset)
{
    mSelector.post(this, &MpegPtsTrickSink::doQueueData, buffer, length, offset);
}

void MpegPtsTrickSink::queueFrameMap(const std::string& frameMap, int frameCount)
{
    mSelector.post(this, &MpegPtsTrickSink::doQueueFrameMap, frameMap, frameCount);
}

void MpegPtsTrickSink::flush()
{
    mSelector.call(this, &MpegPtsTrickSink::doFlush);
}

void MpegPtsTrickSink::setBufferSource(DmaBufferSource* source)
{
    mSelector.post(this, &MpegPtsTrickSink::doSetBufferSource, source);
}

void MpegPtsTrickSink::notifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    mSelector.post(this, &MpegPtsTrickSink::doNotifyDataConsumed, sink, buffer);
}

void MpegPtsTrickSink::setBufferSink(DmaBufferSink* sink)
{
    mSelector.post(this, &MpegPtsTrickSink::doSetBufferSink, sink);
}

void MpegPtsTrickSink::setMode(Mode mode)
{
    mSelector.post(this, &MpegPtsTrickSink::doSetMode, mode);
}

bool MpegPtsTrickSink::isFrameQueueEmpty()
{
    bool result = false;
    mSelector.call(this, &MpegPtsTrickSink::doIsFrameQueueEmpty, result);
    return result;
}

bool MpegPtsTrickSink::advanceIFrame(uint32_t& timeMs)
{
    bool result = false;
    mSelector.call(this, &MpegPtsTrickSink::doAdvanceIFrame, timeMs, result);
    return result;
}

bool MpegPtsTrickSink::peekIFrame(uint32_t& timeMs)
{
    bool result = false;
    mSelector.call(this, &MpegPtsTrickSink::doPeekIFrame, timeMs, result);
    return result;
}

void MpegPtsTrickSink::play(int32_t speed)
{
    mSelector.post(this, &MpegPtsTrickSink::doPlay, speed);
}

void MpegPtsTrickSink::step()
{
    mSelector.post(this, &MpegPtsTrickSink::doStep);
}

void MpegPtsTrickSink::pause()
{
    mSelector.post(this, &MpegPtsTrickSink::doPause);
}

void MpegPtsTrickSink::blind()
{
    mSelector.post(this, &MpegPtsTrickSink::doBlind);
}

void MpegPtsTrickSink::mute(bool on)
{
    mSelector.post(this, &MpegPtsTrickSink::doMute, on);
}

void MpegPtsTrickSink::setStreamDefinition(const StreamDefinition& definition)
{
    mSelector.call(this, &MpegPtsTrickSink::doSetStreamDefinition, definition);
}

void MpegPtsTrickSink::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    mSelector.post(this, &MpegPtsTrickSink::doUpdateAudioSelection, pid, type);
}

void MpegPtsTrickSink::updateVideoPid(uint32_t pid)
{
    mSelector.post(this, &MpegPtsTrickSink::doUpdateVideoPid, pid);
}

void MpegPtsTrickSink::updateSubtitlePid(uint32_t pid)
{
    mSelector.post(this, &MpegPtsTrickSink::doUpdateSubtitlePid, pid);
}

void MpegPtsTrickSink::parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                                     bool reverse)
{
    mSelector.post(this, &MpegPtsTrickSink::doParseFrameMap, frameMap, frameCount, currentTimeMs, reverse);
}

void MpegPtsTrickSink::updateStreamToken(uint8_t token)
{
    mSelector.call(this, &MpegPtsTrickSink::doUpdateStreamToken, token);
}

void MpegPtsTrickSink::setPlayControlListener(PlayControlListener* listener)
{
    mSelector.call(this, &MpegPtsTrickSink::doSetPlayControlListener, listener);
}

void MpegPtsTrickSink::setPlayControl(PlayControl* next)
{
    mSelector.call(this, &MpegPtsTrickSink::doSetPlayControl, next);
}

// Events from below go up on the caller's thread.

void MpegPtsTrickSink::notifyThresholdCrossed(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(1, notifyThresholdCrossed(from));
}

void MpegPtsTrickSink::notifyStreamDrained(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(1, notifyStreamDrained(from));
}

void MpegPtsTrickSink::notifyPtsTriggered(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(1, notifyPtsTriggered(from));
}

void MpegPtsTrickSink::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from)
{
    PAVO_STAGE_PASS_UP(1, notifyFrameMap(frameMap, frameCount, token, from));
}

// ---------------------------------------------------------------------------
// Operations, on the selector's thread

void MpegPtsTrickSink::doInit(bool& result)
{
    result = true;
}

// With the neighbours cleared, operations that still arrive take their branches for a missing
// sink, source or play control.
void MpegPtsTrickSink::doShutdown()
{
    mQueue.clear();
    mSink = nullptr;
    mPlayControl = nullptr;
    mSource = nullptr;
    mListener = nullptr;
}

void MpegPtsTrickSink::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    if (!buffer)
        return;
    // Buffers carrying another token belong to a stream that has been replaced. They go back to
    // the source at once and never touch the filter state. The new token must therefore be set
    // before the first buffer that carries it arrives.
    if (buffer->getStreamToken() != mToken) {
        KZ_LOG(2, "Discarding stale stream data with token: %u.  BufAdr: %p. Current Stream Token: %u.  Length %d",
               buffer->getStreamToken(), static_cast<void*>(buffer), mToken, length);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    KZ_LOG(7, "Received data, offset = %d, dataLen = %d, BufferAdr: %p", offset, length, static_cast<void*>(buffer));
    mQueue.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, offset, length)));
    transfer();
}

void MpegPtsTrickSink::transfer()
{
    // Only a warning: the loop still runs, and a missing source alone does not stop data from
    // reaching the sink.
    if (!mSink || !mSource)
        KZ_LOG(1, "Pipeline not complete!");
    while (!mQueue.empty()) {
        // The entry leaves the queue before it is handled, and the local smart pointer keeps the
        // descriptor readable after the erase.
        const Tolvane::SmartPtr<BufferDescriptor> d = mQueue[0];
        mQueue.erase(0);
        IDmaBuffer* buffer = d->mBuffer;
        int offset = d->mFirst;
        int length = d->mSecond;
        if (!mSink) {
            // Nowhere to go: it goes back so that the source does not run dry.
            if (mSource)
                mSource->notifyDataConsumed(this, buffer);
            continue;
        }
        if (mMode == kModeIFrame) {
            const size_t size = buffer->getSize();
            // The signs are tested first, so the casts cannot turn a negative number into a huge
            // one. A bad range is passed on with length 0 instead of being dropped, so the buffer
            // still takes its normal way through the sink.
            if (offset < 0 || length < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > size) {
                KZ_LOG(1, "buffer %p: %d bytes at %d lie outside its %zu bytes; passed on empty",
                       static_cast<void*>(buffer), length, offset, size);
                length = 0;
                if (offset < 0 || static_cast<size_t>(offset) > size)
                    offset = 0;
            } else {
                // The room runs from the offset to the end of the buffer and may exceed the
                // length. The filter needs that space when packets kept from earlier buffers must
                // go in front. The socket-closed flag tells it that no later buffer will settle an
                // undecided packet.
                length = filter(buffer->getBuffer() + offset, length, static_cast<int>(size - offset),
                                buffer->getFlags() & kMediaSocketClosed);
            }
        }
        // A buffer is handed on even when the filter kept nothing of it, since the sink is the one
        // that reports it consumed.
        mSink->queueData(buffer, length, offset);
    }
}

void MpegPtsTrickSink::doQueueFrameMap(const std::string& frameMap, int frameCount)
{
    if (mSink)
        mSink->queueFrameMap(frameMap, frameCount);
    else
        KZ_LOG(1, "No BufferSink set!");
}

// Hands queued buffers back, discards partial and held packets, then flushes the sink. The
// timestamp base, continuity counter and mStarted are left alone, so output after a flush carries
// on the same timeline; reset() is what starts a new one.
void MpegPtsTrickSink::doFlush()
{
    for (unsigned i = 0; i < mQueue.size(); ++i)
        if (mSource)
            mSource->notifyDataConsumed(this, mQueue[i]->mBuffer);
    mQueue.clear();
    // What comes after a flush is a new answer: a packet the old one left
    // unfinished can never be completed by it. Left pending, it would be,
    // whenever the new answer's first buffer is too short to show that it
    // starts on a packet of its own.
    mOverflowLength = 0;
    // A packet held for its frame type goes with the answer it came in: it
    // ends that answer's last picture undecided, which is no I-frame.
    if (mHolding) {
        KZ_LOG(7, "flush drops the packet held for its frame type");
        mHolding = false;
        mInIFrame = false;
    }
    if (mSink)
        mSink->flush();
    else
        KZ_LOG(1, "No BufferSink set!");
}

void MpegPtsTrickSink::doSetBufferSource(DmaBufferSource* source)
{
    if (mSource && source && mSource != source)
        KZ_LOG(2, "Swapping buffer source, pipeline should be clear");
    mSource = source;
}

void MpegPtsTrickSink::doNotifyDataConsumed(DmaBufferSink*, IDmaBuffer* buffer)
{
    // Passes itself as the sink, because this stage, not the one below, is the source's neighbour.
    if (mSource)
        mSource->notifyDataConsumed(this, buffer);
    else
        KZ_LOG(1, "No bufferSource set!");
}

void MpegPtsTrickSink::doSetBufferSink(DmaBufferSink* sink)
{
    if (mSink && sink && mSink != sink)
        KZ_LOG(2, "Swapping buffer sink, pipeline should be clear");
    mSink = sink;
}

// Without a play control the mode stays unchanged. Otherwise the filter is reset and the stream
// definition sent before the mode is passed down. The definition changes because the filter strips
// the 4-byte packet prefix, so the stage below must be told TTS is off, and given the input
// definition again on the way back. With mKeepTts the prefix stays and no new definition is
// needed.
void MpegPtsTrickSink::doSetMode(Mode mode)
{
    if (!mPlayControl) {
        KZ_LOG(1, "No PlayControl set!");
        return;
    }
    if (mMode == kModeNormal && mode == kModeIFrame) {
        reset();
        if (!mKeepTts)
            mPlayControl->setStreamDefinition(mOutput);
    } else if (mMode == kModeIFrame && mode == kModeNormal) {
        if (!mKeepTts)
            mPlayControl->setStreamDefinition(mInput);
    }
    mPlayControl->setMode(mode);
    mMode = mode;
}

void MpegPtsTrickSink::doIsFrameQueueEmpty(bool& result)
{
    // The question is answered in trick play only; normal mode gives false without asking the play
    // control.
    if (mMode == kModeNormal) {
        KZ_LOG(2, "Invalid mode for operation");
        result = false;
        return;
    }
    result = mPlayControl ? mPlayControl->isFrameQueueEmpty() : false;
    if (!mPlayControl)
        KZ_LOG(1, "No PlayControl set!");
}

void MpegPtsTrickSink::doAdvanceIFrame(uint32_t& timeMs, bool& result)
{
    if (!mPlayControl) {
        KZ_LOG(1, "No PlayControl set!");
        result = false;
        return;
    }
    result = mPlayControl->advanceIFrame(timeMs);
}

void MpegPtsTrickSink::doPeekIFrame(uint32_t& timeMs, bool& result)
{
    if (!mPlayControl) {
        KZ_LOG(1, "No PlayControl set!");
        result = false;
        return;
    }
    result = mPlayControl->peekIFrame(timeMs);
}

// The speed is stored even without a play control, because rewriteTimestamps needs its sign to
// recognise progress. In I-frame mode the stage below gets 1000 whatever was asked: the rewritten
// stamps rise in both directions, so the requested speed is not its concern. The mode at the time
// of the call decides, and setMode does not send the speed again.
void MpegPtsTrickSink::doPlay(int32_t speed)
{
    mSpeed = speed;
    if (!mPlayControl) {
        KZ_LOG(1, "No PlayControl set!");
        return;
    }
    if (mMode == kModeIFrame) {
        KZ_LOG(5, "=====> pts trick mode - speed: %d -> 1000", speed);
        mPlayControl->play(1000);
    } else {
        mPlayControl->play(speed);
    }
}


void MpegPtsTrickSink::doStep()
{
    PAVO_STAGE_PASS_DOWN(1, step(), );
}

void MpegPtsTrickSink::doPause()
{
    PAVO_STAGE_PASS_DOWN(1, pause(), );
}

void MpegPtsTrickSink::doBlind()
{
    PAVO_STAGE_PASS_DOWN(1, blind(), );
}

void MpegPtsTrickSink::doMute(bool on)
{
    PAVO_STAGE_PASS_DOWN(1, mute(on), );
}

// Takes over the PID and packet layout even when no play control is set yet. With TTS a packet is
// 192 bytes, a 4-byte prefix and the 188-byte packet, otherwise 188.
void MpegPtsTrickSink::doSetStreamDefinition(const StreamDefinition& definition)
{
    mInput = definition;
    mOutput = definition;
    mOutput.TTS = false;
    mVideoPid = static_cast<uint16_t>(definition.VideoPid);
    mTts = definition.TTS;
    mInPacket = mTts ? kTsPacket + 4 : kTsPacket;
    if (!mPlayControl) {
        KZ_LOG(1, "No PlayControl set!");
        return;
    }
    if (mMode == kModeIFrame) {
        // Pending bytes were counted in the old packet size and the timestamps belong to the old
        // stream, so neither may be carried over. In normal mode this can wait, since entering
        // I-frame mode resets too.
        reset();
        mPlayControl->setStreamDefinition(mKeepTts ? mInput : mOutput);
    } else {
        mPlayControl->setStreamDefinition(mInput);
    }
}

void MpegPtsTrickSink::doUpdateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    PAVO_STAGE_PASS_DOWN(1, updateAudioSelection(pid, type), );
}

void MpegPtsTrickSink::doUpdateVideoPid(uint32_t pid)
{
    PAVO_STAGE_PASS_DOWN(1, updateVideoPid(pid), );
}

void MpegPtsTrickSink::doUpdateSubtitlePid(uint32_t pid)
{
    PAVO_STAGE_PASS_DOWN(1, updateSubtitlePid(pid), );
}

void MpegPtsTrickSink::doParseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                                       bool reverse)
{
    PAVO_STAGE_PASS_DOWN(1, parseFrameMap(frameMap, frameCount, currentTimeMs, reverse), );
}

void MpegPtsTrickSink::doUpdateStreamToken(uint8_t token)
{
    // From here on doQueueData turns away buffers that carry the previous token.
    mToken = token;
    PAVO_STAGE_PASS_DOWN(1, updateStreamToken(token), );
}

void MpegPtsTrickSink::doSetPlayControlListener(PlayControlListener* listener)
{
    if (mListener && listener && mListener != listener)
        KZ_LOG(2, "Changing PlayControlListener!!!");
    mListener = listener;
}

void MpegPtsTrickSink::doSetPlayControl(PlayControl* next)
{
    if (mPlayControl && next && mPlayControl != next)
        KZ_LOG(2, "Changing PlayControl, we should be on transcoder thread");
    mPlayControl = next;
}

// ---------------------------------------------------------------------------
// The I-frame filter

void MpegPtsTrickSink::reset()
{
    // Zero doubles as "no base yet": the next stamped picture supplies the base from its own PTS.
    // Clearing mStarted makes the filter drop everything up to the next I-frame. The speed and the
    // stream definition are kept.
    mPtsBase = 0;
    mNextCc = kNoCounter;
    mPtsDtsOffset = 0;
    mStarted = false;
    mOverflowLength = 0;
    mHolding = false;
    mInIFrame = false;
}

// Tests the 0x47 sync byte of up to three whole packets, at 0, 188 and 376 for plain packets or 4,
// 196 and 388 with the prefix. Less than one packet would pass untested, so the caller must bring
// at least one.
bool MpegPtsTrickSink::startsOnPacket(const uint8_t* data, int length) const
{
    const unsigned sync = mTts ? 4 : 0;
    unsigned packets = static_cast<unsigned>(length) / mInPacket;
    if (packets > 3)
        packets = 3;
    for (unsigned i = 0; i < packets; ++i)
        if (data[i * mInPacket + sync] != 0x47)
            return false;
    return true;
}

// Tests the sync bytes where they must be if the data finishes the pending packet. With 100 of 188
// bytes pending, 88 are missing, so they are looked for at 88, 276 and 464. The answer is false if
// none of these positions lies in the buffer.
bool MpegPtsTrickSink::continuesPending(const uint8_t* data, int length) const
{
    const unsigned sync = mTts ? 4 : 0;
    unsigned seen = 0;
    for (unsigned at = mInPacket - mOverflowLength + sync; at < static_cast<unsigned>(length) && seen < 3;
         at += mInPacket, ++seen) {
        if (data[at] != 0x47)
            return false;
    }
    return seen > 0;
}

// Expects a pointer to the sync byte, past any prefix, and compares the 13-bit PID.
bool MpegPtsTrickSink::isVideo(const uint8_t* h) const
{
    return (((h[1] & 0x1F) << 8) | h[2]) == mVideoPid;
}

// Filters one buffer in place and returns the number of bytes now valid at data. It works in
// stream order: finish or discard the pending partial packet, decide the held packet, decide the
// finished one, then compact the whole packets of this buffer. Steps depend on that order, because
// processPacket assigns continuity counters and timestamps as it goes.
int MpegPtsTrickSink::filter(uint8_t* data, int length, int room, bool ends)
{
    const unsigned in = mInPacket;
    const unsigned sync = mTts ? 4 : 0;
    const unsigned strip = mTts && !mKeepTts ? 4 : 0;
    const unsigned out = in - strip;
    unsigned remaining = static_cast<unsigned>(length);
    uint8_t* rest = data;
    bool completed = false;   // mOverflow holds a whole packet, finished from this data
    bool unfinished = false;  // this data only added to the pending packet
    if (mOverflowLength > 0) {
        if (remaining < in) {
            // The streamer hands on whatever the socket held, so the last
            // bytes of a range can come alone. Too short to show a packet
            // start of its own, such a piece can only continue the pending
            // packet; dropping it would lose that packet.
            if (mOverflowLength + remaining < in) {
                memcpy(mOverflow + mOverflowLength, data, remaining);
                mOverflowLength += remaining;
                KZ_LOG(7, "short buffer: mOverflowLength(%d)", static_cast<int>(mOverflowLength));
                remaining = 0;
                unfinished = true;
            } else {
                KZ_LOG(7, "handle overflow(%d) from a short buffer", static_cast<int>(mOverflowLength));
            }
        } else if (startsOnPacket(data, length) && !continuesPending(data, length)) {
            // A buffer of one or two packets shows only one or two sync
            // positions, and payload bytes hit 0x47 often enough: only a
            // buffer that does not carry on the pending packet is taken
            // for a new start.
            KZ_LOG(2, "auto realigned. dump overflow");
            mOverflowLength = 0;
        } else {
            KZ_LOG(7, "handle overflow(%d)", static_cast<int>(mOverflowLength));
        }
    }
    if (mOverflowLength > 0 && !unfinished) {
        // The data holds at least this many bytes: it is either a full packet long or was found
        // above to fill the pending one.
        const unsigned missing = in - mOverflowLength;
        KZ_LOG(7, "copy to overflow buffer: mOverflowLength(%d) bytesToProcess(%d)", static_cast<int>(mOverflowLength),
               static_cast<int>(remaining));
        memcpy(mOverflow + mOverflowLength, data, missing);
        // The length is cleared although the finished packet still lies in mOverflow. The
        // completed flag now stands for it, and it must be dealt with before the tail of this
        // buffer is stored there.
        mOverflowLength = 0;
        remaining -= missing;
        rest = data + missing;
        completed = true;
    }
    const unsigned packets = remaining / in;
    const unsigned tail = remaining % in;
    KZ_LOG(7, "bytesToProcess(%d) numPackets(%d)", static_cast<int>(remaining), static_cast<int>(packets));

    // The next video packet after whole packet `from - 1` of this buffer.
    auto nextVideo = [&](unsigned from) -> unsigned {
        // Returns the packet count when no video packet is left, which callers test as "none".
        while (from < packets && !isVideo(rest + from * in + sync))
            ++from;
        return from;
    };
    // Packets from the slots go in front of everything this buffer keeps,
    // the data still to be filtered moving up to make room when it must.
    unsigned written = 0;
    // Copies the slots to data + written. If ten plain packets start at data and one held packet
    // goes first, the unfiltered 1880 bytes move up by 188, which needs 2068 bytes of room.
    // Without that room the slots are dropped and the buffer's own data stays where it is. Moving
    // changes rest, so pointers into it taken earlier must not be used afterwards.
    auto putInFront = [&](uint8_t* const* slots, unsigned count) {
        const unsigned size = count * out;
        if (rest < data + written + size) {
            if (written + size + remaining > static_cast<unsigned>(room)) {
                KZ_LOG(1, "not enough space to fit overflow TS packet in dma. drop it");
                return;
            }
            KZ_LOG(7, "bufSize(%d) outPacketSize(%d)", room, static_cast<int>(size));
            memmove(data + written + size, rest, remaining);
            rest = data + written + size;
        }
        for (unsigned i = 0; i < count; ++i, written += out)
            memcpy(data + written, slots[i] + strip, out);
    };

    // Two are enough: at most the held packet and the packet finished from this buffer, in that
    // order.
    uint8_t* front[2];
    unsigned fronts = 0;
    if (mHolding) {
        // Whatever came between it and the next packet of its PID is of
        // other PIDs and dropped, so the held packet goes first.
        const uint8_t* next = nullptr;
        // The finished packet precedes everything in rest, so it is the first candidate for the
        // held packet's successor.
        if (completed && isVideo(mOverflow + sync))
            next = mOverflow + sync;
        else if (const unsigned at = nextVideo(0); at < packets)
            next = rest + at * in + sync;
        // Nothing comes after the end of an answer to decide it by.
        if (next || ends) {
            // Holding is not allowed this time, so the packet leaves the slot for good. If no
            // video packet has come and the answer goes on, it stays held; then nothing else in
            // this buffer can claim the slot, as only video packets are held.
            mHolding = false;
            if (processPacket(mHeld, next, false) == kKeep)
                front[fronts++] = mHeld;
        }
    }
    if (completed) {
        const unsigned at = nextVideo(0);
        const Verdict verdict = processPacket(mOverflow, at < packets ? rest + at * in + sync : nullptr, !ends);
        if (verdict == kKeep) {
            front[fronts++] = mOverflow;
        } else if (verdict == kHold) {
            // The slot is free only once the packet it held has its place.
            putInFront(front, fronts);
            fronts = 0;
            memcpy(mHeld, mOverflow, in);
            mHolding = true;
        }
    }
    putInFront(front, fronts);

    if (!unfinished) {
        // The tail first: kept packets move down and never reach it, but it
        // must be safe before anything moves.
        memcpy(mOverflow, rest + packets * in, tail);
        mOverflowLength = tail;
    }
    // Counts the packets already placed in front, so that the log total covers them.
    unsigned kept = written / out;
    // Output never overtakes input: rest starts at or beyond data + written, and a packet's output
    // is no longer than its input. The headers that next points to are therefore still unmoved
    // when they are read.
    for (unsigned i = 0; i < packets; ++i) {
        uint8_t* packet = rest + i * in;
        const uint8_t* next = nullptr;
        if (packet[sync + 1] & 0x40) {   // only the start of a picture may need the next packet
            const unsigned at = nextVideo(i + 1);
            next = at < packets ? rest + at * in + sync : nullptr;
        }
        const Verdict verdict = processPacket(packet, next, !ends);
        if (verdict == kHold) {
            // The last video packet of this buffer: the slot was freed by
            // the start of it at the latest.
            memcpy(mHeld, packet, in);
            mHolding = true;
            continue;
        }
        if (verdict == kDrop)
            continue;
        uint8_t* to = data + written;
        // With the prefix stripped, source and target can overlap, for instance when the first
        // packet moves from byte 4 to byte 0, hence memmove. Packets already in place are not
        // copied.
        if (to != packet + strip)
            memmove(to, packet + strip, out);
        written += out;
        ++kept;
    }
    KZ_LOG(7, "mOverflowLength(%d)", static_cast<int>(mOverflowLength));
    KZ_LOG(7, "video TS output: bytesToBuffer(%d) packetsOut(%d)", static_cast<int>(written), static_cast<int>(kept));
    return static_cast<int>(written);
}

// Decides one packet and, if it is kept, patches it in place. At the start of a picture it finds
// the PES header, determines the type and rewrites the timestamps; later packets of the picture
// follow mInIFrame. kHold is returned before anything has changed, so the same packet can be
// passed in again later.
MpegPtsTrickSink::Verdict MpegPtsTrickSink::processPacket(uint8_t* packet, const uint8_t* nextHeader, bool canHold)
{
    uint8_t* h = packet + (mTts ? 4 : 0);
    if (!isVideo(h))
        return kDrop;
    if (h[1] & 0x40) {
        const unsigned control = (h[3] >> 4) & 3;
        // Value 2 means an adaptation field without payload. With 3 the payload follows the field:
        // a length byte of 7 puts it at 5 + 7 = 12.
        if (control != 2) {
            unsigned at = control == 3 ? 5u + h[4] : 4u;
            // The first start code decides; its id must leave room for the
            // header's fixed part inside this packet.
            const unsigned lastId = mInPacket - 6;
            unsigned flags = 0;
            for (; at + 3 <= lastId; ++at) {
                if (isStartCode(h + at)) {
                    const unsigned id = at + 3;
                    // The flags are indexed from the sync byte: a start code at 12 puts the stream
                    // id at 15 and the first flag byte at 18. Ids E0 to EF are video. Since a real
                    // index is at least 10, 0 can stand for "no header found"; mInIFrame then
                    // keeps its value.
                    if (id + 3 < kTsPacket && h[id] >= 0xE0 && h[id] <= 0xEF && (h[id + 3] & 0x80))
                        flags = id + 3;
                    break;
                }
            }
            if (flags) {
                bool iFrame = false;
                // The random access bit of the adaptation field settles the question without a
                // look at the payload.
                if (control == 3 && (h[5] & 0x40)) {
                    iFrame = true;
                } else if (flags > 185) {
                    KZ_LOG(2, "PES header expands over more than 1 TS packet. No PTS increment");
                } else {
                    const VideoFrameType type = payloadFrameType(h, flags);
                    if (type == kUndetermined && !nextHeader && canHold) {
                        // Parameter sets and SEI such as captions often fill
                        // the rest of the packet, and the picture begins in
                        // the next one of this PID, which the next buffer
                        // may bring. Nothing is decided or changed until then.
                        KZ_LOG(7, "frame type waits for the next packet");
                        return kHold;
                    }
                    // A type still undetermined after the next packet counts as no I-frame.
                    iFrame = (type == kUndetermined ? nextPacketFrameType(nextHeader) : type) == kIFrame;
                }
                if (iFrame) {
                    mInIFrame = true;
                    mStarted = true;
                } else {
                    mInIFrame = false;
                }
                rewriteTimestamps(h, flags, iFrame);
            }
        }
    }
    // Until the first I-frame after a reset there is no picture that could be decoded on its own,
    // so all packets are dropped.
    if (!mStarted)
        return kDrop;
    if (!gPlatform.allowsNonIFramesInTrickplay() && !mInIFrame) {
        KZ_LOG(6, "Skipping non-IFrame data...");
        return kDrop;
    }
    // The first kept packet supplies the starting counter, and later ones are numbered on from it
    // modulo 16. Dropped packets thus leave no gap: if 5 is kept and 6 and 7 are dropped, 8 goes
    // out as 6.
    if (mNextCc > 16)
        mNextCc = h[3] & 0x0F;
    h[3] = static_cast<uint8_t>((h[3] & 0xF0) | mNextCc);
    mNextCc = (mNextCc + 1) % 16;
    return kKeep;
}

MpegPtsTrickSink::VideoFrameType MpegPtsTrickSink::payloadFrameType(const uint8_t* h, unsigned flags) const
{
    // The picture data starts after the three fixed bytes and the optional header fields: flags at
    // 18 and a header length of 10 give 31, leaving 157 bytes. A header that fills the packet
    // leaves 0, and the type must come from the next packet.
    const unsigned es = flags + 3 + h[flags + 2];
    const unsigned left = es < kTsPacket ? kTsPacket - es : 0;
    KZ_LOG(7, "ptsflag(0x%x) headerLen(0x%x) offset(%d) left(%d)", h[flags + 1], h[flags + 2], static_cast<int>(es),
           static_cast<int>(left));
    return left ? frameType(h + es, left) : kUndetermined;
}

MpegPtsTrickSink::VideoFrameType MpegPtsTrickSink::nextPacketFrameType(const uint8_t* nextHeader) const
{
    if (!nextHeader) {
        KZ_LOG(2, "no subsequent TS packet exists to determine frame type");
        return kUndetermined;
    }
    KZ_LOG(5, "inspect the next packet to determine frame type");
    const VideoFrameType type = frameType(nextHeader + 4, kTsPacket - 4);
    if (type == kUndetermined)
        KZ_LOG(2, "frame type couldn't be deteremined even using the next TS pakcet");
    return type;
}

// Scans for start codes and lets the first decisive one settle the type, by the rules of the
// stream's video codec. kUndetermined makes processPacket turn to the next packet of the PID.
MpegPtsTrickSink::VideoFrameType MpegPtsTrickSink::frameType(const uint8_t* data, unsigned length) const
{
    switch (mInput.VideoMode) {
    case pavo_rendering::kVideoMpeg2:
    case pavo_rendering::kVideoQrt:
        for (unsigned i = 0; i + 3 < length; ++i) {
            if (!isStartCode(data + i))
                continue;
            const uint8_t code = data[i + 3];
            // A sequence or group header is taken as the beginning of an I-frame.
            if (code == 0xB3 || code == 0xB8)
                return kIFrame;
            // The coding type is in bits 3 to 5 of the second byte after the picture code: 0x08
            // gives 1, an I-frame, and 0x10 gives 2, which is not.
            if (code == 0x00 && length - (i + 3) > 3)
                return ((data[i + 5] >> 3) & 7) == 1 ? kIFrame : kNotIFrame;
        }
        return kUndetermined;
    case pavo_rendering::kVideoH264:
        for (unsigned i = 0; i + 3 < length; ++i) {
            if (!isStartCode(data + i))
                continue;
            const unsigned nal = data[i + 3] & 0x1F;
            if (nal == 1)
                return kNotIFrame;
            if (nal == 5)
                return kIFrame;
            // An H.264 stream may start pictures without an IDR slice (5). A recovery point in the
            // SEI ahead of a plain slice (1) therefore counts as an I-frame too, and must be found
            // before that slice ends the scan.
            if (nal == 6) {
                std::vector<uint8_t> sei;
                unsigned j = i + 4;
                for (; j < length && !(j + 2 < length && isStartCode(data + j)); ++j) {
                    // Removes the emulation prevention byte, so 00 00 03 01 becomes 00 00 01. The
                    // lower bound on j ensures that both zeros belong to the SEI body and not to
                    // its start code or header.
                    if (j >= i + 6 && data[j] == 3 && data[j - 1] == 0 && data[j - 2] == 0)
                        continue;
                    sei.push_back(data[j]);
                }
                if (hasRecoveryPoint(sei))
                    return kIFrame;
                // The loop's increment then lands on the next start code.
                i = j - 1;
            }
        }
        return kUndetermined;
    case pavo_rendering::kVideoH265:
        for (unsigned i = 0; i + 3 < length; ++i) {
            if (!isStartCode(data + i))
                continue;
            const unsigned nal = (data[i + 3] >> 1) & 63;
            // Types 16 to 23 are the H.265 random access pictures; a header byte of 0x26 gives 19.
            // No type yields kNotIFrame here, so other pictures are settled only after the next
            // packet has been looked at as well.
            if (nal >= 16 && nal <= 23)
                return kIFrame;
        }
        return kUndetermined;
    // For other codecs only the random access bit tested in processPacket can mark an I-frame.
    default:
        KZ_LOG(1, "video mode of %d not supported for i-frame detection", static_cast<int>(mInput.VideoMode));
        return kUndetermined;
    }
}

// Gives pictures a timeline that rises by mPtsStep per new I-frame, whichever way the source is
// being played. Pictures without a PTS are left unchanged.
void MpegPtsTrickSink::rewriteTimestamps(uint8_t* h, unsigned flags, bool iFrame)
{
    const uint8_t timing = h[flags + 1];
    if (!(timing & 0x80))
        return;
    const bool hasDts = (timing & 0xC0) == 0xC0;
    const unsigned fields = flags + 3;
    // A header whose stamps would run past its packet is left as it is.
    if (fields + (hasDts ? 10 : 5) > kTsPacket)
        return;
    uint8_t at = static_cast<uint8_t>(fields);
    const uint64_t pts = NptTime::readPts(h, at);
    const uint64_t dts = hasDts ? NptTime::readPts(h, at) : 0;
    // Taken from the first picture whose DTS is earlier than its PTS and then kept until reset, so
    // the distance between the two output stamps does not jump.
    if (mPtsDtsOffset == 0 && hasDts && dts < pts)
        mPtsDtsOffset = pts - dts;
    // The first stamped picture after a reset, I-frame or not, sets the base and keeps its own
    // stamps.
    if (mPtsBase == 0) {
        mPtsBase = pts;
        return;
    }
    if (iFrame) {
        // The base advances only if the picture moved in the play direction. In reverse with base
        // 900000 and step 30000, an I-frame at 810000 goes out as 930000 and one at 720000 as
        // 960000. A repeated I-frame, or speed 0, leaves the base where it is.
        if (mSpeed != 0 && ((mSpeed > 0 && pts > mPtsBase) || (mSpeed < 0 && pts < mPtsBase)))
            mPtsBase += mPtsStep;
        else
            KZ_LOG(5, "detected duplicate i-frame");
    }
    const uint64_t newPts = iFrame ? mPtsBase : mPtsBase + kNonIFrameOffset;
    // Reading moved the position on, so it goes back to the first field before writing.
    at = static_cast<uint8_t>(fields);
    // The prefixes follow the PES format: 3 for a PTS followed by a DTS, 2 for a PTS alone, 1 for
    // the DTS.
    NptTime::writePts(h, hasDts ? 0x3 : 0x2, newPts, at);
    if (hasDts)
        NptTime::writePts(h, 0x1, mPtsBase - mPtsDtsOffset, at);
}

} // namespace pavo_mediatransfer
