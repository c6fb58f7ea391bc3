/*
 * Connects a producer of stream data to the hardware that plays it, and passes the devices' events
 * back to the registered listeners. configure stores the stream definition, and isStreamingAudio
 * on it decides whether play, stop, flush, handleData and isDecoderEmpty work on the clip audio
 * decoder or on the demux and video decoder. init looks the devices up and registers this object
 * for their events; detach undoes that and has to run before the devices go. One mutex guards the
 * stored state, and it is let go around calls that could wait for an event handler.
 */
#include "StreamingService.h"

#include "DmaMemService.h"
#include "OutputService.h"
#include "RenderingService.h"
#include "VideoService.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CDIManager.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/backend/DENC.h"
#include "directcdi/backend/DVIHDMI.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/decode/VideoDecoder.h"
#include "directcdi/demux/Demux.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <atomic>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// Transport stream PIDs are 13 bits wide, 0 to 8191, so a value from 8192 up says that the stream
// has no such component.
constexpr uint32_t kFirstInvalidPid = 8192;
// Speeds are in thousandths: 1000 is normal play, 0 is paused, negative runs backward.
constexpr int32_t kNormalSpeed = 1000;

Tolvane::Q600BcmPlatformSettings gPlatform;

// One count for the whole process, shared by all instances; atomic because demuxRestarts reads it
// without the service mutex.
std::atomic<int> gDemuxRestarts{0};

// Holds the service mutex for one operation, and lets it go for the calls
// that must run without it.
class ServiceLock
{
public:
    // The mutex is taken in the body, so mHeld is already true by then. unlock and lock have to
    // alternate, and the destructor releases only what is still held, which lets configure return
    // early between the two.
    explicit ServiceLock(Tolvane::Mutex& mutex) : mMutex(mutex), mHeld(true) { mMutex.Lock(); }
    ~ServiceLock()
    {
        if (mHeld)
            mMutex.Unlock();
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;

    void unlock()
    {
        mMutex.Unlock();
        mHeld = false;
    }
    void lock()
    {
        mMutex.Lock();
        mHeld = true;
    }

private:
    Tolvane::Mutex& mMutex;
    bool mHeld;
};

} // namespace

// The mutex has to allow the same thread to take it again: dmx_bufferEmpty holds it while it calls
// handleStreamDrained, which locks it once more. Until init has run the device pointers are null,
// and the operations that need a device answer false, 0 or null.
StreamingService::StreamingService()
    : mStopped(true),
      mEndOfStreamSeen(false),
      mStreamingStarted(false),
      mSpeed(0),
      mGeneration(0),
      mRendering(nullptr),
      mCDIManager(nullptr),
      mDemux(nullptr),
      mDecode(nullptr),
      mOutputForEvents(nullptr),
      mListener(nullptr),
      mHotPlugListener(nullptr),
      mMutex(true)
{
}

// Repeating a detach that has already been made does no harm: by then the pointers are null and
// each step is skipped.
StreamingService::~StreamingService()
{
    detach();
}

// Both conditions must hold. PID 8192 with kVideoNone is clip audio for the audio decoder, while
// PID 8192 with another video mode still goes through the demux.
bool StreamingService::isStreamingAudio(const StreamDefinition& definition)
{
    return definition.VideoPid >= kFirstInvalidPid && definition.VideoMode == kVideoNone;
}

int StreamingService::demuxRestarts()
{
    return gDemuxRestarts;
}

