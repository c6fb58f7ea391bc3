/*
 * Drives one hardware audio decoder for short clips, either pushed whole through playBuffer or
 * streamed with start, write and the buffer reports. Init must succeed before configure, which
 * turns one-bit masks into driver codes, sets the blocking mode and registers this object for
 * level reports. The encoded format kept by configure decides in playBuffer, start and flush
 * whether the programme audio is stopped or allowed again. Level reports arrive on another thread
 * and meet the writer only through a counter under mLevelLock; the listener pointer is atomic for
 * the same reason.
 */
#include "AudioDecoder.h"

#include "directcdi/backend/AudioMixer.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/Decode.h"
#include "kz/Log.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// Driver codes of the mask bits, bit i standing for entry i.
constexpr uint32_t kCodecCodes[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80};
// The fourth code is 0x10000 and not 0x8, so a mask bit cannot simply be passed to the driver as
// it is.
constexpr uint32_t kStreamFormatCodes[] = {0x1, 0x2, 0x4, 0x10000};
constexpr uint32_t kPcmFlagCodes[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20};
constexpr uint32_t kSampleSizeCodes[] = {0x1, 0x2, 0x4, 0x8};
constexpr unsigned kSampleRateBits = 12;   // bit i is code 1 << i

// A full buffer is normally left by its low-threshold report; this bound
// only matters when no report comes (nobody listening any more).
constexpr auto kRoomWait = std::chrono::milliseconds(100);

// Turns driver codes into interface bits. With kStreamFormatCodes, codes 0x10001 give bits 0 and
// 3, so 0x9; codes that are not in the table are dropped.
template <size_t N>
uint32_t maskOf(uint32_t codes, const uint32_t (&table)[N])
{
    uint32_t mask = 0;
    for (size_t i = 0; i < N; ++i)
        if (codes & table[i])
            mask |= 1u << i;
    return mask;
}

// The code of a one-bit mask; false when the mask is not one bit of the table.
template <size_t N>
bool codeOf(uint32_t mask, const uint32_t (&table)[N], uint32_t& code)
{
    // Comparing for equality refuses both an empty mask and one with several bits: with
    // kStreamFormatCodes 0x8 gives 0x10000, while 0 and 0x3 return false and leave code untouched.
    for (size_t i = 0; i < N; ++i)
        if (mask == (1u << i)) {
            code = table[i];
            return true;
        }
    return false;
}

} // namespace

AudioDecoder::AudioDecoder(uint32_t deviceIndex)
    : mDeviceIndex(deviceIndex),
      mDevice(nullptr),
      mMixer(nullptr),
      mDecode(nullptr),
      mMaxAttenuation(0),
      mStreamFormat(0),
      mEncodedFormat(0),
      mPcmFlags(0),
      mPcmSampleRate(0),
      mPcmSampleSize(0),
      mStreamId(0),
      mAttenuation(0),
      mListener(nullptr),
      mLevelReports(0)
{
}

AudioDecoder::~AudioDecoder()
{
    // Null when Init never got as far as opening the decoder. The listener is taken off first so
    // that the shutdown does not report into an object being destroyed.
    if (mDevice) {
        mDevice->setBufferListener(nullptr);
        mDevice->shutdown();   // no report reaches us after this
        delete mDevice;
    }
}

bool AudioDecoder::Init(DirectCDI::AudioMixer* mixer, DirectCDI::Decode* decode)
{
    if (!mixer) {
        KZ_LOG(2, "AudioMixer is NULL");
        return false;
    }
    AudioMixerCaps_cdi caps{};
    if (!mixer->getCaps(caps)) {
        KZ_LOG(2, "Couldn't get mixer capabilities");
        return false;
    }
    // Kept for configure, which scales the caller's attenuation to this mixer's range.
    mMaxAttenuation = caps.maxAttenuation;
    if (!decode) {
        KZ_LOG(2, "Decode is NULL");
        return false;
    }
    mMixer = mixer;
    mDecode = decode;

    DirectCDI::AudioDecoder* device = new DirectCDI::AudioDecoder();
    // Until open succeeds the device belongs to this function, so a failure shuts it down and
    // deletes it here, leaving mDevice null for the checks in the other methods.
    if (!device->open(static_cast<int>(mDeviceIndex), O_RDWR)) {
        KZ_LOG(2, "Couldn't create Audio Decoder");
        device->shutdown();
        delete device;
        return false;
    }
    // Stored before the attach, so that when the mixer refuses, the destructor still shuts down
    // and deletes the opened decoder.
    mDevice = device;
    if (!mixer->attach(static_cast<uint8_t>(mDeviceIndex), mDevice)) {
        KZ_LOG(2, "Couldn't attach Audio Mixer");
        return false;
    }
    return true;
}

