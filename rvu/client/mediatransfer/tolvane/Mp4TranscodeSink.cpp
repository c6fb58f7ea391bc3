/*
 * Repackages an MP4 file that arrives in buffers as PES packets, without recoding picture or
 * sound. Calls are carried to the selector's thread, which fills the input and output queues,
 * while a worker thread runs libavformat over the input: video passes through a bitstream filter,
 * audio through an ADTS writer, and both are cut into PES packets in the front output buffer. The
 * threads share the queues, the stream token and the end-of-input mark under mLock, and wake each
 * other through mChanged. The first buffer handed in is kept aside and must be there before a
 * start. A flush stops the worker, empties the queues and starts a new run.
 */
#include "Mp4TranscodeSink.h"

#include "BufferFlags.h"
#include "StageForwarding.h"

#include "IDmaMemService.h"
#include "kz/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <cassert>
#include <climits>
#include <cstring>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

// Where a buffer counts as full: 4096 bytes short of its size, or half way in
// a buffer too small for that.
int highWaterOf(const BufferDescriptor* output)
{
    // With the slack of 4096, a buffer of 65536 bytes is full at 61440 and one of 6000 at 3000.
    // The room above the mark is still usable: a PES packet begun below it may run on to the end
    // of the buffer.
    const int size = output->mSecond;
    return size > 2 * Mp4TranscodeSink::kHighWaterSlack ? size - Mp4TranscodeSink::kHighWaterSlack : size / 2;
}

// Each size includes the 6 bytes of start code and length field, which the PES length does not
// count; hence the "header - 6" in the writers. Three more bytes hold flags and header length, and
// each time stamp adds five: 9 + 5 for audio with a PTS, 9 + 10 for video with PTS and DTS, 9 for
// a packet without time stamps.
constexpr int kAudioHeader = 14;
constexpr int kVideoFirstHeader = 19;
constexpr int kVideoNextHeader = 9;
constexpr int kContinuationHeader = 9;
// The PES length field has 16 bits, so longer data must be split over several packets.
constexpr int kMaxPesLength = 65535;

void putTimeStamp(uint8_t* p, uint8_t prefix, int64_t value)
{
    // Keeps the low 33 bits and spreads them as 3, 15 and 15 bits, each group closed by a marker
    // bit of 1; larger or negative values wrap. One second, 90000, with prefix 2 gives the bytes
    // 21 00 05 BF 21 in hex.
    const uint64_t v = static_cast<uint64_t>(value) & 0x1FFFFFFFFull;
    p[0] = static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(v >> 22);
    p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(v >> 7);
    p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

// The stage whose worker runs on this thread, if any.
thread_local const Mp4TranscodeSink* tWorkerOf = nullptr;

std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// True when a stream's first sample lies before what has been read: the
// file's index ("moov") came after its media data, and the demultiplexer
// read through the samples to find it.
bool indexAfterMedia(const AVFormatContext* input)
{
    // The comparison below is strict: when the read position equals the first sample's offset, the
    // sample is the next thing to be read and the file can play. Streams without index entries do
    // not count either way.
    const int64_t read = avio_tell(input->pb);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = input->streams[i];
        const AVIndexEntry* first =
            avformat_index_get_entries_count(stream) > 0 ? avformat_index_get_entry(stream, 0) : nullptr;
        if (first && first->pos < read)
            return true;
    }
    return false;
}

} // namespace

// No thread exists until doStartTranscode makes one. mDurationMs holds -1 until runFile has read a
// duration, and doFlush puts it back to that.
Mp4TranscodeSink::Mp4TranscodeSink(Tolvane::Selector* selector)
    : mSink(nullptr), mSource(nullptr), mPlayControl(nullptr), mListener(nullptr), mLock("mp4", true),
      mWriting(nullptr), mEndOfInput(false), mStreamToken(0), mDurationMs(-1), mStop(false), mContext(nullptr), mWorker(nullptr),
      mSelector(selector, "Mp4TranscodeSink", this)
{
}

