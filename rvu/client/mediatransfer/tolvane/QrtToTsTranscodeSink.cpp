/*
 * Turns queued QRT input into MPEG transport stream buffers for the next stage. doQueueData puts
 * input on mInput; a worker in transcode takes it from there and runs it through the transcoder,
 * which feeds the multiplexer, which in turn calls updateOutputBuffer for an empty buffer and
 * queueOutputData to send a filled one. Input buffers go back to the source, while output buffers
 * circle between mFreeOutput and the next stage. Selector and worker share the queues, the tokens,
 * the stop flag and the source and sink pointers under mLock. Data moves only after
 * startTranscodeThread or flush has started the worker.
 */
#include "QrtToTsTranscodeSink.h"

#include "BufferFlags.h"
#include "StageForwarding.h"

#include "IDmaMemService.h"
#include "kz/Log.h"

#include <cassert>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

// The stage whose worker runs on this thread, if any.
thread_local const QrtToTsTranscodeSink* tWorkerOf = nullptr;

} // namespace

// mStopping starts out true and is true whenever there is no worker, so that updateOutputBuffer
// refuses at once instead of waiting for a buffer.
QrtToTsTranscodeSink::QrtToTsTranscodeSink(Tolvane::Selector* selector)
    : mSink(nullptr), mSource(nullptr), mPlayControl(nullptr), mListener(nullptr), mLock("qrt-ts", true),
      mStreamToken(0), mOutputToken(0), mMultiplexer(new TsMultiplexer()), mWorker(nullptr), mStopping(true),
      mSelector(selector, "QrtToTsTranscodeSink", this)
{
    mMultiplexer->setTsMultiplexerListener(this);
    mTranscoder = new QrtToPesTranscoder(mMultiplexer);
}

QrtToTsTranscodeSink::~QrtToTsTranscodeSink()
{
    // The worker uses the queues, the transcoder and the multiplexer, so it has to be joined
    // before any of them is taken apart.
    stopTranscodeThread();
    {
        Tolvane::AutoLock guard(mLock);
        mFreeOutput.clear();
        mInput.clear();
    }
    // Before the transcoder goes: a call still queued may use it.
    mSelector.close();
    // Unhooked first, so that the multiplexer cannot call back into a stage that is being
    // destroyed. The transcoder is let go before the multiplexer because it holds a borrowed
    // pointer to it.
    mMultiplexer->setTsMultiplexerListener(nullptr);
    mTranscoder = nullptr;
    mMultiplexer = nullptr;
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

void QrtToTsTranscodeSink::queueData(IDmaBuffer* buffer, int length, int offset)
{
    mSelector.post(this, &QrtToTsTranscodeSink::doQueueData, buffer, length, offset);
}

void QrtToTsTranscodeSink::queueFrameMap(const std::string& frameMap, int frameCount)
{
    mSelector.post(this, &QrtToTsTranscodeSink::doQueueFrameMap, frameMap, frameCount);
}

void QrtToTsTranscodeSink::flush()
{
    mSelector.call(this, &QrtToTsTranscodeSink::doFlush);
}

void QrtToTsTranscodeSink::setBufferSource(DmaBufferSource* source)
{
    mSelector.post(this, &QrtToTsTranscodeSink::doSetBufferSource, source);
}

void QrtToTsTranscodeSink::setBufferSink(DmaBufferSink* sink)
{
    mSelector.post(this, &QrtToTsTranscodeSink::doSetBufferSink, sink);
}

// Takes back output buffers, not input. The sink is checked for null but not compared with mSink,
// so a buffer returned by a sink that has since been replaced still reaches the free list.
void QrtToTsTranscodeSink::notifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    if (!sink) {
        KZ_LOG(1, "NULL DmaBufferSink provided");
        return;
    }
    if (!buffer) {
        KZ_LOG(1, "NULL DmaBuffer provided");
        return;
    }
    addBuffer(buffer);
}

void QrtToTsTranscodeSink::addBuffer(IDmaBuffer* buffer)
{
    // A next stage that is done with the bytes inside our queueData gives the
    // buffer back on our worker: taken back at once, the worker needs no
    // round through the selector before it can fill the buffer again.
    if (tWorkerOf == this) {
        // tWorkerOf is thread-local and compared with this stage, so a call from another stage's
        // worker still goes through the selector.
        takeBuffer(buffer);
        return;
    }
    mSelector.post(this, &QrtToTsTranscodeSink::doAddBuffer, buffer);
}