uint32_t AudioDecoder::getIndex()
{
    return mDeviceIndex - 1;
}

bool AudioDecoder::getCapabilities(uint32_t& codecs, uint32_t& streamFormats, uint32_t& pcmFlags,
                                   uint32_t& pcmSampleRates, uint32_t& pcmSampleSizes)
{
    AudioDecoderCaps_cdi caps{};
    // On failure the output arguments are left as the caller passed them.
    if (!mDevice || !mDevice->isOpen() || !mDevice->getCaps(caps)) {
        KZ_LOG(2, "Couldn't get capabilities");
        return false;
    }
    codecs = maskOf(caps.encodedFormats, kCodecCodes);
    // Bit 3 stands for a format every decoder takes.
    streamFormats = maskOf(caps.streamFormats, kStreamFormatCodes) | 0x8;
    pcmFlags = maskOf(caps.pcmFlags, kPcmFlagCodes);
    // Rates need no table because bit and code agree; the mask 0xFFF just drops bits above the
    // twelve the interface knows.
    pcmSampleRates = caps.pcmSampleRates & ((1u << kSampleRateBits) - 1);
    pcmSampleSizes = maskOf(caps.pcmSampleSizes, kSampleSizeCodes);
    return true;
}

bool AudioDecoder::configure(uint32_t streamFormat, uint32_t encodedFormat, uint32_t pcmFlags,
                             uint32_t pcmSampleRate, uint32_t pcmSampleSize, uint32_t streamId,
                             uint32_t attenuation, bool nonBlocking)
{
    // Stored before anything is checked: isPcm() below reads mEncodedFormat, and getConfiguration
    // returns these values even when this call goes on to fail.
    mStreamFormat = streamFormat;
    mEncodedFormat = encodedFormat;
    mPcmFlags = pcmFlags;
    mPcmSampleRate = pcmSampleRate;
    mPcmSampleSize = pcmSampleSize;
    mStreamId = streamId;
    mAttenuation = attenuation;
    if (KZ_LOG_ON(7)) {
        KZ_LOG(7, "setting:");
        KZ_LOG(7, "streamFormat [%x]", streamFormat);
        KZ_LOG(7, "encodedFormat [%x]", encodedFormat);
        KZ_LOG(7, "pcmFlags [%x]", pcmFlags);
        KZ_LOG(7, "pcmSampleRate [%x]", pcmSampleRate);
        KZ_LOG(7, "pcmSampleSize [%x]", pcmSampleSize);
        KZ_LOG(7, "streamId [%d]", static_cast<int>(streamId));
        KZ_LOG(7, "attenuation [%d]", static_cast<int>(attenuation));
    }
    if (!mDevice) {
        KZ_LOG(2, "Couldn't configure Audio Decoder: no device");
        return false;
    }

    // Each mask must name one choice of its table: anything else has no
    // driver code, and guessing one would play the clip as something else.
    AudioDecoderConfiguration_cdi config{};
    config.memoryInput = 1;
    uint32_t code = 0;
    // The checks are chained through valid, so the first bad mask ends the decoding. config may
    // then hold a stale code, which does no harm as it is dropped before reaching the device.
    bool valid = codeOf(encodedFormat, kCodecCodes, code);
    config.encodedFormat = code;
    valid = valid && codeOf(streamFormat, kStreamFormatCodes, code);
    config.streamFormat = code;
    if (valid && isPcm()) {
        // Flags may combine, but at least one of the six must be set and none above them. The rate
        // must be a single bit below bit 12: 0x20 & 0x1f is 0 and passes, 0x30 & 0x2f is 0x20 and
        // is refused. For compressed formats these three masks are not looked at.
        valid = pcmFlags != 0 && (pcmFlags >> 6) == 0 && pcmSampleRate != 0 &&
                (pcmSampleRate & (pcmSampleRate - 1)) == 0 && (pcmSampleRate >> kSampleRateBits) == 0 &&
                codeOf(pcmSampleSize, kSampleSizeCodes, code);
        if (valid) {
            for (size_t i = 0; i < 6; ++i)
                if (pcmFlags & (1u << i))
                    config.pcmFlags |= kPcmFlagCodes[i];
            config.pcmSampleRate = pcmSampleRate;
            config.pcmSampleSize = static_cast<uint8_t>(code);
        }
    }
    if (!valid) {
        KZ_LOG(2, "Couldn't configure Audio Decoder: format masks %x/%x/%x/%x/%x are not one choice each",
               streamFormat, encodedFormat, pcmFlags, pcmSampleRate, pcmSampleSize);
        return false;
    }
    config.streamId = static_cast<uint8_t>(streamId);

    // Flushes the device itself and not through flush(), which would also let the programme audio
    // play again.
    mDevice->flush(false);

    const int fd = mDevice->getFd();
    // The current flags are read first so that only O_NONBLOCK changes and the other flags of the
    // descriptor survive. The second fcntl is skipped when the mode is already right.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        KZ_LOG(0, "Couldn't get file descriptor flags");
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) {
        KZ_LOG(0, "Couldn't set file descriptor flags");
        return false;
    }

    if (!mDevice->configure(config)) {
        KZ_LOG(2, "Couldn't configure Audio Decoder");
        return false;
    }
    // Scales 0..255 to 0..mMaxAttenuation, rounding down: with a maximum of 100, 128 gives 12800 /
    // 255 = 50 and 255 gives 100. The 64-bit product keeps a large maximum from overflowing before
    // the division.
    const uint8_t level = static_cast<uint8_t>((static_cast<uint64_t>(mMaxAttenuation) * attenuation / 255) & 0xFF);
    if (!mMixer->setAttenuation(static_cast<uint8_t>(mDeviceIndex), level)) {
        KZ_LOG(2, "Couldn't set attenuation");
        return false;
    }
    // Done on every successful configure, since a report that finds no listener unregisters this
    // object from the device.
    mDevice->setBufferListener(this);
    return true;
}