Mp4TranscodeSink::~Mp4TranscodeSink()
{
    // The worker uses both queues and the front output buffer, so it has to be gone before they
    // are emptied.
    shutdown();
    {
        Tolvane::AutoLock guard(mLock);
        mInputBuffer = nullptr;
        mOutput.clear();
        mInput.clear();
    }
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

void Mp4TranscodeSink::queueData(IDmaBuffer* buffer, int length, int offset)
{
    mSelector.post(this, &Mp4TranscodeSink::doQueueData, buffer, length, offset);
}

void Mp4TranscodeSink::queueFrameMap(const std::string& frameMap, int frameCount)
{
    mSelector.post(this, &Mp4TranscodeSink::doQueueFrameMap, frameMap, frameCount);
}

void Mp4TranscodeSink::flush()
{
    mSelector.call(this, &Mp4TranscodeSink::doFlush);
}

void Mp4TranscodeSink::setBufferSource(DmaBufferSource* source)
{
    mSelector.post(this, &Mp4TranscodeSink::doSetBufferSource, source);
}

void Mp4TranscodeSink::setBufferSink(DmaBufferSink* sink)
{
    mSelector.post(this, &Mp4TranscodeSink::doSetBufferSink, sink);
}

void Mp4TranscodeSink::notifyDataConsumed(DmaBufferSink* sink, IDmaBuffer* buffer)
{
    // The sink is only checked for null, not compared with mSink. The buffer returned goes back
    // into the output pool for the worker to fill again.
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

void Mp4TranscodeSink::addBuffer(IDmaBuffer* buffer)
{
    // A next stage that is done with the bytes inside our queueData gives the
    // buffer back on our worker: taken back at once, the worker writes on
    // instead of waiting for a round through the selector for each buffer.
    if (tWorkerOf == this) {
        takeBuffer(buffer);
        return;
    }
    mSelector.post(this, &Mp4TranscodeSink::doAddBuffer, buffer);
}

void Mp4TranscodeSink::updateStreamToken(uint8_t token)
{
    mSelector.call(this, &Mp4TranscodeSink::doUpdateStreamToken, token);
}

void Mp4TranscodeSink::setPlayControl(PlayControl* next)
{
    mSelector.call(this, &Mp4TranscodeSink::doSetPlayControl, next);
}

void Mp4TranscodeSink::setPlayControlListener(PlayControlListener* listener)
{
    mSelector.call(this, &Mp4TranscodeSink::doSetPlayControlListener, listener);
}

void Mp4TranscodeSink::startTranscode()
{
    mSelector.post(this, &Mp4TranscodeSink::doStartTranscode);
}

void Mp4TranscodeSink::stopTranscode()
{
    mSelector.call(this, &Mp4TranscodeSink::doStopTranscode);
}

void Mp4TranscodeSink::shutdown()
{
    stopTranscode();
}

// ---------------------------------------------------------------------------
// Pass-through play control: nothing here depends on it.



void Mp4TranscodeSink::setMode(Mode mode) { PAVO_STAGE_PASS_DOWN(2, setMode(mode), ); }
bool Mp4TranscodeSink::isFrameQueueEmpty() { PAVO_STAGE_PASS_DOWN(2, isFrameQueueEmpty(), false); }
bool Mp4TranscodeSink::advanceIFrame(uint32_t& timeMs) { PAVO_STAGE_PASS_DOWN(2, advanceIFrame(timeMs), false); }
bool Mp4TranscodeSink::peekIFrame(uint32_t& timeMs) { PAVO_STAGE_PASS_DOWN(2, peekIFrame(timeMs), false); }
void Mp4TranscodeSink::play(int32_t speed) { PAVO_STAGE_PASS_DOWN(2, play(speed), ); }
void Mp4TranscodeSink::step() { PAVO_STAGE_PASS_DOWN(2, step(), ); }
void Mp4TranscodeSink::pause() { PAVO_STAGE_PASS_DOWN(2, pause(), ); }
void Mp4TranscodeSink::blind() { PAVO_STAGE_PASS_DOWN(2, blind(), ); }
void Mp4TranscodeSink::mute(bool on) { PAVO_STAGE_PASS_DOWN(2, mute(on), ); }
void Mp4TranscodeSink::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    PAVO_STAGE_PASS_DOWN(2, updateAudioSelection(pid, type), );
}
void Mp4TranscodeSink::updateVideoPid(uint32_t pid) { PAVO_STAGE_PASS_DOWN(2, updateVideoPid(pid), ); }
void Mp4TranscodeSink::updateSubtitlePid(uint32_t pid) { PAVO_STAGE_PASS_DOWN(2, updateSubtitlePid(pid), ); }
void Mp4TranscodeSink::parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                                     bool reverse)
{
    PAVO_STAGE_PASS_DOWN(2, parseFrameMap(frameMap, frameCount, currentTimeMs, reverse), );
}

void Mp4TranscodeSink::setStreamDefinition(const StreamDefinition& definition)
{
    // The stages below see the stream as it leaves this one, so an MP4 definition is rewritten on
    // a copy; any other transport type is passed on unchanged.
    StreamDefinition output(definition);
    if (definition.TsType == pavo_rendering::kTsMp4) {
        KZ_LOG(5, "Modifying stream definition to reflect post-transcode state");
        output.TsType = pavo_rendering::kTsMpegProgram;
        output.VideoMode = pavo_rendering::kVideoH264;
        // The same value as the stream id byte that writeVideoPes puts into its packets; 0xC0 for
        // audio likewise matches handleAudioWriteCb. Change them together, or the stages below
        // look for a stream that is not there.
        output.VideoPid = 0xE0;
        output.AudioMode = pavo_rendering::kAudioAac;
        output.AudioPid = 0xC0;
    }
    PAVO_STAGE_PASS_DOWN(2, setStreamDefinition(output), );
}

void Mp4TranscodeSink::notifyThresholdCrossed(PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyThresholdCrossed(from));
}

void Mp4TranscodeSink::notifyStreamDrained(PlayControl* from) { PAVO_STAGE_PASS_UP(2, notifyStreamDrained(from)); }
void Mp4TranscodeSink::notifyPtsTriggered(PlayControl* from) { PAVO_STAGE_PASS_UP(2, notifyPtsTriggered(from)); }
void Mp4TranscodeSink::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from)
{
    PAVO_STAGE_PASS_UP(2, notifyFrameMap(frameMap, frameCount, token, from));
}

// ---------------------------------------------------------------------------
// On the selector

