/*
 * Brings up the decoder devices in two stages and then drives playback, video blanking and still
 * pictures on them. open() opens the devices and ties video and audio to the clock sync;
 * initialize() then attaches them to the surface and the mixer, so it must come second. mSpeed
 * tells start() whether it begins playback or only changes speed, while mAudioAllowed and
 * mAudioForceStopped carry the audio's state between playback and clips. Blanking is a loop:
 * startVideoBlank() blanks and subscribes to presented pictures, and handleFramePresented() counts
 * them, unblanks and drops that subscription.
 */
#include "directcdi/decode/Decode.h"

#include "directcdi/CDIManager.h"
#include "directcdi/backend/AudioMixer.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/ClockSync.h"
#include "directcdi/decode/IFrameDecoder.h"
#include "directcdi/decode/VideoDecoder.h"
#include "directcdi/presentation/Presentation.h"
#include "directcdi/presentation/Surface.h"

#include "platform/Q600BcmPlatformSettings.h"

#include "kz/BoxPath.h"
#include "kz/IReaderWriter.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// The two events that take turns in the video decoder's subscription: frame-presented while new
// pictures are awaited, stream-drained once they show. Both are masked out before one is set, so
// the two are not subscribed together by this code.
constexpr uint32_t kWaitEvents = VIDEO_DECODER_EVENT_STREAM_DRAINED | VIDEO_DECODER_EVENT_FRAME_PRESENTED;
constexpr int kIFrameEvents = IFRAME_DECODER_EVENT_ERROR | IFRAME_DECODER_EVENT_DECODED;

// Whether the wall-clock time of pictures showing again is logged: the
// marker is looked at once per process.
bool logTimeOfPictures()
{
    // A function-local static is initialised once even when threads race to it, so creating or
    // removing the marker later has no effect until the process restarts.
    static const bool enabled = [] {
        FILE* marker = fopen(Tolvane::boxPath("/tmp/EnableLogTime").c_str(), "r");
        if (!marker)
            return false;
        fclose(marker);
        return true;
    }();
    return enabled;
}

// A QRT stream goes to the decoder with its HD or SD format and as MPEG2, whatever VideoMode says.
// Other streams go as demuxed elementary streams, where a mode that is neither H264 nor H265 falls
// back to MPEG2.
VideoDecoderConfiguration_cdi videoRecord(const pavo_rendering::StreamDefinition& d)
{
    VideoDecoderConfiguration_cdi record{};
    if (d.TsType == pavo_rendering::kTsQrt) {
        record.streamFormat = d.HD ? VIDEO_STREAM_FORMAT_QRT_HD : VIDEO_STREAM_FORMAT_QRT_SD;
        record.encodedFormat = VIDEO_ENCODED_FORMAT_MPEG2;
    } else {
        record.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
        record.encodedFormat = d.VideoMode == pavo_rendering::kVideoH264   ? VIDEO_ENCODED_FORMAT_H264
                               : d.VideoMode == pavo_rendering::kVideoH265 ? VIDEO_ENCODED_FORMAT_H265
                                                                            : VIDEO_ENCODED_FORMAT_MPEG2;
    }
    return record;
}

AudioDecoderConfiguration_cdi audioRecord(pavo_rendering::AudioTypes codec)
{
    AudioDecoderConfiguration_cdi record{};
    record.streamFormat = AUDIO_STREAM_FORMAT_DEMUX_ES;
    switch (codec) {
    case pavo_rendering::kAudioAc3:
        record.encodedFormat = AUDIO_ENCODED_FORMAT_AC3;
        record.streamId = 0xBD;
        break;
    case pavo_rendering::kAudioMpeg1:
        record.encodedFormat = AUDIO_ENCODED_FORMAT_MPEG1;
        record.streamId = 0xC0;
        break;
    case pavo_rendering::kAudioAac:
    case pavo_rendering::kAudioAdts:
    case pavo_rendering::kAudioLcAac:
        record.encodedFormat = AUDIO_ENCODED_FORMAT_AAC;
        record.streamId = 0xC0;
        break;
    case pavo_rendering::kAudioHeAac:
        record.encodedFormat = AUDIO_ENCODED_FORMAT_HEAAC;
        record.streamId = 0xC0;
        break;
    case pavo_rendering::kAudioEac3:
        record.encodedFormat = AUDIO_ENCODED_FORMAT_EAC3;
        record.streamId = 0xC0;
        break;
    default:
        // MP3, PCM and unknown codecs have no programme-audio code: the
        // driver's answer to 0 decides.
        break;
    }
    return record;
}

} // namespace

