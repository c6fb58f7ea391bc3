#pragma once

#include "BufferDescriptor.h"
#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "PlayControl.h"
#include "PlayControlListener.h"
#include "StageSelector.h"

#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Thread.h"
#include "kz/Vector.h"

#include <atomic>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVStream;
struct AVBSFContext;
struct AVPacket;

namespace pavo_mediatransfer {

// One run of FFmpeg over one file: the demultiplexer, the chosen streams with
// their scale to 90 kHz, the ADTS writer and the H.264 bitstream filter, and
// the packet being written. Owned by the worker for the run.
struct FFMpegContext {
    AVFormatContext* input = nullptr;
    AVStream* videoStream = nullptr;
    int videoIndex = -1;
    int64_t videoScaleNum = 0;   // time base x 90000, reduced
    int64_t videoScaleDen = 1;
    AVStream* audioStream = nullptr;
    int audioIndex = -1;
    int64_t audioScaleNum = 0;
    int64_t audioScaleDen = 1;
    AVFormatContext* adts = nullptr;
    AVBSFContext* bsf = nullptr;
    AVPacket* packet = nullptr;   // the current packet; empty when none is held
    bool holding = false;         // packet holds data still to write
    int written = 0;              // video bytes of the packet already in PES
    bool firstPes = true;         // the next video PES is the first of its packet
    int64_t pts90 = 0;
    int64_t dts90 = 0;
};

// The pipeline stage that plays an MP4 file: FFmpeg demultiplexes it on the
// worker "FFMPEG", reading the queued input through a non-seekable I/O
// context; H.264 video goes through the MP4-to-Annex-B filter and AAC audio
// through an ADTS writer, and both leave as MPEG-2 PES packets (an MPEG
// program stream to the stages after it) with time stamps 2 s above the
// file's, in the stage's own output buffers, one at a time when nearly full.
// Play control is not applied here: commands go down and events up unchanged.
//
// The file must have its "moov" before its media data: without seeking,
// FFmpeg cannot go back to samples it has already read past. Such a file
// ends at once, with a log line that says why and the end-of-stream flag
// downstream.
//
// Threads: the stage interfaces run on the stage's selector (posted there
// from other threads; flush, stopTranscode, updateStreamToken and the linking
// of play control wait until they have run). The worker runs FFmpeg and its
// read and write callbacks, takes input and output buffers from the queues
// that the stage's lock guards, and calls the next stage's queueData and the
// source's notifyDataConsumed; an output buffer that the next stage gives
// back on the worker, from inside that queueData, is taken back there at
// once. getDurationMs reads without a lock.
class Mp4TranscodeSink : public DmaBufferSink, public DmaBufferSource, public PlayControl, public PlayControlListener
{
public:
    static constexpr int kHighWaterSlack = 4096;   // a buffer goes on this close to full
    static constexpr int kAdtsBufferSize = 16384;
    static constexpr int64_t kPtsOffset = 180000;  // 2 s at 90 kHz

    // A null selector: the stage makes its own and owns it.
    explicit Mp4TranscodeSink(Tolvane::Selector* selector);
    ~Mp4TranscodeSink() override;

    // DmaBufferSink
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override;
    void queueFrameMap(const std::string& frameMap, int frameCount) override;
    void flush() override;   // (sync) starts a new run on the data queued after it
    void setBufferSource(DmaBufferSource* source) override;

    // DmaBufferSource
    void notifyDataConsumed(DmaBufferSink* sink, pavo_rendering::IDmaBuffer* buffer) override;
    void setBufferSink(DmaBufferSink* sink) override;

