/*
 * Controls an audio decoder node through driver requests and passes its buffer events on. Callers
 * configure, start and feed the decoder under the device lock, while the selector thread enters at
 * processFileEvents() when the node signals an event. The flags for running, configured and
 * transcoding mirror what the driver last accepted; reset() copies them, reopens the node and
 * replays the state from them. Public methods call each other with the lock held, which works only
 * because it is recursive.
 */
#include "directcdi/decode/AudioDecoder.h"

#include "StatusManager.h"
#include "StatusNames.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

constexpr uint32_t kAllEvents = AUDIO_DECODER_EVENT_ERROR | AUDIO_DECODER_EVENT_LOW | AUDIO_DECODER_EVENT_EMPTY;

} // namespace

AudioDecoder::AudioDecoder(StatusManager* statuses)
    : Device(CDI_NODE_AUDIO_DECODER, -1),
      mStatuses(statuses),
      mRunning(false),
      mTranscoding(false),
      mConfigured(false),
      mListener(nullptr),
      mCaps{},
      mTranscodeCaps{},
      mConfig{},
      mMuteMask(0),
      mSelector("pavodirectcdi::audiodecoder", 0)
{
}

AudioDecoder::~AudioDecoder()
{
    // Goes straight to the driver, so the mute is lifted whatever requests mMuteMask still holds.
    muteStream(false);
    shutdown();
}

void AudioDecoder::shutdown()
{
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
    mSelector.shutdown();
}

// Failed capability requests are only logged and do not keep the node from being used. The
// descriptor is watched for POLLPRI, the one flag processFileEvents() acts on.
void AudioDecoder::onOpen()
{
    if (request(AUDIO_DECODER_GET_CAPS, &mCaps) < 0)
        KZ_LOG(3, "ioctl failed");
    if (request(AUDIO_DECODER_GET_TRANSCODE_CAPS, &mTranscodeCaps) < 0)
        KZ_LOG(3, "ioctl failed");
    KZ_LOG(5, "transcode caps [0x%08X] [0x%08X]", mTranscodeCaps.words[0], mTranscodeCaps.words[1]);
    mSelector.addListener(mFd, POLLPRI, this, nullptr);
}

// mRunning is left as it is, so reset() stops the decoder before closing; otherwise start() would
// refuse afterwards. mConfig and mMuteMask also survive, and reset() replays them.
void AudioDecoder::onClose()
{
    mTranscoding = false;
    mConfigured = false;
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
}

void AudioDecoder::setBufferListener(IAudioDecoderBufferLevelListener* listener)
{
    // Set before subscribing, so that the first event already finds its listener. start() sets the
    // low threshold only if a listener is present by then, so register it before starting.
    mListener = listener;
    const uint32_t mask = listener ? kAllEvents : 0;
    if (listener)
        KZ_LOG(5, "subscribed to audio events [0x%08X]", mask);
    Tolvane::AutoLock lock(mLock);
    if (requestValue(AUDIO_DECODER_SUBSCRIBE_EVENTS, mask) < 0)
        KZ_LOG(3, "ioctl failed");
}

