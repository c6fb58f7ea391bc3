#pragma once

#include "directcdi/StreamDefinition.h"
#include "directcdi/decode/FramePresentedHandler.h"
#include "directcdi/decode/VideoBlankHandler.h"

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_videodecoder.h"
#include "kz/Mutex.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Tolvane {
class IReaderWriter;
}

namespace DirectCDI {

class AudioDecoder;
class CDIManager;
class ClockSync;
class IFrameDecoder;
class VideoDecoder;

// The decode side of the hardware: the video decoder, the programme audio
// decoder (audio decoder 0), the I-frame decoder and the clock sync. It
// binds them to the clock sync, the video surface and the audio mixer,
// configures the codecs of a stream, starts and stops them at a playback
// speed, steps pictures, keeps the video blanked across stream changes
// until the third new picture is presented, lets audio clips take the
// audio from the programme and give it back, and decodes still I-frames.
//
// Threads: the CDI manager opens, initialises and shuts it down; the demux
// manager and the streaming service drive playback from the streaming
// service's thread; the clip decoder's callers take and give back the audio
// (serialised with playback by the audio lock); handleFramePresented runs
// on the video decoder's event thread and calls the blank handler there.
class Decode : public FramePresentedHandler
{
public:
    static constexpr int32_t kStopped = -99999;
    static constexpr int32_t kNormalSpeed = 1000;
    static constexpr size_t kStillBufferSize = 16384;

    explicit Decode(CDIManager* owner);
    ~Decode() override;

    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;

    // The lock that orders the video decoder's start against HDMI output
    // changes; owned by the CDI manager.
    void setDecodeHdmiMutex(Tolvane::Mutex* mutex) { mDecodeHdmiMutex = mutex; }
    Tolvane::Mutex* getDecodeHdmiMutex() const { return mDecodeHdmiMutex; }

    bool open();
    bool initialize();
    void shutdown();

    bool configVideoMode(const pavo_rendering::StreamDefinition* definition);
    bool configAudioMode(const pavo_rendering::StreamDefinition* definition);
    bool configAudioMode(pavo_rendering::AudioTypes codec);

    bool start(int32_t speed);
    bool stop();
    bool EnterStepMode(int mode);   // false whatever the decoder answered
    bool EnterPlayMode();           // false whatever the decoder answered
    bool stepFrame();
    bool stepIFrame();
    // Flushes the video, lets the audio play out and flushes it (leaving it
    // stopped), and waits for new pictures.
    bool flushRateBuffers();

    // Waits for new pictures: subscribes the video decoder to frame-presented.
    void registerForFramePresented();
    // Borrowed; null when going away. Waits for a call of the old handler
    // under way on another thread, so the caller must not hold a lock the
    // handler takes.
    void setVideoBlankHandler(VideoBlankHandler* handler);
    bool startVideoBlank();
    void handleFramePresented() override;

    // The audio clip decoder takes the audio from the programme and gives it back.
    bool forceAudioStop();
    void allowAudio();

    uint32_t getNumAudioDecoders() const { return 3; }
    bool decodeStillImage(Tolvane::IReaderWriter* reader);

    // The devices, null when missing (the I-frame decoder when unavailable).
    VideoDecoder* getVideoDecoder() const { return mVideoDecoder; }
    AudioDecoder* getAudioDecoder() const { return mAudioDecoder; }
    IFrameDecoder* getIFrameDecoder() const { return mIFrameDecoder; }
    ClockSync* getClockSync() const { return mClockSync; }
    int32_t getSpeed() const { return mSpeed; }

    // For tests: runs on the thread of setVideoBlankHandler when it begins
    // to wait for a call under way, so that a test can hold that call until
    // it has seen the wait begin.
    void setBlankWaitHook(std::function<void()> hook);

private:
    // The blank handler's answer; true without a handler.
    bool callBlankHandler(bool blank);

    bool initStillImage();
    void dropIFrameDecoder();
    void cleanup();

    CDIManager* mOwner;                     // borrowed: it owns us
    VideoDecoder* mVideoDecoder;            // owned
    AudioDecoder* mAudioDecoder;            // owned
    IFrameDecoder* mIFrameDecoder;          // owned
    ClockSync* mClockSync;                  // owned
    VideoDecoderCaps_cdi mVideoCaps;
    int mVideoClockSyncId;
    AudioDecoderCaps_cdi mAudioCaps;
    int mAudioClockSyncId;
    int32_t mSpeed;
    int mFramePresentedCount;               // on the video decoder's event thread
    // The blank handler and the calls of it under way, each with the
    // handler generation it read, so that a hand-over waits for the calls
    // of the handlers before it and for no later one.
    struct BlankCall {
        std::thread::id thread;
        uint64_t generation;
    };
    std::mutex mBlankLock;
    std::condition_variable mBlankCallEnded;
    VideoBlankHandler* mBlankHandler;       // borrowed; under mBlankLock
    uint64_t mBlankGeneration;              // under mBlankLock
    std::vector<BlankCall> mBlankCalls;     // under mBlankLock
    std::function<void()> mBlankWaitHook;   // under mBlankLock
    Tolvane::Mutex mAudioLock;              // recursive
    bool mAudioAllowed;
    bool mAudioForceStopped;
    uint8_t* mStillBuffer;                  // owned, kStillBufferSize bytes
    uint32_t mVideoPid;
    Tolvane::Mutex* mDecodeHdmiMutex;       // borrowed
};

} // namespace DirectCDI
