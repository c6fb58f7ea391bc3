#include "QrtToTsTranscodeSink.h"

#include "BufferFlags.h"

#include "IDmaMemService.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <cassert>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

QrtToTsTranscodeSink::QrtToTsTranscodeSink(Tolvane::Selector* selector)
    : mSelector(selector), mOwnsSelector(false), mSink(nullptr), mSource(nullptr), mPlayControl(nullptr),
      mListener(nullptr), mLock("qrt-ts", true), mStreamToken(0), mOutputToken(0),
      mMultiplexer(new TsMultiplexer()), mWorker(nullptr), mStopping(true)
{
    if (!mSelector) {
        mSelector = new Tolvane::Selector("QrtToTsTranscodeSink", 0);
        mOwnsSelector = true;
    }
    mMultiplexer->setTsMultiplexerListener(this);
    mTranscoder = new QrtToPesTranscoder(mMultiplexer);
}

QrtToTsTranscodeSink::~QrtToTsTranscodeSink()
{
    stopTranscodeThread();
    {
        Tolvane::AutoLock guard(mLock);
        mFreeOutput.clear();
        mInput.clear();
    }
    if (mOwnsSelector) {
        mSelector->shutdown();
        delete mSelector;
    } else {
        mSelector->removeAgentsByReceiver(this);
    }
    mMultiplexer->setTsMultiplexerListener(nullptr);
    mTranscoder = nullptr;
    mMultiplexer = nullptr;
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

void QrtToTsTranscodeSink::queueData(IDmaBuffer* buffer, int length, int offset)
{
    if (mSelector->isThreadCurrent())
        doQueueData(buffer, length, offset);
    else
        (new Tolvane::AsyncCastableEventAgent3<QrtToTsTranscodeSink, IDmaBuffer*, int, int,
                                               Tolvane::SmartPtr<IDmaBuffer>, int, int>(
             this, &QrtToTsTranscodeSink::doQueueData, buffer, length, offset))
            ->send(mSelector);
}

void QrtToTsTranscodeSink::queueFrameMap(const std::string& frameMap, int frameCount)
{
    if (mSelector->isThreadCurrent())
        doQueueFrameMap(frameMap, frameCount);
    else
        (new Tolvane::AsyncCastableEventAgent2<QrtToTsTranscodeSink, const std::string&, int, std::string, int>(
             this, &QrtToTsTranscodeSink::doQueueFrameMap, frameMap, frameCount))
            ->send(mSelector);
}

void QrtToTsTranscodeSink::flush()
{
    (new Tolvane::SyncEventAgent0<QrtToTsTranscodeSink>(this, &QrtToTsTranscodeSink::doFlush))->send(mSelector);
}

void QrtToTsTranscodeSink::setBufferSource(DmaBufferSource* source)
{
    if (mSelector->isThreadCurrent())
        doSetBufferSource(source);
    else
        (new Tolvane::AsyncEventAgent1<QrtToTsTranscodeSink, DmaBufferSource*>(
             this, &QrtToTsTranscodeSink::doSetBufferSource, source))
            ->send(mSelector);
}

void QrtToTsTranscodeSink::setBufferSink(DmaBufferSink* sink)
{
    if (mSelector->isThreadCurrent())
        doSetBufferSink(sink);
    else
        (new Tolvane::AsyncEventAgent1<QrtToTsTranscodeSink, DmaBufferSink*>(
             this, &QrtToTsTranscodeSink::doSetBufferSink, sink))
            ->send(mSelector);
}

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
    if (mSelector->isThreadCurrent())
        doAddBuffer(buffer);
    else
        (new Tolvane::AsyncCastableEventAgent1<QrtToTsTranscodeSink, IDmaBuffer*, Tolvane::SmartPtr<IDmaBuffer>>(
             this, &QrtToTsTranscodeSink::doAddBuffer, buffer))
            ->send(mSelector);
}