void QrtToTsTranscodeSink::setStreamDefinition(const StreamDefinition& definition)
{
    mSelector.call(this, &QrtToTsTranscodeSink::doSetStreamDefinition, definition);
}

void QrtToTsTranscodeSink::updateStreamToken(uint8_t token)
{
    mSelector.call(this, &QrtToTsTranscodeSink::doUpdateStreamToken, token);
}

void QrtToTsTranscodeSink::setPlayControl(PlayControl* next)
{
    mSelector.call(this, &QrtToTsTranscodeSink::doSetPlayControl, next);
}

void QrtToTsTranscodeSink::setPlayControlListener(PlayControlListener* listener)
{
    mSelector.call(this, &QrtToTsTranscodeSink::doSetPlayControlListener, listener);
}

void QrtToTsTranscodeSink::startTranscodeThread()
{
    mSelector.post(this, &QrtToTsTranscodeSink::doStartTranscodeThread);
}

void QrtToTsTranscodeSink::stopTranscodeThread()
{
    mSelector.call(this, &QrtToTsTranscodeSink::doStopTranscodeThread);
}

// ---------------------------------------------------------------------------
// Pass-through play control: nothing here depends on it.

void QrtToTsTranscodeSink::setMode(Mode mode)
{
    // The last macro argument is the answer when there is no next stage: empty for commands, false
    // for the queries below.
    PAVO_STAGE_PASS_DOWN(2, setMode(mode), );
}

bool QrtToTsTranscodeSink::isFrameQueueEmpty()
{
    PAVO_STAGE_PASS_DOWN(2, isFrameQueueEmpty(), false);
}

bool QrtToTsTranscodeSink::advanceIFrame(uint32_t& timeMs)
{
    PAVO_STAGE_PASS_DOWN(2, advanceIFrame(timeMs), false);
}

bool QrtToTsTranscodeSink::peekIFrame(uint32_t& timeMs)
{
    PAVO_STAGE_PASS_DOWN(2, peekIFrame(timeMs), false);
}

void QrtToTsTranscodeSink::play(int32_t speed)
{
    PAVO_STAGE_PASS_DOWN(2, play(speed), );
}

void QrtToTsTranscodeSink::step()
{
    PAVO_STAGE_PASS_DOWN(2, step(), );
}

void QrtToTsTranscodeSink::pause()
{
    PAVO_STAGE_PASS_DOWN(2, pause(), );
}

void QrtToTsTranscodeSink::blind()
{
    PAVO_STAGE_PASS_DOWN(2, blind(), );
}

void QrtToTsTranscodeSink::mute(bool on)
{
    PAVO_STAGE_PASS_DOWN(2, mute(on), );
}

void QrtToTsTranscodeSink::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    // The filter changes before the command goes down. updateAudioPid waits for the transcoder's
    // lock, which handleQrtData holds for a whole input buffer, so a change from another thread
    // falls between two buffers. Its result is not consulted: the stages below get the command
    // either way.
    mTranscoder->updateAudioPid(pid);
    PAVO_STAGE_PASS_DOWN(2, updateAudioSelection(pid, type), );
}

void QrtToTsTranscodeSink::updateVideoPid(uint32_t pid)
{
    // Same order and same locking as for the audio PID above.
    mTranscoder->updateVideoPid(pid);
    PAVO_STAGE_PASS_DOWN(2, updateVideoPid(pid), );
}

void QrtToTsTranscodeSink::updateSubtitlePid(uint32_t pid)
{
    // The transcoder has filters for audio and video only, so there is nothing to change here and
    // the command is just passed on.
    KZ_LOG(1, "Really doesn't apply here, what are we doing!?");
    PAVO_STAGE_PASS_DOWN(2, updateSubtitlePid(pid), );
}

void QrtToTsTranscodeSink::parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                                         bool reverse)
{
    PAVO_STAGE_PASS_DOWN(2, parseFrameMap(frameMap, frameCount, currentTimeMs, reverse), );
}

void QrtToTsTranscodeSink::notifyThresholdCrossed(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyThresholdCrossed(from));
}

void QrtToTsTranscodeSink::notifyStreamDrained(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyStreamDrained(from));
}

void QrtToTsTranscodeSink::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token,
                                          PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyFrameMap(frameMap, frameCount, token, from));
}