// Answers true even when devices are missing; they are logged and stay null, and the operations
// that need them fail one by one later.
bool StreamingService::init(RenderingService* renderingService)
{
    ServiceLock lock(mMutex);
    mRendering = renderingService;
    mCDIManager = mRendering ? mRendering->getCDIManager() : nullptr;
    mDemux = mCDIManager ? mCDIManager->getDemux() : nullptr;
    mDecode = mCDIManager ? mCDIManager->getDecode() : nullptr;
    if (!mDemux)
        KZ_LOG(1, "Couldn't get Demux");
    if (!mDecode)
        KZ_LOG(1, "Couldn't get Decode");

    // Built before us by the rendering service, or not at all in this
    // process: either way looked up once.
    if (mRendering) {
        mVideoService = static_cast<VideoService*>(mRendering->getVideoService());
        mOutputService = static_cast<OutputService*>(mRendering->getOutputService());
    }
    // A plain pointer for the HDMI handlers, which use it without the mutex. mOutputService holds
    // the reference behind it, so it must not be released before the HDMI listener has been
    // removed, an order detach keeps.
    mOutputForEvents = mOutputService.get();

    // Without our mutex: the demux holds its events lock while it calls our
    // handlers, which take the mutex.
    if (DirectCDI::Demux* demux = mDemux) {
        lock.unlock();
        demux->setDemuxEvents(this);
        lock.lock();
    }
    DirectCDI::Backend* backend = mCDIManager ? mCDIManager->getBackend() : nullptr;
    if (backend && backend->getDVIHDMI())
        backend->getDVIHDMI()->setHDMIListener(this);
    if (DirectCDI::Decode* decode = mDecode) {
        // Without our mutex too: the hand-over waits for a blank call under
        // way, whose handler waits for the mutex.
        lock.unlock();
        decode->setVideoBlankHandler(this);
        lock.lock();
        // Started once the handler is registered, so that the outcome of this blank has somewhere
        // to be reported.
        decode->startVideoBlank();
    }
    mDmaMem = new DmaMem(mDemux);
    return true;
}

void StreamingService::detach()
{
    // First and without our mutex: the hand-overs wait for a ring event, a
    // blank call or a hot-plug call under way, whose handler waits for the
    // mutex. The hot-plug call uses the output service, which the rendering
    // service lets go of as soon as we return.
    DirectCDI::Demux* demux = nullptr;
    DirectCDI::Decode* decode = nullptr;
    DirectCDI::DVIHDMI* hdmi = nullptr;
    {
        // The pointers are copied under the mutex and used after it is released; the members
        // themselves stay set until the hand-overs below are done, as a handler still running may
        // need them.
        ServiceLock lock(mMutex);
        demux = mDemux;
        decode = mDecode;
        DirectCDI::Backend* backend = mCDIManager ? mCDIManager->getBackend() : nullptr;
        hdmi = backend ? backend->getDVIHDMI() : nullptr;
    }
    if (demux)
        demux->setDemuxEvents(nullptr);
    if (decode)
        decode->setVideoBlankHandler(nullptr);
    if (hdmi)
        hdmi->setHDMIListener(nullptr);

    Tolvane::SmartPtr<AudioDecoder> audio;
    {
        ServiceLock lock(mMutex);
        if (mStreamingAudioDecoder)
            mStreamingAudioDecoder->setAudioBufferListener(nullptr);
        audio = mStreamingAudioDecoder;
        mStreamingAudioDecoder = nullptr;
        // The video decoder is reached through mDecode, so its handlers have to be cleared before
        // mDecode is set to null below.
        if (mDecode) {
            if (DirectCDI::VideoDecoder* video = mDecode->getVideoDecoder()) {
                video->setStreamDrainedHandler(nullptr);
                video->setPtsTriggerHandler(nullptr);
            }
        }
        mListener = nullptr;
        mHotPlugListener = nullptr;
        mDemux = nullptr;
        mDecode = nullptr;
        mCDIManager = nullptr;
        mRendering = nullptr;
        mDmaMem = nullptr;
        mVideoService = nullptr;
        mOutputForEvents = nullptr;
        mOutputService = nullptr;
    }
    // The decoder may be the last reference to its device: let it go
    // without our mutex, which its thread's reports would wait for.
    audio = nullptr;
}

// ---------------------------------------------------------------------------
// Listeners

void StreamingService::setStreamListener(IStreamListener* listener)
{
    // The listener is called with this mutex held, so once this returns no call to the former
    // listener is running on another thread. A listener must therefore not block on a thread that
    // needs this service.
    ServiceLock lock(mMutex);
    mListener = listener;
}

void StreamingService::setHDMIHotPlugEventListener(IHDMIHotPlugEventListener* listener)
{
    ServiceLock lock(mMutex);
    mHotPlugListener = listener;
}

// ---------------------------------------------------------------------------
// Configuration and playback