void QrtToTsTranscodeSink::setStreamDefinition(const StreamDefinition& definition)
{
    (new Tolvane::SyncEventAgent1<QrtToTsTranscodeSink, const StreamDefinition&>(
         this, &QrtToTsTranscodeSink::doSetStreamDefinition, definition))
        ->send(mSelector);
}

void QrtToTsTranscodeSink::updateStreamToken(uint8_t token)
{
    (new Tolvane::SyncEventAgent1<QrtToTsTranscodeSink, uint8_t>(this, &QrtToTsTranscodeSink::doUpdateStreamToken,
                                                                 token))
        ->send(mSelector);
}

void QrtToTsTranscodeSink::setPlayControl(PlayControl* next)
{
    (new Tolvane::SyncEventAgent1<QrtToTsTranscodeSink, PlayControl*>(this, &QrtToTsTranscodeSink::doSetPlayControl,
                                                                      next))
        ->send(mSelector);
}

void QrtToTsTranscodeSink::setPlayControlListener(PlayControlListener* listener)
{
    (new Tolvane::SyncEventAgent1<QrtToTsTranscodeSink, PlayControlListener*>(
         this, &QrtToTsTranscodeSink::doSetPlayControlListener, listener))
        ->send(mSelector);
}

void QrtToTsTranscodeSink::startTranscodeThread()
{
    if (mSelector->isThreadCurrent())
        doStartTranscodeThread();
    else
        (new Tolvane::AsyncEventAgent0<QrtToTsTranscodeSink>(this, &QrtToTsTranscodeSink::doStartTranscodeThread))
            ->send(mSelector);
}

void QrtToTsTranscodeSink::stopTranscodeThread()
{
    (new Tolvane::SyncEventAgent0<QrtToTsTranscodeSink>(this, &QrtToTsTranscodeSink::doStopTranscodeThread))
        ->send(mSelector);
}

// ---------------------------------------------------------------------------
// Pass-through play control: nothing here depends on it.

void QrtToTsTranscodeSink::setMode(Mode mode)
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->setMode(mode);
}

bool QrtToTsTranscodeSink::isFrameQueueEmpty()
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return false;
    }
    return mPlayControl->isFrameQueueEmpty();
}

bool QrtToTsTranscodeSink::advanceIFrame(uint32_t& timeMs)
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return false;
    }
    return mPlayControl->advanceIFrame(timeMs);
}

bool QrtToTsTranscodeSink::peekIFrame(uint32_t& timeMs)
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return false;
    }
    return mPlayControl->peekIFrame(timeMs);
}

void QrtToTsTranscodeSink::play(int32_t speed)
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->play(speed);
}

void QrtToTsTranscodeSink::step()
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->step();
}

void QrtToTsTranscodeSink::pause()
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->pause();
}

void QrtToTsTranscodeSink::blind()
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->blind();
}

void QrtToTsTranscodeSink::mute(bool on)
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->mute(on);
}

void QrtToTsTranscodeSink::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    mTranscoder->updateAudioPid(pid);
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->updateAudioSelection(pid, type);
}

void QrtToTsTranscodeSink::updateVideoPid(uint32_t pid)
{
    mTranscoder->updateVideoPid(pid);
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->updateVideoPid(pid);
}

void QrtToTsTranscodeSink::updateSubtitlePid(uint32_t pid)
{
    KZ_LOG(1, "Really doesn't apply here, what are we doing!?");
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->updateSubtitlePid(pid);
}

void QrtToTsTranscodeSink::parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                                         bool reverse)
{
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->parseFrameMap(frameMap, frameCount, currentTimeMs, reverse);
}

void QrtToTsTranscodeSink::notifyThresholdCrossed(PlayControl* from)
{
    if (!mListener) {
        KZ_LOG(2, "No PlayControlListener set!");
        return;
    }
    mListener->notifyThresholdCrossed(from);
}

void QrtToTsTranscodeSink::notifyStreamDrained(PlayControl* from)
{
    if (!mListener) {
        KZ_LOG(2, "No PlayControlListener set!");
        return;
    }
    mListener->notifyStreamDrained(from);
}