void Mp4TranscodeSink::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    assert(mSelector.isCurrent());
    if (!buffer)
        return;
    Tolvane::AutoLock guard(mLock);
    // After a flush the player has stepped the token: what an earlier request
    // still delivers must not reach the new run's demultiplexer.
    if (buffer->getStreamToken() != mStreamToken) {
        KZ_LOG(2, "Discarding stale stream data with token %u, current token %u, %d bytes", buffer->getStreamToken(),
               mStreamToken, length);
        // A refused buffer still goes back to the source, which otherwise would not learn that it
        // is free again.
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    // The signs are tested first, so the casts cannot turn a negative into a huge size, and the
    // sum is made in size_t, where two ints cannot overflow. In a buffer of 65536 bytes, 6000
    // bytes at offset 60000 would end at 66000 and are refused.
    if (length < 0 || offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > buffer->getSize()) {
        KZ_LOG(1, "buffer %p of %zu bytes cannot hold %d bytes at %d, returned unread", static_cast<void*>(buffer),
               buffer->getSize(), length, offset);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    // In the input queue mFirst is the read position and mSecond the bytes still unread. In the
    // output queue the same fields mean the write position and the size of the buffer.
    mInput.push_back(Tolvane::SmartPtr<BufferDescriptor>(new BufferDescriptor(buffer, offset, length)));
    // Wakes a worker that waits for input in handleInputReadCb or in the EAGAIN branch of runFile.
    mChanged.Broadcast();
}

void Mp4TranscodeSink::doQueueFrameMap(const std::string& frameMap, int frameCount)
{
    assert(mSelector.isCurrent());
    if (mSink)
        mSink->queueFrameMap(frameMap, frameCount);
}

void Mp4TranscodeSink::doSetBufferSource(DmaBufferSource* source)
{
    assert(mSelector.isCurrent());
    if (mSource && source && source != mSource)
        KZ_LOG(2, "Swapping buffer source, pipeline should be clear");
    // The worker reads mSource under the lock in handleInputReadCb, so it is changed under the
    // lock; the check above needs none, since only this thread writes the pointer.
    Tolvane::AutoLock guard(mLock);
    mSource = source;
}

void Mp4TranscodeSink::doSetBufferSink(DmaBufferSink* sink)
{
    assert(mSelector.isCurrent());
    if (mSink && sink && sink != mSink)
        KZ_LOG(2, "Swapping buffer sink, pipeline should be clear");
    // The worker copies mSink under the lock in queueOutputData, so a change takes effect from the
    // next buffer handed on.
    Tolvane::AutoLock guard(mLock);
    mSink = sink;
}

void Mp4TranscodeSink::doAddBuffer(IDmaBuffer* buffer)
{
    assert(mSelector.isCurrent());
    takeBuffer(buffer);
}

// Runs on the selector's thread or, through addBuffer, on the worker inside its own queueData
// call. That is why it does not assert the thread, and why queueOutputData must not hold mLock
// while it calls the next stage.
void Mp4TranscodeSink::takeBuffer(IDmaBuffer* buffer)
{
    if (!buffer || !buffer->getBuffer()) {
        KZ_LOG(1, "Invalid parameter, a buffer is NULL");
        return;
    }
    // A buffer coming back may still carry the end-of-stream flag from its last trip.
    buffer->clearFlags();
    Tolvane::AutoLock guard(mLock);
    // The first buffer does not join the pool. Its size sets the size of FFmpeg's read buffer in
    // openInputContext, and doStartTranscode refuses to run without it, so a stage needs at least
    // two buffers to put anything out.
    if (!mInputBuffer) {
        mInputBuffer = buffer;
        return;
    }
    KZ_LOG(6, "Adding buffer %p with size %d to Mp4TranscodeSink", static_cast<void*>(buffer),
           static_cast<int>(buffer->getSize()));
    mOutput.push_back(Tolvane::SmartPtr<BufferDescriptor>(
        new BufferDescriptor(buffer, 0, static_cast<int>(buffer->getSize()))));
    mChanged.Broadcast();
}

void Mp4TranscodeSink::doUpdateStreamToken(uint8_t token)
{
    assert(mSelector.isCurrent());
    {
        // The worker stamps this token on each buffer it hands on, and doQueueData compares new
        // input with it. The lock is dropped before the token is passed down, so the next stage
        // does not run under it.
        Tolvane::AutoLock guard(mLock);
        mStreamToken = token;
    }
    PAVO_STAGE_PASS_DOWN(2, updateStreamToken(token), );
}

void Mp4TranscodeSink::doSetPlayControl(PlayControl* next)
{
    assert(mSelector.isCurrent());
    if (mPlayControl && next && next != mPlayControl)
        KZ_LOG(2, "Changing PlayControl, we should be on transcoder thread");
    mPlayControl = next;
}

void Mp4TranscodeSink::doSetPlayControlListener(PlayControlListener* listener)
{
    assert(mSelector.isCurrent());
    if (mListener && listener && listener != mListener)
        KZ_LOG(2, "Changing PlayControlListener, we should be on transcoder thread");
    mListener = listener;
}

void Mp4TranscodeSink::doFlush()
{
    assert(mSelector.isCurrent());
    // Must come first: the worker copies from the front input buffer and writes into the front
    // output buffer without the lock, so neither may be touched while it runs.
    doStopTranscode();
    mDurationMs.store(-1, std::memory_order_relaxed);
    {
        Tolvane::AutoLock guard(mLock);
        // Unread input belongs to the old position in the file. It goes back to the source, as it
        // would after being read.
        for (unsigned i = 0; i < mInput.size(); ++i) {
            if (mSource)
                mSource->notifyDataConsumed(this, mInput[i]->mBuffer);
        }
        mInput.clear();
        mEndOfInput = false;
        // Only the front buffer can be partly filled, since the worker writes nowhere else.
        // Rewinding it drops the old run's packets while the buffer stays in the pool.
        if (mOutput.size() > 0) {
            mOutput[0]->mBuffer->clearFlags();
            mOutput[0]->mFirst = 0;
        }
    }
    // Comes after the worker has stopped, so no buffer of the old run can follow the flush down
    // the pipeline.
    if (mSink)
        mSink->flush();
    // Starts a worker even if none was running before the flush, provided the input buffer has
    // been given.
    doStartTranscode();
}

void Mp4TranscodeSink::doStartTranscode()
{
    assert(mSelector.isCurrent());
    // A worker that reached the end of its file by itself still counts: mWorker is cleared only by
    // doStopTranscode, so a new run needs a stop or a flush first.
    if (mWorker) {
        KZ_LOG(1, "Transcode already in process");
        return;
    }
    {
        Tolvane::AutoLock guard(mLock);
        if (!mInputBuffer) {
            KZ_LOG(1, "Invalid configuration for Mp4TranscodeSink");
            return;
        }
    }
    // Cleared before the thread exists; a worker that still saw the old stop request would end at
    // once.
    mStop.store(false);
    mWorker = new Worker(this);
    if (!mWorker->Start()) {
        KZ_LOG(1, "FFMPEG thread did not start; the stage passes nothing on until the next flush");
        delete mWorker;
        mWorker = nullptr;
    }
}

void Mp4TranscodeSink::doStopTranscode()
{
    assert(mSelector.isCurrent());
    if (!mWorker)
        return;
    mWorker->Stop();
    {
        // The flag is set under the lock because the worker tests it and goes into Wait while
        // holding that lock. Set without it, the flag and the broadcast could fall between test
        // and wait, and the worker would sleep on while Join waits for it.
        Tolvane::AutoLock guard(mLock);
        mStop.store(true);
        mChanged.Broadcast();
    }
    // The lock is released by now: the worker needs it to come out of its Wait and finish.
    mWorker->Join();
    delete mWorker;
    mWorker = nullptr;
}

// ---------------------------------------------------------------------------
// On the worker

void Mp4TranscodeSink::transcode()
{
    // Lets addBuffer recognise a buffer given back on this very thread and take it at once.
    tWorkerOf = this;
    {
        Tolvane::AutoLock guard(mLock);
        mEndOfInput = false;
    }
    FFMpegContext context;
    // FFmpeg hands the audio write callback only the stage pointer, so the callback finds the
    // current packet's time stamp through mContext. The context lives on this stack, which is why
    // the pointer is cleared before returning.
    mContext = &context;
    const bool ended = runFile(context);
    // Runs after every outcome of runFile, so the open functions may return half way and leave
    // what they have made in the context.
    closeContext(context);
    mContext = nullptr;
    // A run that ends on its own (end of file, an error, a file it cannot
    // play) tells the stages below, so that playback ends instead of waiting;
    // a run that is stopped leaves that to whoever stopped it.
    if (!ended && !stopping())
        endOfStream();
}

// True when the run ended by sending the end of the stream itself.
bool Mp4TranscodeSink::runFile(FFMpegContext& context)
{
    context.packet = av_packet_alloc();
    if (!context.packet || !openInputContext(context))
        return false;
    if (indexAfterMedia(context.input)) {
        KZ_LOG(1, "The file's index (\"moov\") comes after its media data, which a stream read once cannot go "
                  "back to: the file cannot play. Make it with its index first (ffmpeg -movflags +faststart)");
        endOfStream();
        return true;
    }

    // Of several video or audio streams, the last one of each kind is used. The scale turns stream
    // ticks into 90 kHz ticks: a time base of 1/12800 gives 225/32, so a time stamp of 25600
    // becomes 180000, two seconds.
    for (unsigned i = 0; i < context.input->nb_streams; ++i) {
        AVStream* stream = context.input->streams[i];
        const AVRational scale = av_mul_q(stream->time_base, AVRational{90000, 1});
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            context.videoStream = stream;
            context.videoIndex = static_cast<int>(i);
            context.videoScaleNum = scale.num;
            context.videoScaleDen = scale.den ? scale.den : 1;
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            context.audioStream = stream;
            context.audioIndex = static_cast<int>(i);
            context.audioScaleNum = scale.num;
            context.audioScaleDen = scale.den ? scale.den : 1;
        }
    }
    if (context.videoStream && !openBsf(context))
        return false;
    if (context.audioStream && !openADTSContext(context))
        return false;

    // Reads ahead through handleInputReadCb and may wait there for data; libavformat keeps the
    // packets it reads, and av_read_frame returns them later. A failure is not fatal, as the
    // streams are already known from the header.
    const int found = avformat_find_stream_info(context.input, nullptr);
    if (found < 0)
        KZ_LOG(2, "avformat_find_stream_info: %s; playing what there is", errorText(found).c_str());
    if (stopping())
        return false;
    const int64_t duration = context.input->duration;
    if (duration == 0) {
        KZ_LOG(2, "Invalid duration!");
    } else {
        // libavformat counts in microseconds: 12345678 becomes 12345 ms. The limits matter because
        // converting a double outside the range of int is undefined; the lowest int64 value, which
        // marks an unknown duration, ends up as INT_MIN.
        const double ms = static_cast<double>(duration) * 0.001;
        const int value = ms >= static_cast<double>(INT_MAX) ? INT_MAX
                          : ms <= static_cast<double>(INT_MIN) ? INT_MIN
                                                               : static_cast<int>(ms);
        mDurationMs.store(value, std::memory_order_relaxed);
        KZ_LOG(5, "duration %d ms, video stream %d, audio stream %d", value, context.videoIndex, context.audioIndex);
    }

    int retries = 0;
    while (!stopping()) {
        // Also points mWriting at the front output buffer, which the rest of the round uses.
        // queueOutputData clears that pointer, so after each hand-over the loop must come back
        // through this call.
        if (!waitForOutput())
            return false;
        // A packet that does not fit into the current buffer is held over several rounds, with
        // context.written counting the bytes already sent, so no new one is read until it is done.
        if (!context.holding) {
            const int result = av_read_frame(context.input, context.packet);
            if (result == AVERROR(EAGAIN)) {
                // Wait for input rather than asking FFmpeg again at once.
                Tolvane::AutoLock guard(mLock);
                // Retries count only while the input is ended and empty, where waiting could bring
                // nothing more. Three answers in a row lead to another attempt; the fourth falls
                // through to the error path below and ends the stream.
                if (mEndOfInput && mInput.size() == 0 && ++retries > 3) {
                    KZ_LOG(1, "av_read_frame keeps asking to try again at the end of the input; ending");
                } else {
                    while (mInput.size() == 0 && !mEndOfInput && !stopping())
                        mChanged.Wait(mLock);
                    continue;
                }
            }
            retries = 0;
            if (result < 0) {
                if (stopping())
                    return false;
                if (result != AVERROR_EOF)
                    KZ_LOG(1, "av_read_frame error %d (%s)", result, errorText(result).c_str());
                else
                    KZ_LOG(5, "end of the file");
                // An error ends the stream just as the end of the file does, and returning true
                // keeps transcode() from sending the mark a second time.
                endOfStream();
                return true;
            }
            if (stopping()) {
                KZ_LOG(7, "Transcode halting...");
                av_packet_unref(context.packet);
                return false;
            }
            if (context.packet->stream_index != context.videoIndex &&
                context.packet->stream_index != context.audioIndex) {
                av_packet_unref(context.packet);
                continue;
            }
            // Done before the filter, which takes the packet over and on failure leaves it blank,
            // without time stamps.
            updateTimebase(context);
            if (context.packet->stream_index == context.videoIndex)
                applyBsf(context);
            context.holding = true;
            context.written = 0;
            context.firstPes = true;
        }

        // The buffer was filled to its mark by an earlier packet. It is handed on and the packet
        // stays held for the next one.
        if (mWriting->mFirst >= highWaterOf(mWriting)) {
            queueOutputData();
            continue;
        }
        const bool done = context.packet->stream_index == context.videoIndex ? writeVideo(context) : writeAudio(context);
        if (done) {
            av_packet_unref(context.packet);
            context.holding = false;
        }
    }
    return false;
}

