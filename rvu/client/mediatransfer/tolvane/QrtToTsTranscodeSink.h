#pragma once

#include "BufferDescriptor.h"
#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "PlayControl.h"
#include "PlayControlListener.h"
#include "QrtToPesTranscoder.h"
#include "StageSelector.h"
#include "TsMultiplexer.h"
#include "TsMultiplexerListener.h"

#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Thread.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

// The pipeline stage that turns a QRT transport stream into an MPEG-2
// transport stream: input buffers go through the QRT demultiplexer and PES
// transcoder into the TS multiplexer on the worker "QrtToTs", and the TS
// packets travel on in the stage's own small pool of output buffers. Play
// control is not applied here: commands go down and events up unchanged. The
// stream definition is passed on as the MPEG transport stream it becomes.
//
// Threads: the stage interfaces run on the stage's selector (posted there
// from other threads; flush, setStreamDefinition, updateStreamToken and the
// linking of play control wait until they have run). The worker consumes the
// input and free-output queues, which the "qrt-ts" lock guards, and calls
// the next stage's queueData and the source's notifyDataConsumed; an output
// buffer that the next stage gives back on the worker, from inside that
// queueData, is taken back there at once. The PID updates and the
// pass-through commands run on the caller's thread.
class QrtToTsTranscodeSink : public DmaBufferSink,
                             public DmaBufferSource,
                             public PlayControl,
                             public PlayControlListener,
                             public TsMultiplexerListener
{
public:
    // A null selector: the stage makes its own and owns it.
    explicit QrtToTsTranscodeSink(Tolvane::Selector* selector);
    ~QrtToTsTranscodeSink() override;

    // DmaBufferSink
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override;
    void queueFrameMap(const std::string& frameMap, int frameCount) override;
    void flush() override;   // (sync) starts the worker afresh
    void setBufferSource(DmaBufferSource* source) override;

    // TsMultiplexerListener, on the worker (the selector during flush)
    void queueOutputData(BufferDescriptor* descriptor, int flags) override;
    bool updateOutputBuffer() override;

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

    // PlayControlListener; a PTS trigger from below is not passed up.
    void notifyThresholdCrossed(PlayControl* from) override;
    void notifyStreamDrained(PlayControl* from) override;
    void notifyPtsTriggered(PlayControl*) override {}
    void notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from) override;
    void setPlayControl(PlayControl* next) override;

    // An output buffer for the pool; the player adds them after construction.
    void addBuffer(pavo_rendering::IDmaBuffer* buffer);
    void startTranscodeThread();
    void stopTranscodeThread();   // (sync)

private:
    typedef Tolvane::vector<Tolvane::SmartPtr<BufferDescriptor>> Descriptors;

    class Worker final : public Tolvane::Thread
    {
    public:
        explicit Worker(QrtToTsTranscodeSink* owner) : Tolvane::Thread("QrtToTs", 0), mOwner(owner) {}

    private:
        void Run() override { mOwner->transcode(); }
        QrtToTsTranscodeSink* mOwner;
    };

    void doQueueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void doQueueFrameMap(const std::string& frameMap, int frameCount);
    void doFlush();
    void doSetBufferSource(DmaBufferSource* source);
    void doSetBufferSink(DmaBufferSink* sink);
    void doAddBuffer(pavo_rendering::IDmaBuffer* buffer);
    void takeBuffer(pavo_rendering::IDmaBuffer* buffer);   // on the selector or the worker
    void doSetStreamDefinition(const pavo_rendering::StreamDefinition& definition);
    void doUpdateStreamToken(uint8_t token);
    void doSetPlayControl(PlayControl* next);
    void doSetPlayControlListener(PlayControlListener* listener);
    void doStartTranscodeThread();
    void doStopTranscodeThread();
    void transcode();   // the worker's body

    DmaBufferSink* mSink;           // the four neighbours, borrowed
    DmaBufferSource* mSource;
    PlayControl* mPlayControl;
    PlayControlListener* mListener;
    Tolvane::Mutex mLock;           // recursive: a buffer given back inside queueOutputData takes it again;
                                    // taken after the multiplexer's and transcoder's locks, never before
    Tolvane::Condition mInputReady;
    Tolvane::Condition mOutputReady;
    Descriptors mInput;             // oldest first
    Descriptors mFreeOutput;
    uint8_t mStreamToken;           // what incoming buffers must carry
    uint8_t mOutputToken;           // the token of the input being transcoded
    Tolvane::SmartPtr<TsMultiplexer> mMultiplexer;
    Tolvane::SmartPtr<QrtToPesTranscoder> mTranscoder;
    Worker* mWorker;                // owned; touched on the selector only
    bool mStopping;                 // under mLock: no worker, or it is asked to end
    StageSelector mSelector;        // declared last: closed first
};

} // namespace pavo_mediatransfer