void QrtToTsTranscodeSink::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token,
                                          PlayControl* from)
{
    if (!mListener) {
        KZ_LOG(2, "No PlayControlListener set!");
        return;
    }
    mListener->notifyFrameMap(frameMap, frameCount, token, from);
}

// ---------------------------------------------------------------------------
// On the selector

void QrtToTsTranscodeSink::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    assert(mSelector->isThreadCurrent());
    if (!buffer)
        return;
    Tolvane::AutoLock guard(mLock);
    if (buffer->getStreamToken() != mStreamToken) {
        KZ_LOG(2, "Discarding stale stream data with token %u, current token %u, %d bytes",
               buffer->getStreamToken(), mStreamToken, length);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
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
    mInput.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, offset, length)));
    mInputReady.Signal();
}

void QrtToTsTranscodeSink::doQueueFrameMap(const std::string& frameMap, int frameCount)
{
    assert(mSelector->isThreadCurrent());
    if (mSink)
        mSink->queueFrameMap(frameMap, frameCount);
}

void QrtToTsTranscodeSink::doSetBufferSource(DmaBufferSource* source)
{
    assert(mSelector->isThreadCurrent());
    if (mSource && source && source != mSource)
        KZ_LOG(2, "Swapping buffer source, pipeline should be clear");
    Tolvane::AutoLock guard(mLock);
    mSource = source;
}

void QrtToTsTranscodeSink::doSetBufferSink(DmaBufferSink* sink)
{
    assert(mSelector->isThreadCurrent());
    if (mSink && sink && sink != mSink)
        KZ_LOG(2, "Swapping buffer sink, pipeline should be clear");
    Tolvane::AutoLock guard(mLock);
    mSink = sink;
}

void QrtToTsTranscodeSink::doAddBuffer(IDmaBuffer* buffer)
{
    assert(mSelector->isThreadCurrent());
    if (!buffer || !buffer->getBuffer()) {
        KZ_LOG(1, "Invalid parameter, a buffer is NULL");
        return;
    }
    KZ_LOG(6, "Adding buffer %p with size %d to QrtToTsTranscodeSink", static_cast<void*>(buffer),
           static_cast<int>(buffer->getSize()));
    buffer->clearFlags();
    Tolvane::AutoLock guard(mLock);
    mFreeOutput.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, 0, 0)));
    mOutputReady.Signal();
}

void QrtToTsTranscodeSink::doSetStreamDefinition(const StreamDefinition& definition)
{
    assert(mSelector->isThreadCurrent());
    StreamDefinition output(definition);
    mTranscoder->configure(definition);
    if (definition.TsType != pavo_rendering::kTsQrt) {
        KZ_LOG(1, "streamType[%d] is invalid with qrt sink!", static_cast<int>(definition.TsType));
    } else {
        KZ_LOG(5, "Modifying stream definition to reflect post-transcode state");
        output.TsType = pavo_rendering::kTsMpeg;
        output.TTS = false;
        output.VideoMode = pavo_rendering::kVideoMpeg2;
    }
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->setStreamDefinition(output);
}

void QrtToTsTranscodeSink::doUpdateStreamToken(uint8_t token)
{
    assert(mSelector->isThreadCurrent());
    {
        Tolvane::AutoLock guard(mLock);
        mStreamToken = token;
    }
    if (!mPlayControl) {
        KZ_LOG(2, "No PlayControl set!");
        return;
    }
    mPlayControl->updateStreamToken(token);
}

void QrtToTsTranscodeSink::doSetPlayControl(PlayControl* next)
{
    assert(mSelector->isThreadCurrent());
    if (mPlayControl && next && next != mPlayControl)
        KZ_LOG(2, "Changing PlayControl, we should be on transcoder thread");
    mPlayControl = next;
}

void QrtToTsTranscodeSink::doSetPlayControlListener(PlayControlListener* listener)
{
    assert(mSelector->isThreadCurrent());
    if (mListener && listener && listener != mListener)
        KZ_LOG(2, "Changing PlayControlListener, we should be on transcoder thread");
    mListener = listener;
}

