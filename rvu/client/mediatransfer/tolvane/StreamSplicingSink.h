#pragma once

#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "PlayControl.h"
#include "PlayControlListener.h"
#include "StageSelector.h"
#include "StreamSplicingSinkListener.h"

#include "directcdi/StreamDefinition.h"

#include "kz/Selector.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

// The PTS trigger in software, for boxes whose video decoder cannot report
// one: sits just before the rendering sink and passes the transport stream
// on untouched. While a trigger is armed it reads the first PES header on the
// clock PID of each buffer; at the first PTS at or past the trigger it tells
// its listener, and for a splice marks that buffer as the end of the content
// (kMediaSocketClosed) and returns everything after it unplayed, so that the
// rendering sink drains and the player splices.
//
// Threads: everything runs on the stage's selector. From other threads
// setStreamDefinition, flush, updateStreamToken, setPlayControl,
// setPlayControlListener, setPtsTrigger and advanceIFrame wait until they
// have run; the other buffer and trigger calls are posted. setMode, the plain
// play-control forwards and the events from below run on the caller's thread.
class StreamSplicingSink final : public DmaBufferSink,
                                 public DmaBufferSource,
                                 public PlayControl,
                                 public PlayControlListener
{
public:
    enum State {
        kPassing = 0,
        kWaitingForPts = 1,
        kWaitingForDrain = 2,
    };

    // A null selector: the stage makes its own and owns it.
    explicit StreamSplicingSink(Tolvane::Selector* selector);
    ~StreamSplicingSink() override;

    StreamSplicingSink(const StreamSplicingSink&) = delete;
    StreamSplicingSink& operator=(const StreamSplicingSink&) = delete;

    void shutdown();   // (sync) forgets the neighbours and the listener: nothing reaches them after it
    void setStreamSplicingSinkListener(StreamSplicingSinkListener* listener);   // borrowed
    // (sync) Always true; while the stage already waits for a drain the
    // trigger is answered at once and not stored.
    bool setPtsTrigger(uint64_t pts, bool splice);
    void clearPtsTrigger();
    State getState();   // (sync) for tests and logs

    // The first PTS of a PES header on `pid` in `length` bytes of `packetSize`
    // packets starting at `data`; false when there is none. Headers whose PTS
    // would lie beyond their packet are skipped, never read there.
    static bool findFirstPts(const uint8_t* data, int length, unsigned packetSize, uint32_t pid, uint64_t& pts);

    // DmaBufferSink
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override;
    void queueFrameMap(const std::string& frameMap, int frameCount) override;
    void flush() override;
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

private:
    void doShutdown();
    void doSetListener(StreamSplicingSinkListener* listener);
    void doSetPtsTrigger(uint64_t pts, bool splice);
    void doClearPtsTrigger();
    void doGetState(State& state);
    void doQueueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void doQueueFrameMap(const std::string& frameMap, int frameCount);
    void doFlush();
    void doSetBufferSource(DmaBufferSource* source);
    void doNotifyDataConsumed(DmaBufferSink* sink, pavo_rendering::IDmaBuffer* buffer);
    void doSetBufferSink(DmaBufferSink* sink);
    void doAdvanceIFrame(uint32_t& timeMs, bool& result);
    void doSetStreamDefinition(const pavo_rendering::StreamDefinition& definition);
    void doUpdateStreamToken(uint8_t token);
    void doSetPlayControlListener(PlayControlListener* listener);
    void doSetPlayControl(PlayControl* next);

    void scanForTrigger(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void ptsReached();
    void giveBack(pavo_rendering::IDmaBuffer* buffer);
    void passDown(pavo_rendering::IDmaBuffer* buffer, int length, int offset);

    DmaBufferSink* mSink;                        // the four neighbours and the listener, borrowed
    PlayControl* mPlayControl;
    DmaBufferSource* mSource;
    PlayControlListener* mListener;
    StreamSplicingSinkListener* mSplicingListener;
    uint8_t mToken;
    std::atomic<Mode> mMode;                     // set on the caller's thread, read on the stage's
    uint32_t mTriggerLow;                        // a cleared trigger is low 0, high 2
    uint32_t mTriggerHigh;
    bool mSplice;
    State mState;
    pavo_rendering::StreamDefinition mDefinition;
    StageSelector mSelector;                     // declared last: closed first
};

} // namespace pavo_mediatransfer