bool AudioDecoder::getClockSyncConnectionIds(int* ids)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t word = 0;
    if (!ids || request(AUDIO_DECODER_GET_CLOCK_SYNC_IDS, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    *ids = static_cast<int>(word);
    return true;
}

bool AudioDecoder::getCaps(AudioDecoderCaps_cdi& caps) const
{
    Tolvane::AutoLock lock(mLock);
    caps = mCaps;
    return true;
}

bool AudioDecoder::attachClockSync(int connectionId)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(AUDIO_DECODER_ATTACH_CLOCK_SYNC, static_cast<uint32_t>(connectionId)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool AudioDecoder::configure(AudioDecoderConfiguration_cdi& config)
{
    Tolvane::AutoLock lock(mLock);
    // Copied before the request, so the record kept is the caller's own, and it is kept even if
    // the driver refuses it.
    mConfig = config;
    if (request(AUDIO_DECODER_CONFIGURE, &config) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (config.encodedFormat == AUDIO_ENCODED_FORMAT_AC3 || config.encodedFormat == AUDIO_ENCODED_FORMAT_EAC3) {
        if (requestValue(AUDIO_DECODER_SET_DOLBY_OPTION, 0) < 0) {
            KZ_LOG(3, "ioctl failed");
            return false;
        }
    }
    // Reached only when the Dolby option, needed for AC3 and EAC3 alone, was accepted too.
    mConfigured = true;
    return true;
}

bool AudioDecoder::start()
{
    Tolvane::AutoLock lock(mLock);
    if (mRunning) {
        KZ_LOG(2, "Audio Decoder is not configured or stopped");
        return false;
    }
    if (requestValue(AUDIO_DECODER_START, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // The threshold matters only to a listener, and failing to set it does not fail the start. PCM
    // uses three quarters of the buffer: a size of 65536 gives 49152. Other formats, or a failed
    // state read, keep kLowThreshold.
    if (mListener) {
        uint32_t threshold = kLowThreshold;
        AudioDecoderRateBufferState_cdi state{};
        if (request(AUDIO_DECODER_GET_RATE_BUFFER_STATE, &state) < 0)
            KZ_LOG(3, "ioctl failed");
        else if (mConfig.encodedFormat == AUDIO_ENCODED_FORMAT_PCM)
            threshold = state.size * 3 / 4;
        if (request(AUDIO_DECODER_SET_LOW_THRESHOLD, &threshold) < 0)
            KZ_LOG(3, "ioctl failed");
        KZ_LOG(5, "set low threshold [%zu]/[%zu]", static_cast<size_t>(threshold), static_cast<size_t>(state.size));
    }
    mRunning = true;
    return true;
}

bool AudioDecoder::stop()
{
    Tolvane::AutoLock lock(mLock);
    if (!mRunning) {
        KZ_LOG(5, "Audio Decoder is not started");
        return true;
    }
    if (requestValue(AUDIO_DECODER_STOP, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    mRunning = false;
    return true;
}

// The lock is held for the whole wait, so write() cannot refill the buffer meanwhile, and other
// callers block until it ends. If reading the level fails, the decoder is left running and
// unflushed.
bool AudioDecoder::flush(bool wait)
{
    Tolvane::AutoLock lock(mLock);
    if (mRunning) {
        if (wait) {
            // Lets the buffer play out: until it reads empty, or ten reads
            // in a row found the level where the read before left it.
            uint32_t level = 1;
            uint32_t previous = 0;
            int repeats = 10;
            // A level stuck at 500 differs from the initial previous of 0 on the first read, then
            // matches ten times: eleven reads with 50 ms after each, about 550 ms, before giving
            // up. Any change of level starts the count of ten again.
            while (level != 0 && repeats != 0) {
                AudioDecoderRateBufferState_cdi state{};
                if (request(AUDIO_DECODER_GET_RATE_BUFFER_STATE, &state) < 0) {
                    KZ_LOG(3, "ioctl failed");
                    return false;
                }
                level = state.level;
                repeats = level == previous ? repeats - 1 : 10;
                usleep(50000);
                previous = level;
            }
        }
        if (!stop())
            return false;
    }
    if (mRunning) {
        KZ_LOG(2, "Audio decoder is not stopped");
        return false;
    }
    if (requestValue(AUDIO_DECODER_FLUSH, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool AudioDecoder::getRateBufferState(AudioDecoderRateBufferState_cdi& state)
{
    Tolvane::AutoLock lock(mLock);
    if (request(AUDIO_DECODER_GET_RATE_BUFFER_STATE, &state) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// Leaves mMuteMask alone, so the next setMuteRequest() or clearMuteRequest() overrides what is set
// here.
bool AudioDecoder::muteStream(bool mute)
{
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(6, "Setting audio mute: %s", mute ? "true" : "false");
    if (requestValue(AUDIO_DECODER_MUTE, mute ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool AudioDecoder::setMuteRequest(pavo_rendering::MuteOrigins origin)
{
    Tolvane::AutoLock lock(mLock);
    // Each origin has its own bits, so sound returns only when the last one clears its request:
    // with bits 1 and 2 set the mask is 3, and clearing 1 leaves 2, still muted. The mask is
    // changed before the driver is told and keeps the change if that fails.
    mMuteMask |= origin;
    return muteStream(mMuteMask != 0);
}

bool AudioDecoder::clearMuteRequest(pavo_rendering::MuteOrigins origin)
{
    Tolvane::AutoLock lock(mLock);
    mMuteMask &= ~origin;
    return muteStream(mMuteMask != 0);
}

pavo_rendering::MuteOrigins AudioDecoder::getMuteRequests()
{
    Tolvane::AutoLock lock(mLock);
    return mMuteMask;
}

// Only tells the driver; the callers update mTranscoding once this has succeeded.
bool AudioDecoder::setTranscode(bool enable)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t on = enable ? 1 : 0;
    if (request(AUDIO_DECODER_SET_TRANSCODE, &on) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// The driver is switched only while the decoder is stopped, so a running one is stopped first and
// started again afterwards. One that was idle stays idle.
bool AudioDecoder::useDolbyDigitalTranscode(bool enable)
{
    if (enable == isTranscoding()) {
        KZ_LOG(6, "Dolby Digital Transcode is already [%s]", enable ? "ON" : "OFF");
        return true;
    }
    KZ_LOG(6, "Settings Dolby Digitial Transcoding Enabled to [%s]", enable ? "true" : "false");
    const bool wasRunning = running();
    if (wasRunning)
        stop();
    if (!setTranscode(enable))
        return false;   // a decoder stopped here stays stopped
    if (wasRunning)
        start();
    Tolvane::AutoLock lock(mLock);
    mTranscoding = enable;
    return true;
}

bool AudioDecoder::stopDolbyDigitalTranscode()
{
    if (!isTranscoding())
        return true;
    const bool wasRunning = running();
    if (wasRunning)
        stop();
    if (!setTranscode(false))
        return false;
    if (wasRunning)
        start();
    Tolvane::AutoLock lock(mLock);
    mTranscoding = false;
    return true;
}

int AudioDecoder::write(const uint8_t* data, int length)
{
    Tolvane::AutoLock lock(mLock);
    // Without this check the cast to size_t would turn -1 into an enormous length.
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(cdi_write(mFd, data, static_cast<size_t>(length)));
}

bool AudioDecoder::running()
{
    Tolvane::AutoLock lock(mLock);
    return mRunning;
}

bool AudioDecoder::isConfigured()
{
    Tolvane::AutoLock lock(mLock);
    return mConfigured;
}

bool AudioDecoder::isTranscoding()
{
    Tolvane::AutoLock lock(mLock);
    return mTranscoding;
}

bool AudioDecoder::reset()
{
    Tolvane::AutoLock lock(mLock);
    // Copied first because stop() clears mRunning, and onClose() clears the other two.
    const bool wasRunning = mRunning;
    const bool wasConfigured = mConfigured;
    const bool wasTranscoding = mTranscoding;
    if (wasRunning && !stop()) {
        KZ_LOG(0, "Unable to stop decoder during reset!");
        return false;
    }
    if (!close()) {
        KZ_LOG(0, "Unable to close decoder during reset!");
        return false;
    }
    if (!open(mIndex, O_RDWR)) {
        KZ_LOG(0, "Unable to open decoder during reset!");
        return false;
    }
    if (wasConfigured) {
        // A copy, because configure() assigns its argument to mConfig and also hands it to the
        // driver as a writable record.
        AudioDecoderConfiguration_cdi config = mConfig;
        configure(config);
        // Takes effect only because onClose() cleared mTranscoding; otherwise the call would see
        // no change and send nothing. The decoder is stopped at this point, so no restart happens
        // inside it.
        if (wasTranscoding && !useDolbyDigitalTranscode(true)) {
            KZ_LOG(0, "Unable to configure Dolby during reset!");
            return false;
        }
    }
    if (wasRunning) {
        if (!start()) {
            KZ_LOG(0, "Unable to start decoder during reset!");
            return false;
        }
        muteStream(mMuteMask != 0);
    }
    return true;
}

void AudioDecoder::processFileEvents(int, short events, void*)
{
    // Read once into a local, so a listener cleared by another thread after the check cannot
    // become a null call below.
    IAudioDecoderBufferLevelListener* listener = mListener;
    if (!(events & POLLPRI) || !listener)
        return;
    uint32_t pending = 0;
    {
        // Covers only the request, so the listener runs without the lock. On failure pending
        // becomes 0 and no branch below is taken.
        Tolvane::AutoLock lock(mLock);
        if (request(AUDIO_DECODER_GET_EVENTS, &pending) < 0) {
            KZ_LOG(3, "ioctl failed");
            pending = 0;
        }
    }
    KZ_LOG(5, "got audio event mask [0x%08X]", pending);
    auto postError = [this] {
        StatusManager* statuses = mStatuses ? mStatuses : StatusManager::getInstance(false);
        statuses->postEvent(pavo_status::kKDXTrackedParameterEvent, "Audio Decoder Error", 0);
    };
    // One event is handled per call, the most serious first: with error and empty both pending,
    // only the error is posted and audioBufferEmpty() is not called. Low is reported to the
    // listener without a status event.
    if (pending & AUDIO_DECODER_EVENT_ERROR) {
        KZ_LOG(2, "audio decoder unrecoverable error");
        postError();
    } else if (pending & AUDIO_DECODER_EVENT_EMPTY) {
        KZ_LOG(2, "audio decoder rate buffer empty - no sample to play");
        postError();
        listener->audioBufferEmpty();
    } else if (pending & AUDIO_DECODER_EVENT_LOW) {
        listener->audioBufferLow();
    }
}

} // namespace DirectCDI