bool StreamingService::configure(const StreamDefinition& definition)
{
    ServiceLock lock(mMutex);
    // Kept because the branch below has to know whether the stream being replaced was clip audio.
    const StreamDefinition previous = mDefinition;
    mDefinition = definition;
    // The stored number is the one before the increment: the first configure gets 0, the next 1,
    // even when the same definition is passed twice.
    mDefinition.Generation = mGeneration++;

    if (isStreamingAudio(mDefinition)) {
        // Opened for the first clip audio stream and then kept until detach, so later clips reuse
        // the decoder and only configure it again.
        if (!mStreamingAudioDecoder && mRendering) {
            mStreamingAudioDecoder = mRendering->openClipDecoder(1);
            if (mStreamingAudioDecoder)
                mStreamingAudioDecoder->setAudioBufferListener(this);
        }
        if (!mStreamingAudioDecoder) {
            KZ_LOG(2, "The stream is RUI audio but mStreamingAudioDecoder is NULL");
        } else if (mDefinition.AudioMode == kAudioMp3) {
            mStreamingAudioDecoder->configure(1, 2, 0, 0, 0, 0, 0, true);
        } else if (mDefinition.AudioMode == kAudioAdts) {
            mStreamingAudioDecoder->configure(1, 32, 0, 0, 0, 0, 0, true);
        } else {
            // Every audio mode other than MP3 and ADTS ends up with these settings, so a new mode
            // needs its own branch above if they don't fit it.
            mStreamingAudioDecoder->configure(8, 4, 5, 256, 1, 0, 0, true);
        }
        if (mOutputService)
            mOutputService->streamConfigured(false);
        if (mVideoService)
            mVideoService->resetStreamParams();
    } else {
        // Needed only on the change from clip audio to a demux stream, and only on platforms that
        // ask for it. A failed reset is logged and the configuration goes on.
        if (isStreamingAudio(previous) && gPlatform.requiresAudioDecoderReset() &&
            mStreamingAudioDecoder) {
            KZ_LOG(5, "resetting the streaming audio decoder");
            if (!mStreamingAudioDecoder->reset())
                KZ_LOG(2, "Unable to reset audiodecoder!");
        }
        // Only the first caption language counts, and DVB goes before SBTVD: with both bits set in
        // Types, SubtitlePid becomes DvbPid. With neither bit set, the SubtitlePid that the caller
        // passed stays.
        if (!mDefinition.CaptionLanguages.empty()) {
            const CaptionLanguage& first = mDefinition.CaptionLanguages[0];
            if (first.Types & CaptionLanguage::kDvb)
                mDefinition.SubtitlePid = first.DvbPid;
            else if (first.Types & CaptionLanguage::kSbtvd)
                mDefinition.SubtitlePid = first.SbtvdPid;
            else
                KZ_LOG(0, "Catpion Pid not set");
        }
        // A copy: another configure may replace the stored one meanwhile.
        const StreamDefinition configured = mDefinition;
        DirectCDI::Demux* demux = mDemux;
        // Released for the same reason as in init: the demux may call handlers that wait for this
        // mutex. If it refuses the configuration we return at once, with the new definition
        // already stored and the Dolby and caption steps left out.
        lock.unlock();
        if (!demux || !demux->configure(configured)) {
            KZ_LOG(0, "failed to configure video pipeline");
            return false;
        }
        lock.lock();
        if (mOutputService)
            mOutputService->streamConfigured(true);
        if (mVideoService)
            mVideoService->setContentType(static_cast<ContentTypes>(mDefinition.ContentType));
    }

    // Read while the mutex is held, because setDolbyFor runs without it and another configure
    // could change mDefinition meanwhile.
    const AudioTypes mode = mDefinition.AudioMode;
    lock.unlock();
    setDolbyFor(mode, true);
    lock.lock();

    // The result depends on the caption handler, so setCCDataHandler has to be called before
    // configure for this to answer true.
    if (mCCDataHandler) {
        mCCDataHandler->configure(mDefinition);
        return true;
    }
    KZ_LOG(0, "Failed to Get Closed Caption Data Handler");
    return false;
}

// AC-3 and E-AC-3 switch Dolby on, HE-AAC does so only where the platform can transcode it, and
// other modes switch it off. With kAudioEac3, configure passes plus as true and reaches
// setDolbyPlus(true); updateAudioSelection passes false and reaches setDolby(true).
void StreamingService::setDolbyFor(AudioTypes mode, bool plus)
{
    bool value = false;
    if (mode == kAudioEac3 || mode == kAudioAc3)
        value = true;
    else if (mode == kAudioHeAac)
        value = gPlatform.hasDolbyDigitalTranscode();
    // Our own reference keeps the output service alive if detach drops the member while the call
    // below runs without the mutex.
    Tolvane::SmartPtr<OutputService> output;
    {
        ServiceLock lock(mMutex);
        output = mOutputService;
    }
    if (!output)
        return;
    const bool set = plus && mode == kAudioEac3 ? output->setDolbyPlus(value) : output->setDolby(value);
    if (!set)
        KZ_LOG(2, "Could not set proper Dolby mode");
}