// The device objects are only created here; open() opens them. mSpeed begins as kStopped so that
// the first start() really starts the video decoder instead of only changing its speed.
Decode::Decode(CDIManager* owner)
    : mOwner(owner),
      mVideoDecoder(new VideoDecoder),
      mAudioDecoder(new AudioDecoder),
      mIFrameDecoder(new IFrameDecoder),
      mClockSync(new ClockSync),
      mVideoCaps{},
      mVideoClockSyncId(0),
      mAudioCaps{},
      mAudioClockSyncId(0),
      mSpeed(kStopped),
      mFramePresentedCount(0),
      mBlankHandler(nullptr),
      mBlankGeneration(0),
      mAudioLock(true),
      mAudioAllowed(true),
      mAudioForceStopped(false),
      mStillBuffer(nullptr),
      mVideoPid(pavo_rendering::StreamDefinition::kNoPid),
      mDecodeHdmiMutex(nullptr)
{
    // The streaming service's thread and the video decoder's event thread:
    // no allocation on the way into a call.
    mBlankCalls.reserve(4);
}

Decode::~Decode()
{
    cleanup();
}

// The video decoder drops its pointer to this object before anything is deleted, because its event
// thread calls handleFramePresented() here. Each pointer is nulled after its delete, so the
// destructor can run this again after a failed open() and find nothing left to free.
void Decode::cleanup()
{
    if (mVideoDecoder)
        mVideoDecoder->setFPHandler(nullptr);
    delete mVideoDecoder;
    mVideoDecoder = nullptr;
    delete mClockSync;
    mClockSync = nullptr;
    delete mAudioDecoder;
    mAudioDecoder = nullptr;
    delete mIFrameDecoder;
    mIFrameDecoder = nullptr;
    delete[] mStillBuffer;
    mStillBuffer = nullptr;
    mOwner = nullptr;
}

void Decode::dropIFrameDecoder()
{
    delete mIFrameDecoder;
    mIFrameDecoder = nullptr;
}

// Video, audio and clock sync are required: if one fails to open, everything is torn down and
// later calls meet null pointers. The I-frame decoder is optional, and without it only still
// pictures are lost.
bool Decode::open()
{
    if (!mVideoDecoder || !mVideoDecoder->open(0, O_RDWR) || !mAudioDecoder || !mAudioDecoder->open(0, O_RDWR) ||
        !mClockSync || !mClockSync->open(0, O_RDWR)) {
        KZ_LOG(0, "Couldn't open Decode");
        cleanup();
        return false;
    }
    if (!mIFrameDecoder || !mIFrameDecoder->open(0, O_RDWR)) {
        KZ_LOG(2, "IframeDecoder not avaialble");
        dropIFrameDecoder();
    }

    // Filled with ones so that a field getCaps() does not write reads as a huge count rather than
    // as zero.
    memset(&mVideoCaps, 0xFF, sizeof mVideoCaps);
    memset(&mAudioCaps, 0xFF, sizeof mAudioCaps);
    const pavo_rendering::StreamDefinition definition;
    // The order matters, as && stops at the first failure: the connection ids must be fetched
    // before they can be attached. The default stream definition gives both decoders a valid
    // starting configuration until a real stream is configured.
    const bool ready = mVideoDecoder->getCaps(mVideoCaps) &&
                       mVideoDecoder->getClockSyncConnectionIds(mVideoClockSyncId) &&
                       mVideoDecoder->attachClockSync(mVideoClockSyncId) && configVideoMode(&definition) &&
                       mVideoDecoder->setDecodingMode(VIDEO_DECODING_MODE_ALL) &&
                       mVideoDecoder->setDisplaySpeed(kNormalSpeed) && mAudioDecoder->getCaps(mAudioCaps) &&
                       mAudioDecoder->getClockSyncConnectionIds(&mAudioClockSyncId) &&
                       mAudioDecoder->attachClockSync(mAudioClockSyncId) && configAudioMode(&definition);
    if (!ready) {
        KZ_LOG(0, "Couldn't initialize Decode");
        return false;
    }
    // Registered only after the whole setup succeeded, so no presented picture is reported to a
    // half-configured object.
    mVideoDecoder->setFPHandler(this);
    if (mVideoCaps.numClockSyncConnections == 0)
        KZ_LOG(1, "Assertion failed: %s", "mVcaps.numClockSyncConnections > 0");
    if (mAudioCaps.numClockSyncConnections == 0)
        KZ_LOG(1, "Assertion failed: %s", "mAcaps.numClockSyncConnections > 0");
    return true;
}