bool AudioDecoder::getConfiguration(uint32_t& streamFormat, uint32_t& encodedFormat, uint32_t& pcmFlags,
                                    uint32_t& pcmSampleRate, uint32_t& pcmSampleSize, uint32_t& streamId,
                                    uint32_t& attenuation)
{
    streamFormat = mStreamFormat;
    encodedFormat = mEncodedFormat;
    pcmFlags = mPcmFlags;
    pcmSampleRate = mPcmSampleRate;
    pcmSampleSize = mPcmSampleSize;
    streamId = mStreamId;
    attenuation = mAttenuation;
    return true;
}

// Returns once all of the data has been handed to the decoder, not once it has been heard. length
// counts from data + offset, so the offset is not part of it.
bool AudioDecoder::playBuffer(const uint8_t* data, uint32_t length, uint32_t offset)
{
    if (!mDevice) {
        KZ_LOG(2, "Couldn't start audio decoder: no device");
        return false;
    }
    if (length > 0 && !data) {
        KZ_LOG(2, "Write error: no data");
        return false;
    }
    // A decoder already running is left alone, so a further buffer follows the earlier one. For a
    // compressed clip the programme audio is stopped before the start, and a failed start allows
    // it again.
    if (!mDevice->running()) {
        if (!isPcm())
            mDecode->forceAudioStop();
        if (!mDevice->start()) {
            KZ_LOG(2, "Couldn't start audio decoder");
            mDecode->allowAudio();
            return false;
        }
    }

    const uint8_t* next = data ? data + offset : nullptr;
    uint32_t left = length;
    while (left > 0) {
        // The report count is taken before the buffer state is read. A report that comes between
        // the two then makes waitForRoom return at once; taken afterwards, that report would be
        // missed and the wait would run its full time.
        uint64_t seen;
        {
            std::lock_guard<std::mutex> guard(mLevelLock);
            seen = mLevelReports;
        }
        AudioDecoderRateBufferState_cdi state{};
        if (!mDevice->getRateBufferState(state)) {
            KZ_LOG(2, "Couldn't get rate buffer state");
            return false;
        }
        // A level above the size counts as no room instead of wrapping to a huge unsigned number.
        // With size 4096, level 4000 and 500 left, room is 96 and 96 is asked for.
        const uint32_t room = state.size > state.level ? state.size - state.level : 0;
        const uint32_t ask = std::min(room, left);
        KZ_LOG(7, "framesAvail=%d, frameLeft=%d,bufferState.size=%d, bufferState.currentLevel=%d",
               static_cast<int>(ask), static_cast<int>(left), static_cast<int>(state.size),
               static_cast<int>(state.level));
        if (ask == 0) {
            // Size and level both zero is taken as a stopped decoder, for which waiting would
            // bring no room. A full buffer has a size above zero and goes on to the wait.
            if (state.size == 0 && state.level == 0) {
                KZ_LOG(2, "Audio decoder might be stopped, no avalialbe frames, quit the loop ");
                return false;
            }
            waitForRoom(seen);
            continue;
        }
        const int written = mDevice->write(next, static_cast<int>(ask));
        if (written < 0) {
            if (errno == EAGAIN) {   // filled by someone else since the state was read
                waitForRoom(seen);
                continue;
            }
            KZ_LOG(2, "Write error");
            return false;
        }
        if (static_cast<uint32_t>(written) < ask)
            KZ_LOG(2, "short write, write [%d] frames instead of [%d]", written, static_cast<int>(ask));
        // Advances by what was really written, so after a short write the next round offers the
        // remainder.
        next += written;
        left -= static_cast<uint32_t>(written);
    }
    return true;
}

