#pragma once

#include "AudioDecoder.h"
#include "IAudioDecoder.h"
#include "IStreamingService.h"

#include "directcdi/backend/IHDMIEventListener.h"
#include "directcdi/decode/PtsTriggerHandler.h"
#include "directcdi/decode/StreamDrainedHandler.h"
#include "directcdi/decode/VideoBlankHandler.h"
#include "directcdi/demux/DemuxEvents.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <cstdint>

namespace DirectCDI {
class CDIManager;
class Decode;
class Demux;
} // namespace DirectCDI

namespace pavo_rendering {

class OutputService;
class RenderingService;
class VideoService;

// Where stream data leaves the media transfer and enters the hardware: the
// demux and decode managers for A/V streams, a clip audio decoder for
// streams without video. Passes the devices' stream events to the one
// IStreamListener, switches Dolby output with the audio codec, and hands
// HDMI hot-plug on to the client application.
//
// Threads: callers on any thread and device events on the device threads
// (demux input, video decoder, HDMI, clip decoder) are serialised by one
// recursive mutex, which stays held while the listeners run. configure lets
// it go around the demux set-up and the Dolby switch. The HDMI device asks
// for the resolution while it holds its own lock, and the output service
// takes that lock for its work: the HDMI events therefore reach the output
// service without the mutex, or the two threads would wait for each other.
// Likewise the demux calls our ring-event handlers under its events lock, so
// we register and unregister with it without the mutex.
class StreamingService final : public IStreamingService,
                               public AudioBufferListener,
                               public DirectCDI::DemuxEvents,
                               public DirectCDI::VideoBlankHandler,
                               public DirectCDI::IHDMIEventListener,
                               public DirectCDI::StreamDrainedHandler,
                               public DirectCDI::PtsTriggerHandler
{
public:
    StreamingService();

    // IStreamingService
    void setStreamListener(IStreamListener* listener) override;
    void setHDMIHotPlugEventListener(IHDMIHotPlugEventListener* listener) override;
    bool configure(const StreamDefinition& definition) override;
    bool play(int32_t speed) override;
    bool stepFrame() override;
    bool stepIFrame() override;
    bool stop() override;
    bool flush() override;
    bool end() override;
    int handleData(const IDmaBuffer* buffer, int offset, int length) override;
    bool updateVideoPid(uint32_t pid) override;
    bool updateSubtitlePid(uint32_t pid) override;
    bool updateAudioSelection(uint32_t pid, AudioTypes type) override;
    void mute(MuteOrigins origin) override;
    void unmute(MuteOrigins origin) override;
    uint64_t getPTS() override;
    bool setPtsTrigger(uint64_t pts, bool stopAtPts) override;
    bool clearPtsTrigger() override;
    IDmaMem* getDmaMem() override;
    const StreamDefinition& getStreamInfo() override;
    bool isDecoderEmpty() override;
    uint32_t getCaptioningCapabilities() override;
    void setCCDataHandler(ICCDataHandler* handler) override;
    bool enableVBICC(bool enable) override;
    bool enableCC(bool enable) override;
    int getMp4Duration() override;

    // Registers with the devices of the service's CDI manager.
    bool init(RenderingService* renderingService);
    // Lets go of every device before the CDI manager goes; a holder that
    // keeps this object finds calls failing, not freed devices. On return
    // no ring event is in our handlers any more.
    void detach();

    // Device events, on the reporting device's thread
    void handleStreamDrained() override;
    void supplyAudioData() override;
    void audioBufferEmpty() override;
    void dmx_lowThresholdCrossed() override;
    void dmx_bufferEmpty() override;
    bool handleVideoBlank(bool blank) override;
    void handlePtsTrigger() override;
    void handleHDMIConnect() override;
    void handleHDMIDisconnect() override;
    VideoResolution handleGetResolution() override;
    VideoFrameRate handleGetFrameRate() override;

    // No video PID and no video codec: played through a clip decoder.
    static bool isStreamingAudio(const StreamDefinition& definition);
    // Buffer-empty restarts of the demux so far, in this process.
    static int demuxRestarts();

private:
    ~StreamingService() override;   // only Release() deletes

    // Called without the mutex. E-AC-3 asks for Dolby Plus only when plus is set.
    void setDolbyFor(AudioTypes mode, bool plus);

    bool mStopped;
    bool mEndOfStreamSeen;
    bool mStreamingStarted;
    int32_t mSpeed;
    uint8_t mGeneration;
    StreamDefinition mDefinition;

    RenderingService* mRendering;           // borrowed: it owns us
    DirectCDI::CDIManager* mCDIManager;     // borrowed from mRendering
    DirectCDI::Demux* mDemux;               // borrowed from mCDIManager
    DirectCDI::Decode* mDecode;             // borrowed from mCDIManager

    Tolvane::SmartPtr<AudioDecoder> mStreamingAudioDecoder;   // made on the first audio-only stream
    Tolvane::SmartPtr<IDmaMem> mDmaMem;
    Tolvane::SmartPtr<VideoService> mVideoService;
    Tolvane::SmartPtr<OutputService> mOutputService;
    // For the HDMI device's events, read without the mutex; the rendering
    // service keeps the output service until we have detached, and detach
    // returns only once an HDMI event call under way has ended.
    std::atomic<OutputService*> mOutputForEvents;
    Tolvane::SmartPtr<ICCDataHandler> mCCDataHandler;

    IStreamListener* mListener;                    // borrowed
    IHDMIHotPlugEventListener* mHotPlugListener;   // borrowed
    Tolvane::Mutex mMutex;                         // recursive
};

} // namespace pavo_rendering