// ---------------------------------------------------------------------------
// On the selector

void QrtToTsTranscodeSink::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    assert(mSelector.isCurrent());
    if (!buffer)
        return;
    Tolvane::AutoLock guard(mLock);
    // Data stamped before the last token change goes straight back to the source: with the current
    // token at 5, a buffer still marked 4 is not queued.
    if (buffer->getStreamToken() != mStreamToken) {
        KZ_LOG(2, "Discarding stale stream data with token %u, current token %u, %d bytes",
               buffer->getStreamToken(), mStreamToken, length);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    // The sum is made in size_t so that two large ints cannot overflow. Data may end exactly at
    // the buffer's end: 188 bytes at 65348 fit a buffer of 65536. A length of 0 passes too,
    // because transcode still acts on the buffer's flags.
    if (length < 0 || offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > buffer->getSize()) {
        // Reading past the buffer is not an option; the bytes are lost, the
        // buffer goes back.
        KZ_LOG(1, "buffer %p of %zu bytes cannot hold %d bytes at %d, returned unread", static_cast<void*>(buffer),
               buffer->getSize(), length, offset);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    KZ_LOG(6, "Queuing data! length[%d] offset[%d] flags[%d] [%p]", length, offset,
           static_cast<int>(buffer->getFlags()), static_cast<void*>(buffer));
    // For input, mFirst is the offset and mSecond the length; output descriptors use mFirst for
    // the number of bytes filled.
    mInput.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, offset, length)));
    mInputReady.Signal();
}

void QrtToTsTranscodeSink::doQueueFrameMap(const std::string& frameMap, int frameCount)
{
    assert(mSelector.isCurrent());
    if (mSink)
        mSink->queueFrameMap(frameMap, frameCount);
}

void QrtToTsTranscodeSink::doSetBufferSource(DmaBufferSource* source)
{
    assert(mSelector.isCurrent());
    if (mSource && source && source != mSource)
        KZ_LOG(2, "Swapping buffer source, pipeline should be clear");
    // The comparison above needs no lock because only the selector's thread writes mSource; the
    // write does, because the worker reads it.
    Tolvane::AutoLock guard(mLock);
    mSource = source;
}

void QrtToTsTranscodeSink::doSetBufferSink(DmaBufferSink* sink)
{
    assert(mSelector.isCurrent());
    if (mSink && sink && sink != mSink)
        KZ_LOG(2, "Swapping buffer sink, pipeline should be clear");
    // The worker reads mSink in queueOutputData under this lock, so a swap cannot happen while a
    // buffer is being handed over.
    Tolvane::AutoLock guard(mLock);
    mSink = sink;
}

void QrtToTsTranscodeSink::doAddBuffer(IDmaBuffer* buffer)
{
    assert(mSelector.isCurrent());
    takeBuffer(buffer);
}

void QrtToTsTranscodeSink::takeBuffer(IDmaBuffer* buffer)
{
    // A buffer without memory is refused here, before it can get onto the free list and be given
    // to the multiplexer.
    if (!buffer || !buffer->getBuffer()) {
        KZ_LOG(1, "Invalid parameter, a buffer is NULL");
        return;
    }
    KZ_LOG(6, "Adding buffer %p with size %d to QrtToTsTranscodeSink", static_cast<void*>(buffer),
           static_cast<int>(buffer->getSize()));
    buffer->clearFlags();
    Tolvane::AutoLock guard(mLock);
    // Buffers join at the back and updateOutputBuffer takes from the front, so the one free
    // longest is filled next.
    mFreeOutput.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, 0, 0)));
    mOutputReady.Signal();
}

void QrtToTsTranscodeSink::doSetStreamDefinition(const StreamDefinition& definition)
{
    assert(mSelector.isCurrent());
    // The transcoder needs the description of what comes in, the stages below that of what goes
    // out, so the changes are made on a copy. A definition of another type goes down unchanged.
    StreamDefinition output(definition);
    mTranscoder->configure(definition);
    if (definition.TsType != pavo_rendering::kTsQrt) {
        KZ_LOG(1, "streamType[%d] is invalid with qrt sink!", static_cast<int>(definition.TsType));
    } else {
        KZ_LOG(5, "Modifying stream definition to reflect post-transcode state");
        // Only these three fields change; the PIDs go down as they came.
        output.TsType = pavo_rendering::kTsMpeg;
        output.TTS = false;
        output.VideoMode = pavo_rendering::kVideoMpeg2;
    }
    PAVO_STAGE_PASS_DOWN(2, setStreamDefinition(output), );
}