void AudioDecoder::waitForRoom(uint64_t seen)
{
    std::unique_lock<std::mutex> lock(mLevelLock);
    // The predicate is tested before sleeping and after each wake-up, so a report already counted
    // ends the wait at once and a spurious wake-up does not. The result is not needed, because
    // playBuffer reads the state again either way.
    mLevelChanged.wait_for(lock, kRoomWait, [&] { return mLevelReports != seen; });
}

bool AudioDecoder::flush(bool wait)
{
    if (!mDevice) {
        KZ_LOG(2, "Couldn't flush audio decoder: no device");
        return false;
    }
    const bool flushed = mDevice->flush(wait);
    if (!flushed)
        KZ_LOG(2, "Couldn't flush audio decoder");
    // The programme audio is allowed again even when the flush failed, so a failing clip decoder
    // does not keep it silent.
    if (!isPcm())
        mDecode->allowAudio();
    return flushed;
}

// One attempt only, without starting the decoder or waiting for room. A full buffer in
// non-blocking mode gives 0 and a real error -1, so a streaming caller can tell "try later" from
// "failed".
int AudioDecoder::write(uint8_t* data, int length)
{
    if (!mDevice)
        return -1;
    const int written = mDevice->write(data, length);
    if (written < 0)
        return errno == EAGAIN ? 0 : -1;
    return written;
}

// ---------------------------------------------------------------------------
// Buffer-level reports, on the hardware decoder's thread

void AudioDecoder::audioBufferLow()
{
    {
        // Counting under the lock means a writer cannot test the old count and then fall asleep
        // past this report. The lock is released before the listener runs, so the listener's own
        // work does not hold up a writer.
        std::lock_guard<std::mutex> guard(mLevelLock);
        ++mLevelReports;
    }
    mLevelChanged.notify_all();
    // The pointer is loaded once, so the test and the call use the same value even if
    // setAudioBufferListener changes it meanwhile.
    if (AudioBufferListener* listener = mListener)
        listener->supplyAudioData();
    else
        mDevice->setBufferListener(nullptr);   // nobody to tell until the next configure
}

void AudioDecoder::audioBufferEmpty()
{
    {
        // An empty buffer has room too, so it wakes a waiting playBuffer just as a low one does.
        std::lock_guard<std::mutex> guard(mLevelLock);
        ++mLevelReports;
    }
    mLevelChanged.notify_all();
    if (AudioBufferListener* listener = mListener)
        listener->audioBufferEmpty();
    else
        mDevice->setBufferListener(nullptr);
}

// ---------------------------------------------------------------------------
// For the streaming service

void AudioDecoder::start()
{
    if (!mDevice)
        return;
    // Same order as in playBuffer: programme audio stops before a compressed stream starts.
    if (!isPcm())
        mDecode->forceAudioStop();
    mDevice->start();
}

bool AudioDecoder::stop()
{
    if (!mDevice)
        return false;
    // Does not let the programme audio back in; after a compressed stream that takes a call to
    // flush.
    const bool stopped = mDevice->stop();
    if (!stopped)
        KZ_LOG(5, "audio decoder could not be stopped");
    return stopped;
}

bool AudioDecoder::reset()
{
    return mDevice && mDevice->reset();
}

bool AudioDecoder::isDecoderEmpty()
{
    // False also covers a missing device or an unreadable state, so only true says something
    // definite about the buffer.
    AudioDecoderRateBufferState_cdi state{};
    if (!mDevice || !mDevice->getRateBufferState(state)) {
        KZ_LOG(2, "Couldn't get rate buffer state");
        return false;
    }
    return state.level == 0;
}

void AudioDecoder::setAudioBufferListener(AudioBufferListener* listener)
{
    // Takes effect from the next report. If a report has already found no listener, this object is
    // no longer registered with the device, and a new listener hears nothing until configure runs
    // again.
    mListener = listener;
}

} // namespace pavo_rendering
