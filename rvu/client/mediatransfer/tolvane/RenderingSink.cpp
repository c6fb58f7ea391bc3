/*
 * Feeds queued stream buffers into the streaming service and hands every buffer it has used up, or
 * refused as stale, back to the source. Public calls hop onto the selector's thread, where the
 * do... methods own the descriptor queue, the frame queue and the end-of-stream flags. The path
 * for data is doQueueData, then transfer, which works on the oldest descriptor with writeNormal or
 * writeIFrame according to the mode. When the service takes nothing, an exception ends the loop
 * and the descriptor stays queued until a later event runs transfer again. Set up with init before
 * data is to flow; a flush starts the counters and flags afresh for the next stretch of stream.
 */
#include "RenderingSink.h"

#include "BufferFlags.h"
#include "DmaBufferSource.h"
#include "PlayControlListener.h"

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Exception.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cinttypes>
#include <string>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// These limits are also used as a mark: writeIFrame treats a frame whose total length equals the
// current limit as one whose real length is learned only when the answer ends.
constexpr uint32_t kMaxFrameSize = 1048576;
constexpr uint32_t kMaxH265FrameSize = 2097152;

StatusManager* statuses()
{
    return StatusManager::getInstance(false);
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// A macro, so that __func__ names the method that throws. Exceptions serve as ordinary flow
// control here: transfer catches them, and the level tells a real failure (1) from a routine wait
// (6 or 7).
#define SINK_THROW(level, ...) throw Tolvane::Exception(__func__, static_cast<unsigned>(kz_log::levelOf(kzLogLevel)), level, __VA_ARGS__)

RenderingSink::RenderingSink(Tolvane::Selector* selector)
    : mMode(kModeNormal), mPaused(false), mSocketClosed(false), mEndOfMedia(false), mEoSPacketsAdded(false),
      mThreshold(0), mBytesSinceFlush(0), mBytesSinceReport(0), mSource(nullptr), mListener(nullptr), mToken(0),
      mSelector(selector, "RenderingSink", this)
{
}

RenderingSink::~RenderingSink()
{
    // The selector still has to run doShutdown while the members exist, so this must stay a
    // waiting call.
    shutdown();
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

bool RenderingSink::init(pavo_rendering::IStreamingService* service)
{
    bool result = false;
    // The result is filled in through a reference to a local variable, so this has to be a call
    // that waits. A post would return before doInit ran and leave the reference dangling.
    mSelector.call(this, &RenderingSink::doInit, service, result);
    return result;
}

void RenderingSink::setThreshold(uint32_t bytes)
{
    mSelector.post(this, &RenderingSink::doSetThreshold, bytes);
}

void RenderingSink::removeListener()
{
    mSelector.call(this, &RenderingSink::doRemoveListener);
}

void RenderingSink::shutdown()
{
    mSelector.call(this, &RenderingSink::doShutdown);
}

int RenderingSink::getMp4Duration()
{
    int duration = -1;
    mSelector.call(this, &RenderingSink::doGetMp4Duration, duration);
    return duration;
}

void RenderingSink::queueData(IDmaBuffer* buffer, int length, int offset)
{
    mSelector.post(this, &RenderingSink::doQueueData, buffer, length, offset);
}

void RenderingSink::queueFrameMap(const std::string& frameMap, int frameCount)
{
    mSelector.post(this, &RenderingSink::doQueueFrameMap, frameMap, frameCount);
}

void RenderingSink::flush()
{
    mSelector.call(this, &RenderingSink::doFlush);
}

void RenderingSink::setBufferSource(DmaBufferSource* source)
{
    mSelector.post(this, &RenderingSink::doSetBufferSource, source);
}

void RenderingSink::setMode(Mode mode)
{
    mSelector.post(this, &RenderingSink::doSetMode, mode);
}

bool RenderingSink::isFrameQueueEmpty()
{
    bool result = false;
    mSelector.call(this, &RenderingSink::doIsFrameQueueEmpty, result);
    return result;
}

bool RenderingSink::advanceIFrame(uint32_t& timeMs)
{
    bool result = false;
    mSelector.call(this, &RenderingSink::doAdvanceIFrame, timeMs, result);
    return result;
}

bool RenderingSink::peekIFrame(uint32_t& timeMs)
{
    bool result = false;
    mSelector.call(this, &RenderingSink::doPeekIFrame, timeMs, result);
    return result;
}

void RenderingSink::play(int32_t speed)
{
    mSelector.post(this, &RenderingSink::doPlay, speed);
}

void RenderingSink::step()
{
    mSelector.post(this, &RenderingSink::doStep);
}

void RenderingSink::pause()
{
    mSelector.post(this, &RenderingSink::doPause);
}

void RenderingSink::blind()
{
    mSelector.post(this, &RenderingSink::doBlind);
}

void RenderingSink::mute(bool on)
{
    mSelector.post(this, &RenderingSink::doMute, on);
}

void RenderingSink::setStreamDefinition(const StreamDefinition& definition)
{
    // Waits, so that the service is configured for the new stream before the caller goes on to
    // send its data.
    mSelector.call(this, &RenderingSink::doSetStreamDefinition, definition);
}

void RenderingSink::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    mSelector.post(this, &RenderingSink::doUpdateAudioSelection, pid, type);
}

void RenderingSink::updateVideoPid(uint32_t pid)
{
    mSelector.post(this, &RenderingSink::doUpdateVideoPid, pid);
}

void RenderingSink::updateSubtitlePid(uint32_t pid)
{
    mSelector.post(this, &RenderingSink::doUpdateSubtitlePid, pid);
}

void RenderingSink::parseFrameMap(const std::string& frameMap, int frameCount, uint32_t prevFrameTime, bool reverse)
{
    mSelector.post(this, &RenderingSink::doParseFrameMap, frameMap, frameCount, prevFrameTime, reverse);
}

void RenderingSink::updateStreamToken(uint8_t token)
{
    // Waits, so that once this returns, buffers arriving with the previous token are turned away
    // in doQueueData.
    mSelector.call(this, &RenderingSink::doUpdateStreamToken, token);
}

void RenderingSink::setPlayControlListener(PlayControlListener* listener)
{
    mListener = listener;
}

// The streaming service calls these with its lock held: post and return.

void RenderingSink::streamingBufferLow()
{
    // Room in the service's buffer is what a transfer stopped by "demux input full" is waiting
    // for, so both the low and the empty notice run transfer again.
    mSelector.queue(this, &RenderingSink::transfer);
}

void RenderingSink::streamingBufferEmpty()
{
    mSelector.queue(this, &RenderingSink::transfer);
}

void RenderingSink::streamDrained()
{
    mSelector.queue(this, &RenderingSink::doStreamDrained);
}

void RenderingSink::ptsTriggered()
{
    mSelector.queue(this, &RenderingSink::doPtsTriggered);
}

void RenderingSink::streamingStarted()
{
    statuses()->postEvent(pavo_status::kVideoStreamingEvent, "", 0);
}

void RenderingSink::streamCleared()
{
    statuses()->postEvent(pavo_status::kNewStreamEvent, "", 0);
}

// ---------------------------------------------------------------------------
// Operations, on the selector's thread

void RenderingSink::doInit(pavo_rendering::IStreamingService* service, bool& result)
{
    if (!service) {
        KZ_LOG(1, "streaming service is null");
        result = false;
        return;
    }
    service->setStreamListener(this);
    mStreaming = service;
    KZ_LOG(5, "streamingService=%p", static_cast<void*>(service));
    // A second init must not leave two report events running, so the earlier one is cancelled
    // first.
    stopBitrate();
    mBitrateEvent = new Event(this, &RenderingSink::reportBitrate);
    // Sent without delay: the first report comes at once, and reportBitrate then keeps itself
    // going with timed events.
    mBitrateEvent->send(mSelector.get());
    result = true;
}

void RenderingSink::doSetThreshold(uint32_t bytes)
{
    // Zero switches the report off, since the byte count is never below it. Raising the value
    // after a crossing arms the report again, counting on from where the count stopped.
    mThreshold = bytes;
}

void RenderingSink::stopBitrate()
{
    if (mBitrateEvent) {
        mBitrateEvent->remove(mSelector.get());
        mBitrateEvent = nullptr;
    }
}

// Detaches from the service's callbacks and halts the bitrate reports, but keeps mStreaming, so
// queued data can still be written. Letting go of the service is left to doShutdown.
void RenderingSink::doRemoveListener()
{
    if (mBitrateEvent)
        mBitrateEvent->remove(mSelector.get());
    statuses()->postStatus(pavo_status::kInstallerWindowBitrate, "0");
    if (mStreaming)
        mStreaming->setStreamListener(nullptr);
}

void RenderingSink::doShutdown()
{
    // Read before anything is cleared. It keeps a repeated shutdown, such as an explicit one
    // followed by the destructor's, from posting the zero bitrate a second time.
    const bool wasRunning = mBitrateEvent || mStreaming;
    stopBitrate();
    if (wasRunning)
        statuses()->postStatus(pavo_status::kInstallerWindowBitrate, "0");
    if (mStreaming)
        mStreaming->setStreamListener(nullptr);
    mStreaming = nullptr;
    releaseTransferEvent();
    // Unlike doFlush, this drops the descriptors without calling notifyDataConsumed.
    mQueue.clear();
    mFrameQueue.clear();
    mSource = nullptr;
    mListener = nullptr;
}

void RenderingSink::doGetMp4Duration(int& duration)
{
    duration = mStreaming ? mStreaming->getMp4Duration() : -1;
}

void RenderingSink::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    if (!buffer)
        return;
    // The token is compared on arrival only; descriptors already in mQueue are not checked again.
    // A stale buffer goes straight back to the source so that it can be used again.
    if (buffer->getStreamToken() != mToken) {
        KZ_LOG(2, "Discarding stale stream data with token: %u.  BufAdr: %p. Current Stream Token: %u.  Length %d",
               buffer->getStreamToken(), static_cast<void*>(buffer), mToken, length);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    KZ_LOG(7, "Received data, offset = %d, dataLen = %d, BufferAdr: %p", offset, length, static_cast<void*>(buffer));
    mQueue.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, offset, length)));
    // While mTransferEvent is set, audio is being written in paced turns. Calling transfer here
    // would add an extra turn for every buffer that arrives, so the data just joins the queue.
    if (mTransferEvent && mStreaming && isAudioOnly(mStreaming->getStreamInfo()))
        return;
    transfer();
}