// Needs a successful open(), since the surface and the mixer are given the decoders' device name
// and index. A missing surface or mixer is only logged, but one that is there and refuses the
// attachment fails the call.
bool Decode::initialize()
{
    if (!mVideoDecoder || !mAudioDecoder) {
        KZ_LOG(1, "Video decoder not found");
        return false;
    }
    Presentation* presentation = mOwner ? mOwner->getPresentation() : nullptr;
    Surface* surface = presentation ? presentation->getSurface(kSurface0) : nullptr;
    AudioMixer* mixer = presentation ? presentation->getAudioMixer() : nullptr;
    // Without them the decoders still play, unseen and unheard: the rest of
    // the box keeps working.
    if (!surface)
        KZ_LOG(1, "Assertion failed: %s", "surface");
    if (!mixer)
        KZ_LOG(1, "Assertion failed: %s", "mixer");

    if (surface) {
        SurfaceCaps_cdi caps{};
        bool attached = surface->getSurfaceCapsEx(caps);
        uint32_t format = caps.formats;
        // The first supported bit wins in the order 0x80, 0x2, 0x10: caps of 0x92 give 0x80, and
        // caps of 0x12 give 0x2. With none of them set, the whole mask is passed on as the format
        // after a warning.
        if (caps.formats & 0x80)
            format = 0x80;
        else if (caps.formats & 0x2)
            format = 0x2;
        else if (caps.formats & 0x10)
            format = 0x10;
        else
            KZ_LOG(2, "Couldn't pick a pixel format for the video surface [%x]", caps.formats);
        // If the caps could not be read, the && skips both calls and the surface is left as it
        // was.
        attached = attached && surface->attachDecoder(mVideoDecoder->getDeviceName()) &&
                   surface->configure(720, 480, format);
        if (!attached) {
            KZ_LOG(0, "Couldn't attach Decode to Presentation");
            return false;
        }
    }
    if (mixer) {
        if (!mixer->initialize() ||
            !mixer->attach(static_cast<uint8_t>(mAudioDecoder->getIndex()), mAudioDecoder)) {
            KZ_LOG(0, "Couldn't attach Decode to Presentation");
            return false;
        }
    }
    // A failure here costs only the still pictures: the decoder is dropped, decodeStillImage()
    // then refuses on the null pointer, and playback still comes up.
    if (!initStillImage())
        dropIFrameDecoder();
    return true;
}