// Gives FFmpeg a read callback in place of a file and reads the MP4 header through it. Returns
// false on failure and also when a stop came in meanwhile; whatever remains in the context is left
// to closeContext.
bool Mp4TranscodeSink::openInputContext(FFMpegContext& context)
{
    size_t size;
    {
        Tolvane::AutoLock guard(mLock);
        size = mInputBuffer ? mInputBuffer->getSize() : 0;
    }
    context.input = avformat_alloc_context();
    const AVInputFormat* format = av_find_input_format("mp4");
    if (!context.input || !format) {
        KZ_LOG(1, "Unable to find mp4 input format");
        return false;
    }
    // FFmpeg may free and replace an I/O buffer it was given, so it gets one
    // of its own making, the size of the stage's input buffer.
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(size));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, static_cast<int>(size), 0, this, &input_read_cb, nullptr,
                                                  nullptr)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        KZ_LOG(1, "Unable to initialize input AVFormatContext");
        return false;
    }
    // The input passes once and cannot be sought, so the demultiplexer has to read forward only.
    io->seekable = 0;
    io->max_packet_size = static_cast<int>(size);
    context.input->pb = io;
    // Tells libavformat that the I/O context belongs to the caller. avformat_close_input then
    // leaves it alone, and closeContext has to free it.
    context.input->flags |= AVFMT_FLAG_CUSTOM_IO;
    context.input->interrupt_callback.callback = &interrupt_cb;
    context.input->interrupt_callback.opaque = this;
    const int result = avformat_open_input(&context.input, "stream.mp4", format, nullptr);
    if (result < 0) {
        // avformat_open_input frees the format context on failure, not the
        // custom I/O context.
        context.input = nullptr;
        // Frees io->buffer and not the local pointer, because FFmpeg may have replaced the block
        // in the meantime.
        av_freep(&io->buffer);
        avio_context_free(&io);
        if (!stopping())
            KZ_LOG(1, "Unable to initialize input AVFormatContext: %s", errorText(result).c_str());
        return false;
    }
    if (KZ_LOG_ON(6))
        av_dump_format(context.input, 0, "stream.mp4", 0);
    return !stopping();
}