// The map is not parsed here. It goes up to the listener stamped with the current token, and
// frames enter mFrameQueue when parseFrameMap is called.
void RenderingSink::doQueueFrameMap(const std::string& frameMap, int frameCount)
{
    if (mListener)
        mListener->notifyFrameMap(frameMap, frameCount, mToken, this);
}

bool RenderingSink::isAudioOnly(const StreamDefinition& definition) const
{
    // MPEG transport stream PIDs have 13 bits, 0 to 8191, so 8192 and above cannot be a real video
    // PID. Both conditions must hold: a stream with a video mode but no PID yet does not count as
    // audio only.
    return definition.VideoPid >= 8192 && definition.VideoMode == pavo_rendering::kVideoNone;
}

void RenderingSink::releaseTransferEvent()
{
    if (mTransferEvent) {
        mTransferEvent->remove(mSelector.get());
        mTransferEvent = nullptr;
    }
}

// Writes from the head of the queue until it is empty, the service is full or, for audio only, one
// write has been made. Safe to call at any time on the selector's thread: without a service or
// data it does nothing.
void RenderingSink::transfer()
{
    if (!mStreaming)
        return;
    const StreamDefinition& info = mStreaming->getStreamInfo();
    const bool audioOnly = isAudioOnly(info);
    // Pausing holds back audio-only data here. With video, writing goes on during a pause until
    // the service takes no more.
    if (mPaused && audioOnly)
        return;
    try {
        while (!mQueue.empty()) {
            BufferDescriptor* d = mQueue[0];
            IDmaBuffer* buffer = d->mBuffer;
            // Noted as soon as the buffer reaches the head, before its data is written.
            // doAdvanceIFrame uses it to tell the end of the media from a mere lack of data.
            if (buffer->getFlags() & kEndOfMedia)
                mEndOfMedia = true;
            if (mMode == kModeNormal) {
                writeNormal(d, audioOnly);
            } else if (mMode == kModeIFrame) {
                writeIFrame(d);
            } else {
                KZ_LOG(1, "Unknown play mode: %u", static_cast<unsigned>(mMode));
                return;
            }
            // The last buffer has been emptied, so its memory is reused for the end-of-stream
            // packets. Setting mFirst to 0 and mSecond to their length makes the descriptor look
            // unwritten, so it is not released below and the next turn of the loop sends the
            // packets.
            if (gPlatform.addEoSPacketsAtEoM() && mSocketClosed && d->mSecond == 0 && !mEoSPacketsAdded &&
                !audioOnly) {
                const int length = FrameQueue::getEoSLength(info);
                if (length > 0 && static_cast<size_t>(length) <= buffer->getSize()) {
                    int written = 0;
                    mFrameQueue.getEoSPackets(info, reinterpret_cast<char*>(buffer->getBuffer()), written);
                    d->mFirst = 0;
                    d->mSecond = written;
                    KZ_LOG(5, "MediaSocketClosed detected, adding %u bytes of EoS packets to final descriptor",
                           static_cast<unsigned>(written));
                } else if (length > 0) {
                    KZ_LOG(1, "buffer %p of %zu bytes cannot hold %d bytes of EoS packets; the stream ends without",
                           static_cast<void*>(buffer), buffer->getSize(), length);
                }
                // Set even when the packets did not fit, so this is tried once per flush. Without
                // it the descriptor would be refilled each time it ran empty and never be
                // released.
                mEoSPacketsAdded = true;
            }
            if (d->mSecond == 0) {
                if (mSocketClosed && mMode == kModeNormal && mBytesSinceFlush > 0 && mBytesSinceFlush < mThreshold) {
                    // The whole answer is in and it is shorter than the
                    // threshold: no more data will cross it, and a frame step
                    // waiting for it (a seek near the end of a stream) would
                    // never be shown.
                    KZ_LOG(5, "answer ended after %u bytes, below the threshold of %u: reported as crossed",
                           mBytesSinceFlush, mThreshold);
                    // Raised before the listener is told, so the crossing is reported once. With a
                    // threshold of 100000 and an answer of 60000 bytes, the count jumps from 60000
                    // to 100000, and account then leaves it alone.
                    mBytesSinceFlush = mThreshold;
                    if (mListener)
                        mListener->notifyThresholdCrossed(this);
                }
                // Covers a decoder that has already run dry when the last buffer is finished.
                // Otherwise the end is reported by doStreamDrained once the service signals it.
                if (mSocketClosed && mStreaming->isDecoderEmpty()) {
                    KZ_LOG(2, "Handling 0 length buffer condition");
                    if (mListener)
                        mListener->notifyStreamDrained(this);
                }
                // Erasing the descriptor may drop the last other reference to the buffer, so one
                // is held here. The erase comes before the notice because a source may queue new
                // data from inside it, and that nested transfer must not find the finished
                // descriptor at the head.
                const Tolvane::SmartPtr<IDmaBuffer> done = buffer;
                mQueue.erase(0);
                KZ_LOG(6, "buffer %p consumed", static_cast<void*>(buffer));
                if (mSource)
                    mSource->notifyDataConsumed(this, done);
                if (mQueue.empty())
                    releaseTransferEvent();
            }
            // Audio only goes out one write per event, which lets other work on the selector run
            // in between. The remove keeps the same event from being queued twice when transfer
            // was entered by another way, such as streamingBufferLow.
            if (audioOnly && !mQueue.empty()) {
                if (!mTransferEvent)
                    mTransferEvent = new Event(this, &RenderingSink::transfer);
                else
                    mTransferEvent->remove(mSelector.get());
                mTransferEvent->send(mSelector.get());
                return;
            }
        }
    } catch (const Tolvane::Exception& e) {
        if (e.shouldLog())
            kz_log_print(static_cast<int>(e.getLevel()), __func__, __FILE__, __LINE__, "%s", e.what());
    }
}

