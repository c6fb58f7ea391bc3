#pragma once

#include "BufferDescriptor.h"
#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "PlayControl.h"
#include "PlayControlListener.h"
#include "StageSelector.h"

#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

// The trick-play stage for MPEG transport streams: in I-frame mode it keeps
// only the video packets of I-frames, numbers their continuity counters anew
// and sets the I-frames 1/rate second apart in presentation time, so that
// the decoder plays a trick answer at normal speed; without kept timestamps
// it also strips the 4-byte packet timestamps. In normal mode it passes
// buffers through untouched. Filtering works in place in the DMA buffer;
// besides the unfinished packet at a buffer's end, only a picture's first
// packet whose type shows in the next packet of its PID waits in a slot of
// its own until that packet comes.
//
// Threads: everything runs on the stage's selector; calls from other threads
// are posted there. setStreamDefinition, flush, shutdown, updateStreamToken,
// the I-frame queries, setPlayControl and setPlayControlListener wait until
// they have run. The events from below go up at once on the caller's thread.
class MpegPtsTrickSink : public DmaBufferSink,
                         public DmaBufferSource,
                         public PlayControl,
                         public PlayControlListener
{
public:
    enum VideoFrameType {
        kIFrame = 0,
        kNotIFrame = 1,
        kUndetermined = 2,
    };

    // A null selector: the stage makes its own and owns it.
    MpegPtsTrickSink(Tolvane::Selector* selector, uint32_t iFrameRate);
    ~MpegPtsTrickSink() override;

    bool init();       // (sync)
    void shutdown();   // (sync) drops queued buffers unreturned and forgets the neighbours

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

    // The I-frame filter alone on `length` bytes at `data`, `room` bytes being
    // writable from `data` on; returns the new length. `ends`: the data is the
    // last of its answer. For callers that own the stage outright and drive no
    // pipeline through it (measurements).
    int filterInPlace(uint8_t* data, int length, int room, bool ends = false)
    {
        return filter(data, length, room, ends);
    }

private:
    typedef Tolvane::vector<Tolvane::SmartPtr<BufferDescriptor>> Descriptors;
    // What becomes of a packet: kHold keeps it back unchanged until the next
    // packet of its PID shows its frame type.
    enum Verdict { kDrop, kKeep, kHold };

    void doInit(bool& result);
    void doShutdown();
    void doQueueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void doQueueFrameMap(const std::string& frameMap, int frameCount);
    void doFlush();
    void doSetBufferSource(DmaBufferSource* source);
    void doNotifyDataConsumed(DmaBufferSink* sink, pavo_rendering::IDmaBuffer* buffer);
    void doSetBufferSink(DmaBufferSink* sink);
    void doSetMode(Mode mode);
    void doIsFrameQueueEmpty(bool& result);
    void doAdvanceIFrame(uint32_t& timeMs, bool& result);
    void doPeekIFrame(uint32_t& timeMs, bool& result);
    void doPlay(int32_t speed);
    void doStep();
    void doPause();
    void doBlind();
    void doMute(bool on);
    void doSetStreamDefinition(const pavo_rendering::StreamDefinition& definition);
    void doUpdateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type);
    void doUpdateVideoPid(uint32_t pid);
    void doUpdateSubtitlePid(uint32_t pid);
    void doParseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs, bool reverse);
    void doUpdateStreamToken(uint8_t token);
    void doSetPlayControlListener(PlayControlListener* listener);
    void doSetPlayControl(PlayControl* next);

    void reset();
    void transfer();
    int filter(uint8_t* data, int length, int room, bool ends);
    // nextHeader: the TS header of the next packet of the video PID, null
    // when none is at hand; canHold: the answer may still bring one.
    Verdict processPacket(uint8_t* packet, const uint8_t* nextHeader, bool canHold);
    bool isVideo(const uint8_t* h) const;
    VideoFrameType payloadFrameType(const uint8_t* h, unsigned flags) const;
    VideoFrameType nextPacketFrameType(const uint8_t* nextHeader) const;
    VideoFrameType frameType(const uint8_t* data, unsigned length) const;
    void rewriteTimestamps(uint8_t* h, unsigned flags, bool iFrame);
    bool startsOnPacket(const uint8_t* data, int length) const;
    // The packets after the one the data completes start where they should.
    bool continuesPending(const uint8_t* data, int length) const;

    DmaBufferSink* mSink;           // the four neighbours, borrowed
    PlayControl* mPlayControl;
    DmaBufferSource* mSource;
    PlayControlListener* mListener;
    Mode mMode;
    int32_t mSpeed;
    pavo_rendering::StreamDefinition mInput;
    pavo_rendering::StreamDefinition mOutput;   // the input without timestamps
    Descriptors mQueue;
    uint8_t mOverflow[192];         // the incomplete packet at the end of the last buffer
    unsigned mOverflowLength;
    uint8_t mHeld[192];             // a start of a picture waiting for its frame type
    bool mHolding;
    uint16_t mVideoPid;
    bool mTts;
    bool mKeepTts;
    unsigned mInPacket;             // 188, or 192 with timestamps
    uint64_t mPtsStep;              // 90 kHz ticks per I-frame at the rate given
    uint64_t mPtsBase;              // 0: not set
    uint64_t mPtsDtsOffset;         // 0: not learned
    uint32_t mNextCc;               // above 16: take the first kept packet's own
    bool mStarted;                  // an I-frame was seen since the last reset
    bool mInIFrame;
    uint8_t mToken;
    StageSelector mSelector;        // declared last: closed first
};

} // namespace pavo_mediatransfer