bool StreamingService::play(int32_t speed)
{
    ServiceLock lock(mMutex);
    mSpeed = speed;
    // Fast and backward play are the producer's: it sends only what shows.
    if (static_cast<uint32_t>(speed) > static_cast<uint32_t>(kNormalSpeed))
        return true;
    // Captions run at pause and at normal speed; a slow speed such as 500 turns them off. The
    // result is ignored, as a stream can play without captions.
    enableCC(speed == 0 || speed == kNormalSpeed);

    if (isStreamingAudio(mDefinition)) {
        if (!mStreamingAudioDecoder) {
            KZ_LOG(2, "The stream is RUI audio but mStreamingAudioDecoder is NULL");
            return false;
        }
        KZ_LOG(5, "starting streaming audio decoder");
        // The clip decoder is not told the speed, so 0 to 1000 all start it in the same way.
        mStreamingAudioDecoder->start();
        mStopped = false;
        return true;
    }
    if (!mDemux || !mDemux->start(speed)) {
        KZ_LOG(0, "cannot start the demux");
        return false;
    }
    mStopped = false;
    return true;
}

bool StreamingService::stepFrame()
{
    ServiceLock lock(mMutex);
    // Stepping is the demux's alone: for clip audio there is no step, and mSpeed keeps the value
    // of the last play.
    if (!mDemux || !mDemux->stepFrame()) {
        KZ_LOG(2, "cannot step the demux");
        return false;
    }
    return true;
}

bool StreamingService::stepIFrame()
{
    ServiceLock lock(mMutex);
    if (!mDemux || !mDemux->stepIFrame()) {
        KZ_LOG(2, "cannot step the demux");
        return false;
    }
    return true;
}

bool StreamingService::stop()
{
    ServiceLock lock(mMutex);
    if (isStreamingAudio(mDefinition)) {
        if (!mStreamingAudioDecoder) {
            KZ_LOG(2, "The stream is RUI audio but mStreamingAudioDecoder is NULL");
            return false;
        }
        if (!mStreamingAudioDecoder->stop()) {
            KZ_LOG(2, "failed to stop audio decoder in streaming audio mode");
            return false;
        }
    } else if (!mDemux || !mDemux->stop()) {
        KZ_LOG(5, "can't stop demux");
        return false;
    }
    // Reached only when the device has stopped; after a failure the old speed and state stay.
    // Setting mSpeed to 0 also keeps a late dmx_bufferEmpty from restarting the demux, as that
    // needs normal speed.
    mStopped = true;
    KZ_LOG(6, "play speed change: old speed=%d, new speed=%d", mSpeed, 0);
    mSpeed = 0;
    return true;
}

bool StreamingService::flush()
{
    ServiceLock lock(mMutex);
    // Cleared before the devices are tried, so they are reset even if a flush fails. Nothing else
    // clears the end-of-stream mark after construction: without a flush between streams,
    // dmx_bufferEmpty would go on ignoring empty buffers.
    mEndOfStreamSeen = false;
    mStreamingStarted = false;
    if (isStreamingAudio(mDefinition)) {
        if (!mStreamingAudioDecoder || !mStreamingAudioDecoder->flush(false)) {
            KZ_LOG(2, "failed to stop audio decoder in streaming audio mode");
            return false;
        }
        return true;
    }
    if (!mDemux || !mDemux->flush()) {
        KZ_LOG(2, "failed to flush demux");
        return false;
    }
    if (!mDecode || !mDecode->flushRateBuffers()) {
        KZ_LOG(2, "failed to flush rate buffers");
        return false;
    }
    return true;
}

bool StreamingService::end()
{
    ServiceLock lock(mMutex);
    KZ_LOG(5, "starting local video blind for channel change");
    // The same origin that handleVideoBlank uses, so a later handleVideoBlank(false) takes this
    // request back.
    if (mVideoService)
        mVideoService->setBlindRequest(kBlindOriginChannelChange);
    if (mOutputService)
        mOutputService->streamEnded();
    // The blank is started only if the demux closed; a failure of either one makes the result
    // false.
    bool result = mDemux && mDemux->close();
    if (result)
        result = mDecode && mDecode->startVideoBlank();
    return result;
}