// Returns the number of bytes taken, which may be fewer than asked for. A write of length 0 that
// returns 0 is not an error: an empty closing buffer still carries its flags to the service.
int RenderingSink::write(IDmaBuffer* buffer, int offset, int length)
{
    const int written = mStreaming->handleData(buffer, offset, length);
    if (written < 0)
        SINK_THROW(1, "handleData failed: %d", written);
    if (written == 0 && length > 0)
        SINK_THROW(6, "demux input full");
    return written;
}

void RenderingSink::account(int written)
{
    mBytesSinceReport += static_cast<uint64_t>(written);
    // Counting stops at the first crossing, so the listener hears of it once per flush. With a
    // threshold of 1000, writes of 600 and 600 give 600, then 1200 and the report; a third write
    // leaves the count at 1200.
    if (mBytesSinceFlush < mThreshold) {
        mBytesSinceFlush += static_cast<uint32_t>(written);
        if (mBytesSinceFlush >= mThreshold && mListener)
            mListener->notifyThresholdCrossed(this);
    }
}

void RenderingSink::writeNormal(BufferDescriptor* d, bool audioOnly)
{
    IDmaBuffer* buffer = d->mBuffer;
    const uint32_t flags = buffer->getFlags();
    if (flags & kMediaSocketClosed) {
        KZ_LOG(6, "found the MediaSocketClosed flag");
        mSocketClosed = true;
    }
    int length = d->mSecond;
    const bool part = audioOnly && length > kAudioPart;
    int written;
    if (part) {
        // The end mark travels with the last part only.
        buffer->setFlags(flags & ~kMediaSocketClosed);
        try {
            written = write(buffer, d->mFirst, kAudioPart);
        } catch (...) {
            // The descriptor stays queued and is tried again from its flags, so the end mark must
            // be back before the exception leaves.
            buffer->setFlags(flags);
            throw;
        }
        buffer->setFlags(flags);
        length = kAudioPart;
    } else {
        written = write(buffer, d->mFirst, length);
    }
    KZ_LOG(7, "wrote %u of %u bytes to demux input", static_cast<unsigned>(written), static_cast<unsigned>(length));
    // Moves on by what was taken, not by what was offered, so the rest goes out on the next turn
    // from the right offset.
    d->mFirst += written;
    d->mSecond -= written;
    account(written);
}