// Both driver steps are tried even if the first fails, so the log shows each problem. The buffer
// is kept only when both succeed; an existing one is reused on a repeated call.
bool Decode::initStillImage()
{
    if (!mIFrameDecoder) {
        KZ_LOG(0, "Could not initialize still image decoding, IFrame decoder is NULL");
        return false;
    }
    if (!mStillBuffer) {
        mStillBuffer = new (std::nothrow) uint8_t[kStillBufferSize];
        if (!mStillBuffer) {
            KZ_LOG(0, "Couldn't allocate input buffer of size %zd", static_cast<ssize_t>(kStillBufferSize));
            return false;
        }
    }
    bool ok = true;
    if (!mIFrameDecoder->subscribeEvents(kIFrameEvents)) {
        KZ_LOG(0, "Could not subscribe to IFrame events");
        ok = false;
    }
    if (!mIFrameDecoder->configure(IFRAME_STREAM_FORMAT_MPEG2)) {
        KZ_LOG(0, "Could not configure IFrame stream format");
        ok = false;
    }
    if (!ok) {
        delete[] mStillBuffer;
        mStillBuffer = nullptr;
    }
    return ok;
}

// Stops the devices' work but keeps the objects, so the getters still return valid pointers until
// the destructor deletes them.
void Decode::shutdown()
{
    if (mVideoDecoder)
        mVideoDecoder->shutdown();
    if (mAudioDecoder)
        mAudioDecoder->shutdown();
}

// Besides configuring the decoder, this records the PID that start() looks at. It is stored before
// the driver is asked, so it stays changed even when the configuration is refused. PTS
// discontinuity handling is switched on just for streams whose profile has not been parsed.
bool Decode::configVideoMode(const pavo_rendering::StreamDefinition* definition)
{
    if (!definition || !mVideoDecoder) {
        KZ_LOG(1, "Can't configure video");
        return false;
    }
    KZ_LOG(6, "VideoMode=%s", pavo_rendering::toString(definition->VideoMode));
    VideoDecoderConfiguration_cdi record = videoRecord(*definition);
    mVideoPid = definition->VideoPid;
    if (!mVideoDecoder->configure(record)) {
        KZ_LOG(1, "Can't configure video");
        return false;
    }
    if (!mVideoDecoder->enablePtsDiscontinuity(!definition->ProfileParsed)) {
        KZ_LOG(1, "Can't configure PTS discontinuity");
        return false;
    }
    return true;
}

bool Decode::configAudioMode(const pavo_rendering::StreamDefinition* definition)
{
    if (!definition) {
        KZ_LOG(1, "Can't configure audio");
        return false;
    }
    return configAudioMode(definition->AudioMode);
}

bool Decode::configAudioMode(pavo_rendering::AudioTypes codec)
{
    KZ_LOG(6, "AudioMode=%s", pavo_rendering::StreamDefinition::getAudioString(codec));
    AudioDecoderConfiguration_cdi record = audioRecord(codec);
    if (!mAudioDecoder || !mAudioDecoder->configure(record)) {
        KZ_LOG(1, "Can't configure audio");
        return false;
    }
    return true;
}