// Returns how many bytes the device took, which may be fewer than length; 0 covers refused input,
// a missing device and a device error alike.
int StreamingService::handleData(const IDmaBuffer* buffer, int offset, int length)
{
    ServiceLock lock(mMutex);
    if (length < 1)
        return 0;
    // The range comes from the producer: one outside its buffer would have
    // the hardware read memory that belongs to someone else.
    if (!buffer || !buffer->isValid() || offset < 0 ||
        static_cast<size_t>(offset) + static_cast<size_t>(length) > buffer->getSize()) {
        KZ_LOG(1, "stream data refused: %d bytes at %d of a buffer of %zu", length, offset,
               buffer ? buffer->getSize() : static_cast<size_t>(0));
        return 0;
    }
    uint8_t* start = buffer->getBuffer() + offset;

    int taken = 0;
    if (isStreamingAudio(mDefinition)) {
        if (mStreamingAudioDecoder)
            taken = mStreamingAudioDecoder->write(start, length);
    } else if (mDemux) {
        taken = mDemux->TsData(static_cast<uint32_t>(length), start);
    }
    if (taken < 0)
        taken = 0;

    // Without video no blank ends to announce the start, as handleVideoBlank does for video
    // streams, so the first bytes taken do it. The flag is set even if there is no listener, so
    // one registered later hears of it only after a flush.
    if (!mStreamingStarted && taken > 0 && mDefinition.VideoPid >= kFirstInvalidPid) {
        if (mListener)
            mListener->streamingStarted();
        mStreamingStarted = true;
    }

    // The flags describe the whole buffer, so they count only once the full range was taken: with
    // 600 of 1000 bytes accepted, the end of the stream is not yet recorded.
    if (taken >= length) {
        const uint32_t flags = buffer->getFlags();
        if (gPlatform.hasEndOfStreamEosPackets() &&
            (flags & (IDmaBuffer::kLastBuffer | IDmaBuffer::kConsume)) && mDemux)
            mDemux->consumeData();
        // When kEndMarkValid is set, kEndMark alone decides: a buffer with kEndMarkValid and
        // kLastBuffer but no kEndMark does not end the stream. Without it, kLastBuffer decides.
        const bool last = (flags & IDmaBuffer::kEndMarkValid) ? (flags & IDmaBuffer::kEndMark) != 0
                                                              : (flags & IDmaBuffer::kLastBuffer) != 0;
        if (last)
            mEndOfStreamSeen = true;
    }
    return taken;
}

bool StreamingService::updateVideoPid(uint32_t pid)
{
    // The new PID goes to the demux and is not written to mDefinition, so the choice between demux
    // and clip decoder still follows the configured PID.
    ServiceLock lock(mMutex);
    return mDemux && mDemux->updateVideoPid(pid);
}

bool StreamingService::updateSubtitlePid(uint32_t pid)
{
    KZ_LOG(5, "Updating Subtitle Pid to %u", pid);
    ServiceLock lock(mMutex);
    return mDemux && mDemux->updateSubtitlePid(pid);
}

bool StreamingService::updateAudioSelection(uint32_t pid, AudioTypes type)
{
    bool result;
    {
        ServiceLock lock(mMutex);
        // Stored whether or not the demux accepts the change; the result below reports the demux's
        // answer alone and leaves out the Dolby setting.
        mDefinition.AudioMode = type;
        result = mDemux && mDemux->updateAudioSelection(pid, type);
    }
    // A track change keeps to plain Dolby even for E-AC-3.
    setDolbyFor(type, false);
    return result;
}

void StreamingService::mute(MuteOrigins origin)
{
    ServiceLock lock(mMutex);
    if (mDecode && mDecode->getAudioDecoder())
        mDecode->getAudioDecoder()->setMuteRequest(origin);
}

void StreamingService::unmute(MuteOrigins origin)
{
    DirectCDI::Decode* decode = mDecode;
    if (decode && decode->getAudioDecoder())
        decode->getAudioDecoder()->clearMuteRequest(origin);
}