void RenderingSink::writeIFrame(BufferDescriptor* d)
{
    FrameEntry* frame = mFrameQueue.getFirstFrame();
    if (!frame) {
        // The end of an answer that brought no frame (no I-frame lies in the
        // range asked for) has nothing to write. Held back for a map that
        // will not come, it would keep the producer's buffers, and with them
        // every later request.
        if (d->mSecond == 0)
            return;
        SINK_THROW(7, "no frames");
    }
    IDmaBuffer* buffer = d->mBuffer;
    const uint32_t frameLeft = frame->mTotalLength - frame->mWritten;
    // Never crosses a frame boundary. With 5000 bytes in the frame, 3000 of them written, and 4096
    // left in the buffer, n is 2000; the other 2096 bytes belong to the next frame and are handled
    // in the next turn of transfer.
    const uint32_t n = std::min(static_cast<uint32_t>(d->mSecond), frameLeft);
    // Bytes of a skipped frame are passed over without reaching the service, but still count
    // towards the frame's length so that the following frame starts at the right place.
    if (frame->mSkip) {
        KZ_LOG(7, "skipped %u bytes", n);
        d->mFirst += static_cast<int>(n);
        d->mSecond -= static_cast<int>(n);
        frame->mWritten += n;
    } else {
        const uint32_t flags = buffer->getFlags();
        uint32_t marked = flags | kIFrameData;
        // The end mark is set when this buffer holds the rest of the frame, or when the answer
        // closes on a frame of as yet unknown length.
        if (frameLeft <= static_cast<uint32_t>(d->mSecond) ||
            ((flags & kMediaSocketClosed) && frame->mTotalLength == mFrameQueue.getMaxFrameSize()))
            marked |= kFrameEnd;
        buffer->setFlags(marked);
        int written;
        try {
            written = write(buffer, d->mFirst, static_cast<int>(n));
        } catch (...) {
            buffer->setFlags(marked & ~kFrameEnd);
            throw;
        }
        // The same buffer may go on with the next frame, so the frame end must not stick to it.
        buffer->setFlags(marked & ~kFrameEnd);
        KZ_LOG(7, "wrote %u of %u bytes to demux input", static_cast<unsigned>(written), n);
        d->mFirst += written;
        d->mSecond -= written;
        frame->mWritten += static_cast<uint32_t>(written);
        // Counts for the bitrate only. The threshold is not tracked in this mode, as account is
        // not called.
        mBytesSinceReport += static_cast<uint64_t>(written);
    }
    if (d->mSecond == 0 && (buffer->getFlags() & kMediaSocketClosed)) {
        if (frame->mTotalLength != mFrameQueue.getMaxFrameSize()) {
            KZ_LOG(2, "Premature end of stream encountered.");
            mFrameQueue.dropIncompleteFrameEntries();
        }
        frame->mTotalLength = frame->mWritten;
    }
    if (frame->mWritten == frame->mTotalLength) {
        if (frame->mSkip) {
            KZ_LOG(6, "Throwing away skip frame (%d)", static_cast<int>(frame->mTimeMs));
            mFrameQueue.dropFrameInfo();
        } else {
            // From here the frame counts as completed and can be peeked at or stepped to.
            mFrameQueue.queueCompletedFrameTime();
        }
    }
}