    // PlayControl
    void setMode(Mode mode) override;
    bool isFrameQueueEmpty() override;
    bool advanceIFrame(uint32_t& timeMs) override;
    bool peekIFrame(uint32_t& timeMs) override;
    void play(int32_t speed) override;
    void step() override;
    void pause() override;
    void blind() override;
    void mute(bool on) override;
    void setStreamDefinition(const pavo_rendering::StreamDefinition& definition) override;
    void updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type) override;
    void updateVideoPid(uint32_t pid) override;
    void updateSubtitlePid(uint32_t pid) override;
    void parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs, bool reverse) override;
    void updateStreamToken(uint8_t token) override;
    void setPlayControlListener(PlayControlListener* listener) override;

    // PlayControlListener
    void notifyThresholdCrossed(PlayControl* from) override;
    void notifyStreamDrained(PlayControl* from) override;
    void notifyPtsTriggered(PlayControl* from) override;
    void notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from) override;
    void setPlayControl(PlayControl* next) override;

    // The first buffer added is kept back as the input side's buffer; the
    // others are output buffers.
    void addBuffer(pavo_rendering::IDmaBuffer* buffer);
    void startTranscode();
    void stopTranscode();   // (sync)
    void shutdown();        // (sync)
    // The file's duration in ms once the run has read its header; -1 before.
    int getDurationMs() const { return mDurationMs.load(std::memory_order_relaxed); }

private:
    typedef Tolvane::vector<Tolvane::SmartPtr<BufferDescriptor>> Descriptors;

    class Worker final : public Tolvane::Thread
    {
    public:
        explicit Worker(Mp4TranscodeSink* owner) : Tolvane::Thread("FFMPEG", 0), mOwner(owner) {}

    private:
        void Run() override { mOwner->transcode(); }
        Mp4TranscodeSink* mOwner;
    };

    void doQueueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void doQueueFrameMap(const std::string& frameMap, int frameCount);
    void doFlush();
    void doSetBufferSource(DmaBufferSource* source);
    void doSetBufferSink(DmaBufferSink* sink);
    void doAddBuffer(pavo_rendering::IDmaBuffer* buffer);
    void takeBuffer(pavo_rendering::IDmaBuffer* buffer);   // on the selector or the worker
    void doUpdateStreamToken(uint8_t token);
    void doSetPlayControl(PlayControl* next);
    void doSetPlayControlListener(PlayControlListener* listener);
    void doStartTranscode();
    void doStopTranscode();

    // On the worker.
    void transcode();
    bool runFile(FFMpegContext& context);
    bool openInputContext(FFMpegContext& context);
    bool openADTSContext(FFMpegContext& context);
    bool openBsf(FFMpegContext& context);
    void closeContext(FFMpegContext& context);
    void updateTimebase(FFMpegContext& context);
    void applyBsf(FFMpegContext& context);
    bool writeVideo(FFMpegContext& context);
    bool writeAudio(FFMpegContext& context);
    int writeVideoPes(int64_t pts, int64_t dts, const uint8_t* data, int length, int space, bool first);
    bool writePesData(const uint8_t* data, int length);
    bool waitForOutput();           // true with a front output buffer; false when stopping
    void queueOutputData(uint32_t flags = 0);
    void endOfStream();
    bool stopping() const { return mStop.load(std::memory_order_relaxed); }
    int handleInputReadCb(uint8_t* buffer, int size);
    int handleAudioWriteCb(const uint8_t* data, int size);
    static int input_read_cb(void* opaque, uint8_t* buffer, int size);
    static int audio_write_cb(void* opaque, uint8_t* data, int size);
    static int interrupt_cb(void* opaque);

    DmaBufferSink* mSink;           // the four neighbours, borrowed
    DmaBufferSource* mSource;
    PlayControl* mPlayControl;
    PlayControlListener* mListener;
    Tolvane::Mutex mLock;
    Tolvane::Condition mChanged;    // input queued, output returned, stop asked
    Descriptors mInput;             // read position and bytes left of each
    Descriptors mOutput;            // free output buffers: fill count and size; written at the front
    BufferDescriptor* mWriting;     // the worker's: the front output descriptor, held by mOutput; null when none
    Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> mInputBuffer;   // the first buffer added
    bool mEndOfInput;
    uint8_t mStreamToken;
    std::atomic<int> mDurationMs;
    std::atomic<bool> mStop;
    FFMpegContext* mContext;        // the run's, on the worker
    Worker* mWorker;                // owned; touched on the selector only
    StageSelector mSelector;        // declared last: closed first
};

} // namespace pavo_mediatransfer