void QrtToTsTranscodeSink::doUpdateStreamToken(uint8_t token)
{
    assert(mSelector.isCurrent());
    {
        Tolvane::AutoLock guard(mLock);
        // Decides only what doQueueData accepts from now on. Input already queued is still
        // transcoded, and its output carries the input's own token: after a change from 3 to 4, a
        // waiting buffer marked 3 yields output marked 3.
        mStreamToken = token;
    }
    PAVO_STAGE_PASS_DOWN(2, updateStreamToken(token), );
}

void QrtToTsTranscodeSink::doSetPlayControl(PlayControl* next)
{
    assert(mSelector.isCurrent());
    if (mPlayControl && next && next != mPlayControl)
        KZ_LOG(2, "Changing PlayControl, we should be on transcoder thread");
    mPlayControl = next;
}

void QrtToTsTranscodeSink::doSetPlayControlListener(PlayControlListener* listener)
{
    assert(mSelector.isCurrent());
    if (mListener && listener && listener != mListener)
        KZ_LOG(2, "Changing PlayControlListener, we should be on transcoder thread");
    mListener = listener;
}

void QrtToTsTranscodeSink::doFlush()
{
    assert(mSelector.isCurrent());
    // The worker has to be gone before the queue is emptied and the transcoder reset. mStopping is
    // then true, so a request for an output buffer during the flush fails instead of blocking the
    // selector's thread, on which returned buffers arrive.
    doStopTranscodeThread();
    {
        Tolvane::AutoLock guard(mLock);
        for (unsigned i = 0; i < mInput.size(); ++i) {
            if (mSource)
                mSource->notifyDataConsumed(this, mInput[i]->mBuffer);
        }
        mInput.clear();
    }
    // With the worker gone the transcoder and the multiplexer are ours alone.
    // Not under mLock: the multiplexer calls back into queueOutputData, which
    // takes mLock under the multiplexer's lock, as the worker does.
    mTranscoder->flush();
    mMultiplexer->flush();
    // Flushed after the multiplexer, so that anything the multiplexer still sends while flushing
    // is cleared from the next stage as well.
    if (mSink)
        mSink->flush();
    // Runs even if there was no worker before, so a flush also starts a stage that was never
    // started and tries again after a failed start.
    doStartTranscodeThread();
}

void QrtToTsTranscodeSink::doStartTranscodeThread()
{
    assert(mSelector.isCurrent());
    if (mWorker) {
        KZ_LOG(1, "Transcode already in process");
        return;
    }
    {
        Tolvane::AutoLock guard(mLock);
        // Has to come before Start: a worker that found mStopping still true would leave its loop
        // at once.
        mStopping = false;
    }
    mWorker = new Worker(this);
    if (!mWorker->Start()) {
        KZ_LOG(1, "QrtToTs thread did not start; the stage passes nothing on until the next flush");
        delete mWorker;
        mWorker = nullptr;
        Tolvane::AutoLock guard(mLock);
        // Restores the rule that mStopping is true without a worker; otherwise the next flush
        // could wait for a free buffer on the selector's thread.
        mStopping = true;
    }
}

void QrtToTsTranscodeSink::doStopTranscodeThread()
{
    assert(mSelector.isCurrent());
    if (!mWorker)
        return;
    mWorker->Stop();
    {
        // The worker tests mStopping and begins its wait under mLock, so setting the flag under
        // the same lock means no wake-up is lost. Both conditions are signalled because the worker
        // may be waiting for input or for an output buffer.
        Tolvane::AutoLock guard(mLock);
        mStopping = true;
        mInputReady.Broadcast();
        mOutputReady.Broadcast();
    }
    // Joined after mLock is released, since the worker needs the lock to see mStopping and leave.
    mWorker->Join();
    delete mWorker;
    mWorker = nullptr;
}

// ---------------------------------------------------------------------------
// On the worker