void RenderingSink::doFlush()
{
    // The service is stopped and emptied before the buffers go back to the source, so no old data
    // is being played when they are refilled.
    if (mStreaming) {
        mStreaming->stop();
        mStreaming->flush();
    }
    releaseTransferEvent();
    mFrameQueue.clear();
    for (unsigned i = 0; i < mQueue.size(); ++i) {
        KZ_LOG(6, "buffer %p consumed", static_cast<void*>(mQueue[i]->mBuffer.get()));
        if (mSource)
            mSource->notifyDataConsumed(this, mQueue[i]->mBuffer);
    }
    mSocketClosed = false;
    mEndOfMedia = false;
    mEoSPacketsAdded = false;
    mQueue.clear();
    // Arms the threshold report again for the data that follows. The mode, pause state and stream
    // token survive a flush.
    mBytesSinceFlush = 0;
}

void RenderingSink::doSetBufferSource(DmaBufferSource* source)
{
    if (mSource && source && mSource != source)
        KZ_LOG(2, "Swapping buffer source, pipeline should be clear");
    // Buffers still queued will be reported to the new source, hence the warning above when one
    // source replaces another.
    mSource = source;
}

void RenderingSink::doSetMode(Mode mode)
{
    KZ_LOG(5, "New mode is %d", static_cast<int>(mode));
    mMode = mode;
}

