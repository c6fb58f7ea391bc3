#pragma once

#include "BufferDescriptor.h"
#include "DmaBufferSink.h"
#include "FrameQueue.h"
#include "PlayControl.h"
#include "StageSelector.h"

#include "IStreamingService.h"

#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

class DmaBufferSource;
class PlayControlListener;

// The last stage of the media pipeline: writes the buffers it is given into
// the streaming service's demux input, in normal play as they come and in
// I-frame trick play frame by frame as the frame queue says, marking the end
// of every frame; gives each buffer back once all of it is written; closes a
// stream with end-of-stream packets where the platform wants them. It is
// also where the player's play controls become calls of the streaming
// service, the listener of the service's stream events, and the source of
// the bitrate status (every 2 s) and the streaming events.
//
// Threads: everything runs on the sink's selector; calls from other threads
// are posted there. init, removeListener, shutdown, flush, getMp4Duration,
// setStreamDefinition, updateStreamToken and the I-frame queries wait until
// they have run. The service's listener calls are posted over, except
// streamingStarted and streamCleared, which only post events.
class RenderingSink : public DmaBufferSink, public PlayControl, public pavo_rendering::IStreamListener
{
public:
    // A null selector: the sink makes its own and owns it.
    explicit RenderingSink(Tolvane::Selector* selector);
    ~RenderingSink() override;

    bool init(pavo_rendering::IStreamingService* service);   // (sync)
    void setThreshold(uint32_t bytes);                        // bytes after a flush that make it "crossed"
    void removeListener();                                    // (sync)
    void shutdown();                                          // (sync) drops queued buffers unreturned
    int getMp4Duration();                                     // (sync)

    // DmaBufferSink
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override;
    void queueFrameMap(const std::string& frameMap, int frameCount) override;
    void flush() override;
    void setBufferSource(DmaBufferSource* source) override;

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
    void parseFrameMap(const std::string& frameMap, int frameCount, uint32_t prevFrameTime, bool reverse) override;
    void updateStreamToken(uint8_t token) override;
    void setPlayControlListener(PlayControlListener* listener) override;

    // pavo_rendering::IStreamListener, on the service's threads
    void streamingBufferLow() override;
    void streamingBufferEmpty() override;
    void streamDrained() override;
    void ptsTriggered() override;
    void streamingStarted() override;
    void streamCleared() override;

    static constexpr int kAudioPart = 16384;             // bytes per selector event for audio-only streams
    static constexpr unsigned kBitratePeriodMs = 2000;

private:
    typedef Tolvane::vector<Tolvane::SmartPtr<BufferDescriptor>> Descriptors;
    typedef Tolvane::AsyncEventAgent0<RenderingSink> Event;

    void doInit(pavo_rendering::IStreamingService* service, bool& result);
    void doSetThreshold(uint32_t bytes);
    void doRemoveListener();
    void doShutdown();
    void doGetMp4Duration(int& duration);
    void doQueueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void doQueueFrameMap(const std::string& frameMap, int frameCount);
    void doFlush();
    void doSetBufferSource(DmaBufferSource* source);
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
    void doParseFrameMap(const std::string& frameMap, int frameCount, uint32_t prevFrameTime, bool reverse);
    void doUpdateStreamToken(uint8_t token);
    void doStreamDrained();
    void doPtsTriggered();

    void transfer();
    void writeNormal(BufferDescriptor* d, bool audioOnly);
    void writeIFrame(BufferDescriptor* d);
    int write(pavo_rendering::IDmaBuffer* buffer, int offset, int length);
    void account(int written);
    void reportBitrate();
    void stopBitrate();
    void releaseTransferEvent();
    bool isAudioOnly(const pavo_rendering::StreamDefinition& definition) const;

    Mode mMode;
    bool mPaused;
    bool mSocketClosed;             // a buffer with the socket-closed mark was seen
    bool mEndOfMedia;
    bool mEoSPacketsAdded;
    uint32_t mThreshold;
    uint32_t mBytesSinceFlush;      // counted up to the threshold
    uint64_t mBytesSinceReport;
    FrameQueue mFrameQueue;
    Tolvane::SmartPtr<pavo_rendering::IStreamingService> mStreaming;
    Descriptors mQueue;             // first: next byte to write; second: bytes still to write
    DmaBufferSource* mSource;       // borrowed
    PlayControlListener* mListener; // borrowed
    Tolvane::SmartPtr<Event> mTransferEvent;   // audio-only streams: one part per event
    Tolvane::SmartPtr<Event> mBitrateEvent;    // null: no reports
    uint8_t mToken;
    StageSelector mSelector;        // declared last: closed first
};

} // namespace pavo_mediatransfer