// From kStopped the video decoder is started; from any other speed only its display speed changes.
// Programme audio belongs to normal speed: going from 1000 to 500 stops it, and going back to 1000
// starts it again. On a platform with mute-discard it is started at the other speeds too. mSpeed
// is written last, so a failed call never records the requested speed.
bool Decode::start(int32_t speed)
{
    if (!mVideoDecoder || !mAudioDecoder)
        return false;
    if (!mVideoDecoder->setDisplaySpeed(speed)) {
        KZ_LOG(2, "Couldn't set the video decoder display speed");
        return false;
    }
    bool audioStep = speed == kNormalSpeed;
    if (mSpeed == kStopped) {
        // A stream without a video PID is not an error: the video decoder stays stopped, while the
        // audio and the recorded speed go on as usual.
        if (mVideoPid != pavo_rendering::StreamDefinition::kNoPid) {
            // Never while the HDMI output changes its pixel format.
            if (mDecodeHdmiMutex)
                mDecodeHdmiMutex->Lock();
            const bool started = mVideoDecoder->start();
            if (mDecodeHdmiMutex)
                mDecodeHdmiMutex->Unlock();
            if (!started) {
                KZ_LOG(2, "Couldn't start the video decoder");
                return false;
            }
        } else {
            KZ_LOG(2, "Invalid Video PID[%X], not starting the video decoder", mVideoPid);
        }
    } else if (!audioStep) {
        Tolvane::AutoLock lock(mAudioLock);
        // Cleared so that allowAudio() does not bring the programme audio back at a speed where it
        // should be silent.
        mAudioForceStopped = false;
        if (mAudioDecoder->running() && !mAudioDecoder->stop()) {
            KZ_LOG(2, "Couldn't stop the audio decoder");
            // stop() takes mAudioLock again while it is held here, which works only because the
            // lock is recursive.
            stop();
            return false;
        }
    }

    if (audioStep) {
        Tolvane::AutoLock lock(mAudioLock);
        if (mAudioAllowed) {
            if (!mAudioDecoder->running() && !mAudioDecoder->start()) {
                KZ_LOG(2, "Couldn't start the audio decoder");
                stop();
                return false;
            }
        } else {
            // A clip holds the audio, so the start is only noted; allowAudio() carries it out when
            // the clip gives the audio back.
            mAudioForceStopped = true;
        }
    } else if (gPlatform.hasMuteDiscard()) {
        // Played muted (the demux manager's slow-motion mute) so that the
        // audio stays in step for the return to normal speed.
        if (!mAudioDecoder->running() && !mAudioDecoder->start()) {
            KZ_LOG(2, "couldn't start the audio decoder");
            stop();
            return false;
        }
    }
    mSpeed = speed;
    return true;
}

// Both decoders are asked to stop even if the first fails, and the result is false if either did.
// mSpeed is reset at once, so the next start() takes the full start path whatever the outcome.
bool Decode::stop()
{
    mSpeed = kStopped;
    registerForFramePresented();
    bool result = true;
    if (!mVideoDecoder || !mVideoDecoder->stop()) {
        KZ_LOG(5, "Couldn't stop the video decoder");
        result = false;
    }
    Tolvane::AutoLock lock(mAudioLock);
    // Playback has ended, so a clip that finishes later must not restart the programme audio.
    mAudioForceStopped = false;
    if (!mAudioDecoder || !mAudioDecoder->stop()) {
        KZ_LOG(5, "Couldn't stop the audio decoder");
        result = false;
    }
    return result;
}

// The flag is set only if the audio was really running, so audio that was already stopped is not
// started by allowAudio(). A second call finds the decoder stopped and leaves the flag as the
// first set it. If the stop fails, the programme keeps its permission to play.
bool Decode::forceAudioStop()
{
    Tolvane::AutoLock lock(mAudioLock);
    if (!mAudioDecoder)
        return false;
    if (mAudioDecoder->running()) {
        if (!mAudioDecoder->stop()) {
            KZ_LOG(2, "Couldn't stop audio decoder");
            return false;
        }
        mAudioForceStopped = true;
    }
    mAudioAllowed = false;
    return true;
}

// Starts the audio if forceAudioStop() stopped it or start() asked for it in the meantime.
// Permission returns even if that start fails, so a later start() at normal speed can try again.
void Decode::allowAudio()
{
    Tolvane::AutoLock lock(mAudioLock);
    if (mAudioForceStopped && mAudioDecoder && !mAudioDecoder->start())
        KZ_LOG(2, "Couldn't restart audio decoder");
    mAudioAllowed = true;
}

bool Decode::EnterStepMode(int mode)
{
    if (mVideoDecoder)
        mVideoDecoder->setDecodingMode(mode);
    return false;
}

bool Decode::EnterPlayMode()
{
    if (mVideoDecoder)
        mVideoDecoder->setDecodingMode(VIDEO_DECODING_MODE_ALL);
    return false;
}

bool Decode::stepFrame()
{
    const bool stepped = mVideoDecoder && mVideoDecoder->stepFrame();
    if (!stepped)
        KZ_LOG(2, "Couldn't step the video decoder");
    return stepped;
}