void RenderingSink::doIsFrameQueueEmpty(bool& result)
{
    // Frames are not tracked in normal mode, so the answer is false there, not true.
    if (mMode == kModeNormal) {
        KZ_LOG(2, "Invalid mode for operation");
        result = false;
        return;
    }
    result = mFrameQueue.getFrameCount() == 0;
}

void RenderingSink::doAdvanceIFrame(uint32_t& timeMs, bool& result)
{
    timeMs = 0;
    result = false;
    if (mMode != kModeIFrame) {
        KZ_LOG(1, "Invalid mode");
        return;
    }
    if (mFrameQueue.getCompletedCount() > 0) {
        // The platform setting is tested first, and when it holds the service is not asked to
        // step. If stepping fails, the completed time stays queued and the caller gets false with
        // timeMs 0, free to try again.
        if (gPlatform.useZephrinTrickPlay() || (mStreaming && mStreaming->stepIFrame())) {
            mFrameQueue.dequeueCompletedFrameTime(timeMs);
            KZ_LOG(6, "Stepped frame with timestamp %u", timeMs);
            result = true;
        }
    } else {
        KZ_LOG(2, "No frames to present, buffers=%zu frames=%d", static_cast<size_t>(mQueue.size()),
               static_cast<int>(mFrameQueue.getFrameCount()));
        // No completed frame and no more media to come: the listener is told that the stream has
        // run out. Without the end mark, falling through to transfer may still complete a frame.
        if (mEndOfMedia) {
            if (mListener)
                mListener->notifyStreamDrained(this);
            return;
        }
    }
    transfer();
}

void RenderingSink::doPeekIFrame(uint32_t& timeMs, bool& result)
{
    timeMs = 0;
    result = false;
    if (mMode != kModeIFrame) {
        KZ_LOG(1, "Invalid mode");
        return;
    }
    if (mFrameQueue.getCompletedCount() > 0) {
        mFrameQueue.peekCompletedFrameTime(timeMs);
        KZ_LOG(6, "Peek and found ready i-frame with timestamp %u", timeMs);
        result = true;
    }
}

void RenderingSink::doPlay(int32_t speed)
{
    KZ_LOG(5, "speed=%d", static_cast<int>(speed));
    if (mStreaming)
        mStreaming->play(speed);
    // Cleared before transfer runs, which would otherwise return at once for audio only.
    mPaused = false;
    if (!mQueue.empty())
        transfer();
}