uint64_t StreamingService::getPTS()
{
    DirectCDI::Decode* decode = mDecode;
    DirectCDI::VideoDecoder* video = decode ? decode->getVideoDecoder() : nullptr;
    return video ? video->getPTS() : 0;
}

bool StreamingService::setPtsTrigger(uint64_t pts, bool stopAtPts)
{
    DirectCDI::Decode* decode = mDecode;
    DirectCDI::VideoDecoder* video = decode ? decode->getVideoDecoder() : nullptr;
    return video && video->setPtsTrigger(pts, stopAtPts);
}

bool StreamingService::clearPtsTrigger()
{
    DirectCDI::Decode* decode = mDecode;
    DirectCDI::VideoDecoder* video = decode ? decode->getVideoDecoder() : nullptr;
    return video && video->clearPtsTrigger();
}

IDmaMem* StreamingService::getDmaMem()
{
    ServiceLock lock(mMutex);
    // Null before init and after detach. The service keeps the reference, so a caller that needs
    // the object beyond detach has to hold its own.
    return mDmaMem.get();
}

const StreamDefinition& StreamingService::getStreamInfo()
{
    // Refers to the member itself and not to a copy, so a later configure or updateAudioSelection
    // changes what the caller sees.
    return mDefinition;
}

bool StreamingService::isDecoderEmpty()
{
    ServiceLock lock(mMutex);
    if (isStreamingAudio(mDefinition))
        return mStreamingAudioDecoder && mStreamingAudioDecoder->isDecoderEmpty();
    DirectCDI::VideoDecoder* video = mDecode ? mDecode->getVideoDecoder() : nullptr;
    // A missing decoder or a level that cannot be read counts as not empty, so false does not
    // prove that data is left.
    VideoDecoderRateBufferState_cdi state{};
    if (!video || !video->getRateBufferState(state))
        return false;
    return state.level == 0;
}

uint32_t StreamingService::getCaptioningCapabilities()
{
    // A set of bits: 0x1 is always there, CC708 support adds 0x2, and PID captioning adds 0x4 and
    // 0x8 together. With PID captioning alone the result is 0xD, with both 0xF.
    uint32_t capabilities = 0x1;
    if (gPlatform.hasCC708Support())
        capabilities |= 0x2;
    if (gPlatform.hasPidCaptioningSupport())
        capabilities |= 0x4 | 0x8;
    return capabilities;
}

void StreamingService::setCCDataHandler(ICCDataHandler* handler)
{
    Tolvane::SmartPtr<ICCDataHandler> keep(handler);
    // Holds the former handler until the function ends, so it outlives the calls below that
    // replace it in the video decoder and the demux, and its release happens without the mutex.
    Tolvane::SmartPtr<ICCDataHandler> old;
    DirectCDI::Decode* decode;
    DirectCDI::Demux* demux;
    {
        // Only the swap: configure reads the handler under the mutex, and a
        // handler released under its feet would be gone.
        ServiceLock lock(mMutex);
        old = mCCDataHandler;
        mCCDataHandler = keep;
        decode = mDecode;
        demux = mDemux;
    }
    if (decode && decode->getVideoDecoder())
        decode->getVideoDecoder()->setCCDataHandler(handler);
    if (demux)
        demux->setCaptionPidDataHandler(handler);
}

bool StreamingService::enableVBICC(bool enable)
{
    // Answers true without touching a device, so callers need not tell such platforms apart.
    if (gPlatform.hasOnlyDigitalOutputs())
        return true;
    DirectCDI::CDIManager* cdi = mCDIManager;
    DirectCDI::Backend* backend = cdi ? cdi->getBackend() : nullptr;
    return backend && backend->getDENC() && backend->getDENC()->enableVBICC(enable);
}

bool StreamingService::enableCC(bool enable)
{
    DirectCDI::Decode* decode = mDecode;
    DirectCDI::VideoDecoder* video = decode ? decode->getVideoDecoder() : nullptr;
    return video && video->enableCCData(enable);
}

int StreamingService::getMp4Duration()
{
    return -1;
}

// ---------------------------------------------------------------------------
// Device events

void StreamingService::dmx_lowThresholdCrossed()
{
    // Comes from the demux, which holds its events lock meanwhile; calls that change the demux's
    // event handler must therefore not be made with this mutex held.
    ServiceLock lock(mMutex);
    if (mListener)
        mListener->streamingBufferLow();
}