bool Decode::stepIFrame()
{
    const bool stepped = mVideoDecoder && mVideoDecoder->stepIFrame();
    if (!stepped)
        KZ_LOG(2, "Couldn't step the video decoder");
    return stepped;
}

// Video goes first; if it cannot be flushed, the audio is left alone. Pictures are awaited again
// only after both succeeded.
bool Decode::flushRateBuffers()
{
    if (!mVideoDecoder || !mVideoDecoder->flushRateBuffer())
        return false;
    if (!mAudioDecoder || !mAudioDecoder->flush(true))
        return false;
    registerForFramePresented();
    return true;
}

// Swaps stream-drained for frame-presented and keeps the other subscribed events, since the new
// mask replaces the old one. handleFramePresented() makes the opposite swap.
void Decode::registerForFramePresented()
{
    if (!mVideoDecoder) {
        KZ_LOG(1, "Video decoder not found");
        return;
    }
    const uint32_t mask = mVideoDecoder->getSubscribedEvents() & ~kWaitEvents;
    mVideoDecoder->subscribeEvents(mask | VIDEO_DECODER_EVENT_FRAME_PRESENTED);
}

// Each hand-over raises the generation, and a call carries the one it read. If a call runs under
// generation 4 and this makes it 5, the wait is for that call, while calls of the new handler
// carry 5 and do not prolong it. Without the thread check, a handler that replaces itself from
// within its own call would wait for itself forever.
void Decode::setVideoBlankHandler(VideoBlankHandler* handler)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mBlankLock);
    mBlankHandler = handler;
    const uint64_t generation = ++mBlankGeneration;
    // The streaming service goes away once it has cleared itself: a call of
    // it on the event thread must have ended first. A call on this thread is
    // our caller, who is inside the handler and knows it.
    auto callsUnderWay = [&] {
        return std::any_of(mBlankCalls.begin(), mBlankCalls.end(), [&](const BlankCall& call) {
            return call.generation < generation && call.thread != self;
        });
    };
    if (!callsUnderWay())
        return;
    if (mBlankWaitHook) {
        // Copied so that it can run with the lock released, when the call being waited for can
        // finish and the member may be replaced.
        const std::function<void()> hook = mBlankWaitHook;
        lock.unlock();
        hook();
        lock.lock();
    }
    // The condition is tested under the lock before sleeping, so a call that ended while the hook
    // ran is not missed.
    mBlankCallEnded.wait(lock, [&] { return !callsUnderWay(); });
}

void Decode::setBlankWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(mBlankLock);
    mBlankWaitHook = std::move(hook);
}

// The handler is read and the call recorded under one hold of the lock. A hand-over therefore
// either finds the call in the list and waits, or comes first and the call uses the new handler.
bool Decode::callBlankHandler(bool blank)
{
    const std::thread::id self = std::this_thread::get_id();
    VideoBlankHandler* handler;
    {
        std::lock_guard<std::mutex> hold(mBlankLock);
        handler = mBlankHandler;
        if (!handler)
            return true;
        mBlankCalls.push_back(BlankCall{self, mBlankGeneration});
    }
    // Called without our lock: the handler may hand itself over from within
    // the call, and takes locks of its own.
    const bool done = handler->handleVideoBlank(blank);
    {
        std::lock_guard<std::mutex> hold(mBlankLock);
        // Searched from the back because calls on one thread can nest: the innermost ends first,
        // and its entry is that thread's last. The loop must end after the erase, which
        // invalidates the iterator.
        for (auto call = mBlankCalls.end(); call != mBlankCalls.begin();) {
            --call;
            if (call->thread == self) {
                mBlankCalls.erase(call);
                break;
            }
        }
    }
    // Wakes every waiter, as several hand-overs may wait for different generations.
    mBlankCallEnded.notify_all();
    return done;
}