void QrtToTsTranscodeSink::doFlush()
{
    assert(mSelector->isThreadCurrent());
    doStopTranscodeThread();
    {
        Tolvane::AutoLock guard(mLock);
        for (unsigned i = 0; i < mInput.size(); ++i) {
            if (mSource)
                mSource->notifyDataConsumed(this, mInput[i]->mBuffer);
        }
        mInput.clear();
        mTranscoder->flush();
        mMultiplexer->flush();
    }
    if (mSink)
        mSink->flush();
    doStartTranscodeThread();
}

void QrtToTsTranscodeSink::doStartTranscodeThread()
{
    assert(mSelector->isThreadCurrent());
    if (mWorker) {
        KZ_LOG(1, "Transcode already in process");
        return;
    }
    {
        Tolvane::AutoLock guard(mLock);
        mStopping = false;
    }
    mWorker = new Worker(this);
    if (!mWorker->Start()) {
        KZ_LOG(1, "QrtToTs thread did not start; the stage passes nothing on until the next flush");
        delete mWorker;
        mWorker = nullptr;
        Tolvane::AutoLock guard(mLock);
        mStopping = true;
    }
}

void QrtToTsTranscodeSink::doStopTranscodeThread()
{
    assert(mSelector->isThreadCurrent());
    if (!mWorker)
        return;
    mWorker->Stop();
    {
        Tolvane::AutoLock guard(mLock);
        mStopping = true;
        mInputReady.Broadcast();
        mOutputReady.Broadcast();
    }
    mWorker->Join();
    delete mWorker;
    mWorker = nullptr;
}

// ---------------------------------------------------------------------------
// On the worker

void QrtToTsTranscodeSink::transcode()
{
    for (;;) {
        Tolvane::SmartPtr<BufferDescriptor> input;
        DmaBufferSource* source;
        {
            Tolvane::AutoLock guard(mLock);
            if (mStopping) {
                KZ_LOG(5, "exiting QRT Transcode thread");
                return;
            }
            if (mInput.size() == 0) {
                mInputReady.Wait(mLock);
                continue;
            }
            input = mInput[0];
            mInput.erase(0);
            mOutputToken = static_cast<uint8_t>(input->mBuffer->getStreamToken());
            source = mSource;
        }
        IDmaBuffer* buffer = input->mBuffer;
        const uint32_t flags = buffer->getFlags();
        const int length = input->mSecond;
        KZ_LOG(6, "1. Receiving data! inputLen[%d]", length);
        int taken = 0;
        if (length > 0)
            taken = mTranscoder->handleQrtData(buffer->getBuffer() + input->mFirst, static_cast<uint32_t>(length));
        if (source)
            source->notifyDataConsumed(this, buffer);

        if (taken != length) {
            KZ_LOG(5, "transcoder took %d of %d bytes while stopping; the rest is dropped", taken, length);
            continue;
        }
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
    Tolvane::AutoLock guard(mLock);
    while (mFreeOutput.size() == 0) {
        if (mStopping)
            return false;
        mOutputReady.Wait(mLock);
    }
    if (mStopping)
        return false;
    mMultiplexer->setOutputBuffer(mFreeOutput[0]);
    mFreeOutput.erase(0);
    return true;
}

void QrtToTsTranscodeSink::queueOutputData(BufferDescriptor* descriptor, int flags)
{
    if (!descriptor)
        return;
    Tolvane::SmartPtr<BufferDescriptor> output(descriptor);
    Tolvane::AutoLock guard(mLock);
    IDmaBuffer* buffer = output->mBuffer;
    buffer->setStreamToken(mOutputToken);
    buffer->setFlags(static_cast<uint32_t>(flags));
    if (buffer->getFlags() != 0)
        KZ_LOG(2, "Flags found: [%x]", buffer->getFlags());
    if (mSink) {
        KZ_LOG(6, "Sending data! length[%d] offset[%d] flags[%d] [%p]", output->mFirst, 0, flags,
               static_cast<void*>(buffer));
        mSink->queueData(buffer, output->mFirst, 0);
    }
}

} // namespace pavo_mediatransfer