void StreamingService::dmx_bufferEmpty()
{
    ServiceLock lock(mMutex);
    // After the last buffer an empty demux is expected, so it is neither restarted nor reported to
    // the listener.
    if (mEndOfStreamSeen)
        return;
    // A paced timestamped stream that ran dry at normal speed has lost its
    // place in time: start it again from what comes next.
    if (mDefinition.TTS && mDefinition.ProfileParsed && mSpeed == kNormalSpeed && mDemux) {
        const int restarts = ++gDemuxRestarts;
        KZ_LOG(2, "buffer empty event - restart the demux [%d]", restarts);
        StatusManager::getInstance(false)->postEvent(pavo_status::kKDXTrackedParameterEvent, "Demux Buffer Empty",
                                                     0);
        // The demux is called directly because our own stop would set mSpeed to 0, and the start
        // below needs it still at normal speed. The listener hears streamDrained from the call in
        // between, and then streamingBufferEmpty as well.
        mDemux->stop();
        mDemux->flush();
        handleStreamDrained();
        mDemux->start(mSpeed);
    }
    if (mListener)
        mListener->streamingBufferEmpty();
}

void StreamingService::handleStreamDrained()
{
    ServiceLock lock(mMutex);
    // Registered before the listener is told, so that the request is already in place if the
    // listener reacts at once.
    if (mDecode)
        mDecode->registerForFramePresented();
    if (mListener)
        mListener->streamDrained();
}

void StreamingService::handlePtsTrigger()
{
    ServiceLock lock(mMutex);
    if (mListener)
        mListener->ptsTriggered();
}

bool StreamingService::handleVideoBlank(bool blank)
{
    ServiceLock lock(mMutex);
    bool result = false;
    // Without a video service the device's word is passed on as it is. With one, the requests in
    // force after the change decide: if the channel-change request is still set after blank came
    // in as false, the listener gets streamCleared and not streamingStarted.
    bool blinded = blank;
    if (mVideoService) {
        result = blank ? mVideoService->setBlindRequest(kBlindOriginChannelChange)
                       : mVideoService->clearBlindRequest(kBlindOriginChannelChange);
        blinded = (mVideoService->getBlindRequests() & kBlindOriginChannelChange) != 0;
    }
    if (mListener) {
        if (blinded)
            mListener->streamCleared();
        else
            mListener->streamingStarted();
    }
    return result;
}

void StreamingService::supplyAudioData()
{
    // The clip decoder's counterpart of dmx_lowThresholdCrossed: the listener gets the same call
    // for both paths and need not know which one is playing.
    ServiceLock lock(mMutex);
    if (mListener)
        mListener->streamingBufferLow();
}

void StreamingService::audioBufferEmpty()
{
    // For clip audio an empty buffer is reported as drained, not as streamingBufferEmpty, and
    // whether the end of the stream was seen plays no part.
    ServiceLock lock(mMutex);
    if (mListener)
        mListener->streamDrained();
}

void StreamingService::handleHDMIConnect()
{
    // Runs without the mutex, and before the listener is told, so the listener finds the output
    // already checked against the newly connected display. The pointer stays good for the whole
    // call because detach waits for it before letting the output service go.
    if (OutputService* output = mOutputForEvents) {
        output->checkOutputSettings();
        output->handleDolbyChange();
    }
    ServiceLock lock(mMutex);
    if (mHotPlugListener)
        mHotPlugListener->handleHDMIPlugEvent();
}

void StreamingService::handleHDMIDisconnect()
{
    // Dolby is left alone here; the next connect looks at it again.
    if (OutputService* output = mOutputForEvents)
        output->checkOutputSettings();
    ServiceLock lock(mMutex);
    if (mHotPlugListener)
        mHotPlugListener->handleHDMIUnplugEvent();
}

VideoResolution StreamingService::handleGetResolution()
{
    OutputService* output = mOutputForEvents;
    // Before init and after detach there is no output service to ask, and the caller still gets a
    // usable resolution; the frame rate below falls back to unknown.
    return output ? output->getResolution() : kVideoResolution_1080i;
}

VideoFrameRate StreamingService::handleGetFrameRate()
{
    OutputService* output = mOutputForEvents;
    return output ? output->getFrameRate() : kVideoFrameRate_Unknown;
}

} // namespace pavo_rendering