void QrtToTsTranscodeSink::transcode()
{
    // Lets addBuffer recognise calls that come back on this thread.
    tWorkerOf = this;
    for (;;) {
        Tolvane::SmartPtr<BufferDescriptor> input;
        DmaBufferSource* source;
        {
            Tolvane::AutoLock guard(mLock);
            // Tested before the queue, so a stop takes effect even with input waiting; doFlush
            // returns what is left to the source.
            if (mStopping) {
                KZ_LOG(5, "exiting QRT Transcode thread");
                return;
            }
            if (mInput.size() == 0) {
                // After a wake-up the loop starts over and tests both the stop flag and the queue
                // again, since either may have caused it.
                mInputReady.Wait(mLock);
                continue;
            }
            input = mInput[0];
            mInput.erase(0);
            // Taken together with the input, so that output sent while this buffer is processed
            // carries its token.
            mOutputToken = static_cast<uint8_t>(input->mBuffer->getStreamToken());
            // Copied so that the source can be called after mLock is released. Transcoding must
            // not run under mLock, because it enters the multiplexer, whose lock is taken before
            // mLock.
            source = mSource;
        }
        IDmaBuffer* buffer = input->mBuffer;
        // Read before the buffer is returned below; from then on the source may reuse it.
        const uint32_t flags = buffer->getFlags();
        const int length = input->mSecond;
        KZ_LOG(6, "1. Receiving data! inputLen[%d]", length);
        int taken = 0;
        if (length > 0)
            taken = mTranscoder->handleQrtData(buffer->getBuffer() + input->mFirst, static_cast<uint32_t>(length));
        if (source)
            source->notifyDataConsumed(this, buffer);

        // Happens when updateOutputBuffer refuses a buffer during a stop. The flags of this input
        // are dropped along with the rest.
        if (taken != length) {
            KZ_LOG(5, "transcoder took %d of %d bytes while stopping; the rest is dropped", taken, length);
            continue;
        }
        // Data without the closed flag takes this path even when its flags are 0. Empty input with
        // a flag, or any input with kMediaSocketClosed, takes the other; empty input without flags
        // sends nothing.
        if (taken > 0 && !(flags & kMediaSocketClosed)) {
            mMultiplexer->queueOutputData(static_cast<int>(flags));
        } else if (flags) {
            KZ_LOG(5, "got flags(%d)", static_cast<int>(flags));
            mMultiplexer->updateAndQueueOutputData(static_cast<int>(flags));
        }
    }
}

bool QrtToTsTranscodeSink::updateOutputBuffer()
{
    Tolvane::SmartPtr<BufferDescriptor> output;
    {
        Tolvane::AutoLock guard(mLock);
        // Holds the worker back while the next stage has all the buffers. The wait releases mLock,
        // so takeBuffer can add one; mInput keeps growing meanwhile, as nothing here limits it.
        while (mFreeOutput.size() == 0) {
            if (mStopping)
                return false;
            mOutputReady.Wait(mLock);
        }
        // A stop wins even if a buffer is free, which then stays on the list for the next worker.
        if (mStopping)
            return false;
        output = mFreeOutput[0];
        mFreeOutput.erase(0);
    }
    // Handed over after mLock is let go: mLock is only ever taken inside the
    // multiplexer's lock, never the other way round.
    mMultiplexer->setOutputBuffer(output);
    return true;
}

void QrtToTsTranscodeSink::queueOutputData(BufferDescriptor* descriptor, int flags)
{
    if (!descriptor)
        return;
    Tolvane::SmartPtr<BufferDescriptor> output(descriptor);
    // Held across the call to the next stage. If that stage returns the buffer inside queueData,
    // takeBuffer takes mLock again on this thread, so the lock has to allow re-entry.
    Tolvane::AutoLock guard(mLock);
    IDmaBuffer* buffer = output->mBuffer;
    // Token and flags are set before the hand-over because the receiving stage may read them at
    // once, as doQueueData does here.
    buffer->setStreamToken(mOutputToken);
    buffer->setFlags(static_cast<uint32_t>(flags));
    if (buffer->getFlags() != 0)
        KZ_LOG(2, "Flags found: [%x]", buffer->getFlags());
    if (mSink) {
        KZ_LOG(6, "Sending data! length[%d] offset[%d] flags[%d] [%p]", output->mFirst, 0, flags,
               static_cast<void*>(buffer));
        // mFirst holds the number of bytes filled, counted from the start of the buffer, hence the
        // offset 0.
        mSink->queueData(buffer, output->mFirst, 0);
    }
}

} // namespace pavo_mediatransfer