void RenderingSink::doStep()
{
    if (mStreaming)
        mStreaming->stepFrame();
}

void RenderingSink::doPause()
{
    if (mStreaming)
        mStreaming->stop();
    // Cancels the next paced audio turn. Data arriving while paused still reaches transfer, where
    // mPaused holds it back.
    releaseTransferEvent();
    mPaused = true;
}

void RenderingSink::doBlind()
{
    if (mStreaming)
        mStreaming->end();
}

void RenderingSink::doMute(bool on)
{
    if (!mStreaming)
        return;
    if (on)
        mStreaming->mute(pavo_rendering::kMuteOriginStreaming);
    else
        mStreaming->unmute(pavo_rendering::kMuteOriginStreaming);
}

void RenderingSink::doSetStreamDefinition(const StreamDefinition& definition)
{
    // Refused before anything changes: the service keeps its configuration and the frame queue its
    // size limit.
    if (definition.TsType == pavo_rendering::kTsDlnaUnclassified) {
        KZ_LOG(2, "Should not forward unclassified DLNA streamdef!");
        return;
    }
    if (mStreaming && !mStreaming->configure(definition))
        KZ_LOG(1, "streaming service configure failed");
    const bool h265Ts = definition.TsType == pavo_rendering::kTsMpeg && definition.VideoMode == pavo_rendering::kVideoH265;
    mFrameQueue.setMaxFrameSize(h265Ts ? kMaxH265FrameSize : kMaxFrameSize);
}

void RenderingSink::doUpdateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    KZ_LOG(5, "pid=%u", pid);
    KZ_LOG(5, "audioMode=%s", StreamDefinition::getAudioString(type));
    if (mStreaming)
        mStreaming->updateAudioSelection(pid, type);
}

void RenderingSink::doUpdateVideoPid(uint32_t pid)
{
    KZ_LOG(5, "pid=%u", pid);
    if (mStreaming)
        mStreaming->updateVideoPid(pid);
}

void RenderingSink::doUpdateSubtitlePid(uint32_t pid)
{
    KZ_LOG(5, "pid=%u", pid);
    if (mStreaming)
        mStreaming->updateSubtitlePid(pid);
}

void RenderingSink::doParseFrameMap(const std::string& frameMap, int frameCount, uint32_t prevFrameTime, bool reverse)
{
    mFrameQueue.parseFrameMap(frameMap, frameCount, prevFrameTime, reverse);
    // Data may have arrived ahead of its map and be waiting after "no frames", so it is tried
    // again now.
    transfer();
}

void RenderingSink::doUpdateStreamToken(uint8_t token)
{
    mToken = token;
}

void RenderingSink::doStreamDrained()
{
    statuses()->postEvent(pavo_status::kStreamFrozenEvent, "", 0);
    KZ_LOG(5, "streaming mode? %s, MediaSocketClosed? %s, EndOfMedia? %s", yesNo(mMode == kModeNormal),
           yesNo(mSocketClosed), yesNo(mEndOfMedia));
    // The decoder can also run dry in mid-stream when data is late. The listener is told of an end
    // only when the closing mark has been seen, while the status event above is posted in either
    // case.
    if (mMode == kModeNormal && mSocketClosed && mListener)
        mListener->notifyStreamDrained(this);
}

void RenderingSink::doPtsTriggered()
{
    if (mListener)
        mListener->notifyPtsTriggered(this);
}

void RenderingSink::reportBitrate()
{
    // Integer division rounds down: 5000000 bytes since the last report give 2441, and fewer than
    // 2048 give 0.
    const unsigned long long rate = mBytesSinceReport / 2048;
    KZ_LOG(6, "Average Bitrate is %llu KB/s", rate);
    statuses()->postStatus(pavo_status::kInstallerWindowBitrate, std::to_string(rate));
    mBytesSinceReport = 0;
    // Kept in mBitrateEvent so that stopBitrate can cancel the report still to come.
    mBitrateEvent = new Event(this, &RenderingSink::reportBitrate);
    mBitrateEvent->sendTimed(mSelector.get(), kBitratePeriodMs);
}

} // namespace pavo_mediatransfer