// MP4 stores H.264 units with a length in front and the parameter sets apart in the header. The
// filter changes the lengths to start codes and inserts the parameter sets, as a stream without a
// file header needs. A video stream of another codec makes av_bsf_init fail, and the run ends.
bool Mp4TranscodeSink::openBsf(FFMpegContext& context)
{
    const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
    if (!filter || av_bsf_alloc(filter, &context.bsf) < 0) {
        KZ_LOG(1, "Unable to fetch h264_mp4toannexb bitstream filter");
        return false;
    }
    // The filter takes its parameters and time base at av_bsf_init, so both must be set before it.
    avcodec_parameters_copy(context.bsf->par_in, context.videoStream->codecpar);
    context.bsf->time_base_in = context.videoStream->time_base;
    const int result = av_bsf_init(context.bsf);
    if (result < 0) {
        KZ_LOG(1, "Unable to initialise h264_mp4toannexb for the video stream (%s): %s",
               avcodec_get_name(context.videoStream->codecpar->codec_id), errorText(result).c_str());
        return false;
    }
    return true;
}

// AAC in MP4 is bare frames. The "adts" writer puts a header before each, and its output arrives
// in handleAudioWriteCb, which wraps it into PES packets.
bool Mp4TranscodeSink::openADTSContext(FFMpegContext& context)
{
    if (avformat_alloc_output_context2(&context.adts, nullptr, "adts", nullptr) < 0 || !context.adts) {
        KZ_LOG(1, "Unable to open adts AVFormatContext");
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kAdtsBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kAdtsBufferSize, 1, this, nullptr, &audio_write_cb, nullptr) : nullptr;
    if (!io) {
        av_free(buffer);
        KZ_LOG(1, "Unable to open adts AVFormatContext");
        return false;
    }
    io->seekable = 0;
    io->max_packet_size = kAdtsBufferSize;
    context.adts->pb = io;
    context.adts->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
    context.adts->flush_packets = 1;   // every frame reaches the callback as one block

    AVStream* out = avformat_new_stream(context.adts, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, context.audioStream->codecpar) < 0) {
        KZ_LOG(1, "Unable to open adts AVFormatContext");
        return false;
    }
    // The tag copied from the MP4 belongs to that container; zero lets the new writer choose its
    // own.
    out->codecpar->codec_tag = 0;
    out->time_base = context.audioStream->time_base;
    // Must succeed before av_write_frame may be called; the writer also rejects audio it cannot
    // carry.
    const int result = avformat_write_header(context.adts, nullptr);
    if (result < 0) {
        KZ_LOG(1, "Unable to write the ADTS header for audio %s: %s; the file cannot play",
               avcodec_get_name(context.audioStream->codecpar->codec_id), errorText(result).c_str());
        return false;
    }
    if (KZ_LOG_ON(6))
        av_dump_format(context.adts, 0, "audio_transcode", 1);
    return true;
}