// The video is blanked before pictures are awaited; if the handler refuses, the subscription is
// left unchanged. Without a handler the blanking counts as done.
bool Decode::startVideoBlank()
{
    if (!callBlankHandler(true))
        return false;
    registerForFramePresented();
    return true;
}

void Decode::handleFramePresented()
{
    // The first two pictures after a stream change may still be the old
    // stream's or half-decoded ones: the video shows from the third.
    if (mFramePresentedCount < 2) {
        KZ_LOG(6, "Got frame presented event, but haven't reached our threshold yet");
        ++mFramePresentedCount;
        return;
    }
    if (logTimeOfPictures()) {
        timeval now{};
        gettimeofday(&now, nullptr);
        KZ_LOG(2, "time=%u", static_cast<unsigned>(now.tv_sec * 1000 + now.tv_usec / 1000));
    }
    // On a refusal the count stays at 2, so the next picture goes straight to the handler instead
    // of counting afresh.
    if (!callBlankHandler(false))
        return;   // asked again at the next picture
    // Ready for the next stream change. With frame-presented unsubscribed, ordinary playback does
    // not call in here for every picture until registerForFramePresented() runs again.
    mFramePresentedCount = 0;
    if (mVideoDecoder) {
        const uint32_t mask = mVideoDecoder->getSubscribedEvents() & ~kWaitEvents;
        mVideoDecoder->subscribeEvents(mask | VIDEO_DECODER_EVENT_STREAM_DRAINED);
    }
}

// Feeds the whole picture to the decoder first, then starts it and waits for its verdict. It
// blocks the caller, and the single buffer allows only one still at a time.
bool Decode::decodeStillImage(Tolvane::IReaderWriter* reader)
{
    if (!mIFrameDecoder) {
        KZ_LOG(0, "Still image iframe decoding is not available, decoder is NULL");
        return false;
    }
    if (!reader) {
        KZ_LOG(0, "Still image iframe decoding is not available, reader is NULL");
        return false;
    }
    if (!mStillBuffer) {
        KZ_LOG(0, "Couldn't allocate input buffer of size %zd", static_cast<ssize_t>(kStillBufferSize));
        return false;
    }
    reader->reset();
    size_t total = 0;
    int n;
    // A read shorter than the buffer marks the end. 40000 bytes come as 16384, 16384 and 7232;
    // exactly 32768 bytes take a third read, which returns 0 and leaves the total as it is.
    do {
        n = reader->read(mStillBuffer, static_cast<int>(kStillBufferSize));
        if (n <= 0)
            break;
        mIFrameDecoder->write(mStillBuffer, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    } while (n == static_cast<int>(kStillBufferSize));
    // If the very first read fails, nothing has been written yet and there is nothing to abort.
    if (n < 0 && total > 0) {
        // Half a picture is no picture: what reached the decoder goes.
        mIFrameDecoder->abort();
        total = 0;
    }
    if (total == 0) {
        KZ_LOG(0, "error reading IFrame file");
        return false;
    }
    if (!mIFrameDecoder->start()) {
        KZ_LOG(0, "Could not start IFrameDecoder");
        mIFrameDecoder->abort();   // the picture must not run into the next one
        return false;
    }
    // Waits at most one second. poll() returns 0 for a timeout as well as for an error, so both
    // end here.
    if (!(mIFrameDecoder->poll(POLLPRI, 1000) & POLLPRI)) {
        KZ_LOG(0, "Could not poll IFrameDecoder");
        mIFrameDecoder->abort();
        return false;
    }
    int events = 0;
    if (!mIFrameDecoder->getEvents(events)) {
        KZ_LOG(0, "Could not get IFrameDecoder events");
        return false;
    }
    // The decoded bit decides, even if the error bit is set beside it.
    if (events & IFRAME_DECODER_EVENT_DECODED)
        return true;
    KZ_LOG(0, "IFrame failed to decode events %08X", events);
    mIFrameDecoder->abort();
    return false;
}

} // namespace DirectCDI