void Mp4TranscodeSink::closeContext(FFMpegContext& context)
{
    if (context.input) {
        // Saved first, because closing the input frees the format context that holds the pointer.
        // The I/O buffer and its context are then freed separately. Parts that were not opened are
        // null and are skipped.
        AVIOContext* io = context.input->pb;
        avformat_close_input(&context.input);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    if (context.adts) {
        AVIOContext* io = context.adts->pb;
        avformat_free_context(context.adts);
        context.adts = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    av_bsf_free(&context.bsf);
    av_packet_free(&context.packet);
}

// Sets the packet's times in 90 kHz ticks, moved up by kPtsOffset. A missing PTS takes the DTS and
// the other way round; with neither, both become kPtsOffset.
void Mp4TranscodeSink::updateTimebase(FFMpegContext& context)
{
    AVPacket* p = context.packet;
    const bool video = p->stream_index == context.videoIndex;
    const int64_t num = video ? context.videoScaleNum : context.audioScaleNum;
    const int64_t den = video ? context.videoScaleDen : context.audioScaleDen;
    // Rescaled without overflow, truncated toward zero as plain division would.
    const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    const int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    context.pts90 = pts == AV_NOPTS_VALUE ? kPtsOffset : av_rescale_rnd(pts, num, den, AV_ROUND_ZERO) + kPtsOffset;
    context.dts90 = dts == AV_NOPTS_VALUE ? context.pts90
                                          : av_rescale_rnd(dts, num, den, AV_ROUND_ZERO) + kPtsOffset;
}

void Mp4TranscodeSink::applyBsf(FFMpegContext& context)
{
    int result = av_bsf_send_packet(context.bsf, context.packet);
    if (result < 0) {
        KZ_LOG(1, "Failed to apply bsf %s for stream %d", "h264_mp4toannexb", context.packet->stream_index);
        return;   // the packet stays as it was
    }
    // Sending emptied the packet, so the filtered one can be received into the same structure.
    result = av_bsf_receive_packet(context.bsf, context.packet);
    // The packet is then blank with a size of 0. writeVideo counts it as done at once, and the
    // index set below keeps it from being taken for a packet of another stream.
    if (result < 0)
        KZ_LOG(1, "Failed to apply bsf %s for stream %d: no output, the packet is dropped", "h264_mp4toannexb",
               context.videoIndex);
    // The filter keeps the stream index of its input.
    context.packet->stream_index = context.videoIndex;
}

// True when the whole packet is written.
bool Mp4TranscodeSink::writeVideo(FFMpegContext& context)
{
    AVPacket* p = context.packet;
    BufferDescriptor* front = mWriting;
    const int highWater = highWaterOf(front);
    // Packets start only below the mark but may use all the space up to the end. A frame of 200000
    // bytes with empty buffers of 65536 puts 65517 bytes into the first, 65527 into each of the
    // next two and the last 3429 into a fourth. Only the first packet of the frame carries time
    // stamps.
    while (context.written < p->size && front->mFirst < highWater) {
        const int wrote = writeVideoPes(context.pts90, context.dts90, p->data + context.written,
                                        p->size - context.written, front->mSecond - front->mFirst, context.firstPes);
        context.firstPes = false;
        if (wrote <= 0)
            break;
        context.written += wrote;
    }
    if (context.written < p->size) {
        // Returning false keeps the packet held; the next round continues at context.written in a
        // new buffer.
        queueOutputData();
        return false;
    }
    return true;
}

bool Mp4TranscodeSink::writeAudio(FFMpegContext& context)
{
    AVPacket* p = context.packet;
    BufferDescriptor* front = mWriting;
    // With the mark at 61440 and 61000 bytes written, room is 440: a packet of 700 sends the
    // buffer on and is tried again. The test for mFirst > 0 ends this, since an empty buffer
    // accepts a packet of any size.
    const int room = highWaterOf(front) - front->mFirst;
    if (p->size > room && front->mFirst > 0) {
        queueOutputData();   // the packet goes into the next buffer
        return false;
    }
    // Either it fits, or even an empty buffer is too small: the write
    // callback then spreads it over buffers.
    p->stream_index = 0;
    // The ADTS writer has a single stream, number 0, and gets no times: the PES time stamp comes
    // from context.pts90 in the callback.
    p->pts = AV_NOPTS_VALUE;
    p->dts = AV_NOPTS_VALUE;
    p->duration = 0;
    // Calls handleAudioWriteCb before it returns, which may hand buffers on, so front is not to be
    // used after this line. A refused packet counts as done, or it would be tried again for ever.
    const int result = av_write_frame(context.adts, p);
    if (result < 0)
        KZ_LOG(1, "ADTS writer refused an audio packet of %d bytes: %s; dropped", p->size, errorText(result).c_str());
    return true;
}

// Writes one PES packet and returns how many bytes of data it took, or 0 when there is no room for
// header and data. The caller goes on with the rest.
int Mp4TranscodeSink::writeVideoPes(int64_t pts, int64_t dts, const uint8_t* data, int length, int space, bool first)
{
    const int header = first ? kVideoFirstHeader : kVideoNextHeader;
    const int extra = header - 6;
    int pesLength = length + extra < kMaxPesLength ? length + extra : kMaxPesLength;
    // The packet takes pesLength + 6 bytes, so this is true just when it would overrun the space.
    // With 65536 bytes free and 200000 to send, the length is cut from 65535 to 65530, and 6 more
    // bytes fill the buffer exactly.
    if (pesLength + 5 >= space)
        pesLength = space - 6;
    if (pesLength <= extra)
        return 0;
    uint8_t h[kVideoFirstHeader] = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(pesLength >> 8),
                                    static_cast<uint8_t>(pesLength)};
    if (first) {
        // The flag bytes must agree with what follows: 0xC0 announces both PTS and DTS, and 0x0A
        // the 10 bytes they take. The prefixes 3 and 1 belong to such a pair; a PTS alone, as in
        // the audio packets, has prefix 2.
        h[6] = 0x84;
        h[7] = 0xC0;
        h[8] = 0x0A;
        putTimeStamp(h + 9, 0x3, pts);
        putTimeStamp(h + 14, 0x1, dts);
    } else {
        h[6] = 0x80;
        h[7] = 0x00;
        h[8] = 0x00;
    }
    const int payload = pesLength - extra;
    if (!writePesData(h, header) || !writePesData(data, payload))
        return 0;
    return payload;
}

bool Mp4TranscodeSink::writePesData(const uint8_t* data, int length)
{
    BufferDescriptor* front = mWriting;
    if (!front)
        return false;
    const int space = front->mSecond - front->mFirst;
    // A refused write leaves the buffer and its fill position unchanged.
    if (length < 0 || length > space) {
        KZ_LOG(1, "Invalid length %d specified.   %d space in current descriptor", length, space);
        return false;
    }
    // Needs no lock: other threads only append to mOutput while the worker runs, so the front
    // descriptor stays where it is and only this thread changes it.
    memcpy(front->mBuffer->getBuffer() + front->mFirst, data, static_cast<size_t>(length));
    front->mFirst += length;
    return true;
}

// Cuts one ADTS block into PES packets over as many buffers as it takes. It returns the full size
// even when stopping, so libavformat sees no write error. With buffers of 514 bytes, a block of
// 1000 becomes 500 bytes behind a 14-byte header and 500 behind a 9-byte one, with PES lengths 508
// and 503.
int Mp4TranscodeSink::handleAudioWriteCb(const uint8_t* data, int size)
{
    FFMpegContext* context = mContext;
    int done = 0;
    bool first = true;
    while (done < size) {
        if (!waitForOutput())
            return size;   // stopping: the rest has nowhere to go
        BufferDescriptor* front = mWriting;
        const int header = first ? kAudioHeader : kContinuationHeader;
        const int space = front->mSecond - front->mFirst;
        int piece = size - done;
        if (piece > kMaxPesLength - (header - 6))
            piece = kMaxPesLength - (header - 6);
        if (piece > space - header)
            piece = space - header;
        // Not even one byte fits behind a header: the buffer goes on and the piece is worked out
        // again for the next one.
        if (piece <= 0) {
            queueOutputData();
            continue;
        }
        const int pesLength = piece + header - 6;
        uint8_t h[kAudioHeader] = {0x00, 0x00, 0x01, 0xC0, static_cast<uint8_t>(pesLength >> 8),
                                   static_cast<uint8_t>(pesLength)};
        if (first) {
            h[6] = 0x84;
            h[7] = 0x80;
            h[8] = 0x05;
            putTimeStamp(h + 9, 0x2, context ? context->pts90 : kPtsOffset);
        } else {
            // A piece of a block split over buffers: no time stamp of its own.
            h[6] = 0x80;
            h[7] = 0x00;
            h[8] = 0x00;
        }
        if (!writePesData(h, header) || !writePesData(data + done, piece))
            return size;
        done += piece;
        first = false;
    }
    return size;
}

// Returns false once a stop is requested, even if a buffer is there. Until queueOutputData removes
// it, repeated calls give the same front buffer, so packets collect in it.
bool Mp4TranscodeSink::waitForOutput()
{
    Tolvane::AutoLock guard(mLock);
    while (mOutput.size() == 0) {
        if (stopping())
            return false;
        mChanged.Wait(mLock);
    }
    mWriting = mOutput[0];
    return !stopping();
}

void Mp4TranscodeSink::queueOutputData(uint32_t flags)
{
    // Holds the descriptor after it has left the queue, which may have had the last reference to
    // it.
    Tolvane::SmartPtr<BufferDescriptor> output;
    DmaBufferSink* sink;
    {
        Tolvane::AutoLock guard(mLock);
        if (mOutput.size() == 0) {
            KZ_LOG(1, "No buffers to queue!");
            return;
        }
        output = mOutput[0];
        mOutput.erase(0);
        mWriting = nullptr;
        sink = mSink;
        // Stamped at the hand-over, so the stages below can tell this run's data from that of an
        // earlier one.
        output->mBuffer->setStreamToken(mStreamToken);
        output->mBuffer->setFlags(flags);
    }
    if (!sink)
        return;   // without a next stage the buffer leaves the pool
    // The fill position is the length of the data. It may be 0, when endOfStream sends an empty
    // buffer just for its flag.
    const int length = output->mFirst;
    output->mFirst = 0;
    // Called without the lock, as the next stage may give the buffer back inside this call.
    sink->queueData(output->mBuffer, length, 0);
}

void Mp4TranscodeSink::endOfStream()
{
    // The mark travels on a buffer, so this waits for one if the pool is empty. Packets already in
    // the front buffer go out together with it.
    if (!waitForOutput())
        return;
    queueOutputData(kMediaSocketClosed);
}

// Fills FFmpeg's buffer from as many input buffers as needed and returns less only at the end of
// input or on a stop. For a read of 32768 with two buffers of 20000 queued, the first is used up
// and given back, and the second gives 12768 and keeps 7232 for the next read.
int Mp4TranscodeSink::handleInputReadCb(uint8_t* buffer, int size)
{
    int copied = 0;
    Tolvane::AutoLock guard(mLock);
    while (copied < size && !stopping()) {
        if (mInput.size() == 0) {
            if (mEndOfInput)
                break;
            mChanged.Wait(mLock);
            continue;
        }
        // Only this thread takes descriptors out of the input queue (a flush
        // runs with the worker stopped), so the front one stays while the
        // bytes are copied without the lock, and queueData is not held up.
        BufferDescriptor* front = mInput[0];
        const int n = size - copied < front->mSecond ? size - copied : front->mSecond;
        mLock.Unlock();
        memcpy(buffer + copied, front->mBuffer->getBuffer() + front->mFirst, static_cast<size_t>(n));
        mLock.Lock();
        copied += n;
        front->mFirst += n;
        front->mSecond -= n;
        // Also reached by a descriptor queued with length 0, so an empty buffer can carry the
        // end-of-input flag.
        if (front->mSecond == 0) {
            // Keeps the buffer alive, because erasing the queue entry may destroy the descriptor
            // that front points to. The flag is read before the buffer goes back to the source.
            const Tolvane::SmartPtr<IDmaBuffer> used = front->mBuffer;
            const bool closed = used->getFlags() & kMediaSocketClosed;
            DmaBufferSource* source = mSource;
            mInput.erase(0);
            if (closed)
                mEndOfInput = true;
            // Given back with the lock released: waking the source's thread
            // would otherwise keep queueData waiting on the selector.
            if (source) {
                mLock.Unlock();
                source->notifyDataConsumed(this, used);
                mLock.Lock();
            }
            if (closed)
                break;
        }
    }
    // Bytes read before the end are delivered first; the next call finds nothing and reports the
    // end. A stop with nothing copied looks the same to FFmpeg, and runFile tells the two apart
    // with stopping().
    return copied > 0 ? copied : AVERROR_EOF;
}

int Mp4TranscodeSink::input_read_cb(void* opaque, uint8_t* buffer, int size)
{
    // FFmpeg calls plain functions; opaque is the stage pointer given to avio_alloc_context.
    return static_cast<Mp4TranscodeSink*>(opaque)->handleInputReadCb(buffer, size);
}

int Mp4TranscodeSink::audio_write_cb(void* opaque, uint8_t* data, int size)
{
    return static_cast<Mp4TranscodeSink*>(opaque)->handleAudioWriteCb(data, size);
}

int Mp4TranscodeSink::interrupt_cb(void* opaque)
{
    // A nonzero answer makes libavformat give up a long operation, so a stop does not have to wait
    // for it.
    return static_cast<Mp4TranscodeSink*>(opaque)->stopping() ? 1 : 0;
}

} // namespace pavo_mediatransfer
