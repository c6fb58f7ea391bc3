/*
 * Simulates an audio decoder device whose rate buffer is a byte count, not stored audio. Stream
 * bytes arrive through write() or the two take...Locked entry points and meet in takeLocked, which
 * captures them, measures their rate and raises the level. While the decoder runs, a timer lowers
 * the level at the speed the stream would play, and moveLevelLocked turns level changes into
 * events. The ioctl handler changes the state all of this shares: a decoder must be configured
 * before it takes data or starts, and stopped before it is flushed.
 */
#include "cdisim/AudioDecoderNode.h"

#include "AudioStreamRate.h"
#include "CaptureFile.h"
#include "PesReader.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "kz/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

// Bytes per second a codec plays when neither its frames nor a test tell:
// 48 kHz stereo 16-bit for PCM, a broadcast AC-3 rate for the rest.
constexpr uint64_t kPcmRate = 192000;
constexpr uint64_t kCompressedRate = 48000;

// The clock sync a decoder connects to, by instance: one per input, so
// that decoder 0 keeps time with the video decoder on clock sync 0 and
// decoder 1 with the second input's clock sync 1.
constexpr uint32_t kClockSyncs = 2;

std::string configuration(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const AudioDecoderConfiguration_cdi*>(argument);
    return "{memoryInput=" + std::to_string(c->memoryInput) + ", streamFormat=" + hexValue(c->streamFormat) +
           ", encodedFormat=" + hexValue(c->encodedFormat) + ", pcmFlags=" + hexValue(c->pcmFlags) +
           ", pcmSampleRate=" + std::to_string(c->pcmSampleRate) + ", pcmSampleSize=" +
           std::to_string(c->pcmSampleSize) + ", streamId=" + hexValue(c->streamId) + "}";
}

std::string caps(const void* argument)
{
    const auto* c = static_cast<const AudioDecoderCaps_cdi*>(argument);
    return "{encodedFormats=" + hexValue(c->encodedFormats) + ", streamFormats=" +
           hexValue(c->streamFormats) + ", clockSyncConnections=" +
           std::to_string(c->numClockSyncConnections) + "}";
}

std::string rateBuffer(const void* argument)
{
    const auto* s = static_cast<const AudioDecoderRateBufferState_cdi*>(argument);
    return "{size=" + std::to_string(s->size) + ", level=" + std::to_string(s->level) + "}";
}

std::string transcodeCaps(const void* argument)
{
    const auto* c = static_cast<const AudioDecoderTranscodeCaps_cdi*>(argument);
    return "{" + hexValue(c->words[0]) + ", " + hexValue(c->words[1]) + "}";
}

std::string dynamicRange(const void* argument)
{
    if (!argument)
        return "null";
    const auto* r = static_cast<const AudioDecoderDynamicRange_cdi*>(argument);
    return "{boost=" + std::to_string(r->boost) + ", cut=" + std::to_string(r->cut) + "}";
}

// The request record holds only a pointer to the answer, so the printer follows that pointer to
// show what was filled in.
std::string capsEx(const void* argument)
{
    const auto* ask = static_cast<const AudioDecoderCapsExRequest_cdi*>(argument);
    if (!ask->answer)
        return "{answer=null}";
    return "{transcode=" + hexValue(ask->answer->transcode) + ", memoryUse=" + hexValue(ask->answer->memoryUse) +
           "}";
}

// Maps each request number to its name and to the printers for its argument: the third column
// shows what the caller passes in, the fourth what comes back. A request handled in ioctl needs
// its row here as well to be shown by name.
const RequestTable kRequests{
    {AUDIO_DECODER_SUBSCRIBE_EVENTS, "AUDIO_DECODER_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {AUDIO_DECODER_GET_EVENTS, "AUDIO_DECODER_GET_EVENTS", nullptr, &showWordHex},
    {AUDIO_DECODER_GET_CLOCK_SYNC_IDS, "AUDIO_DECODER_GET_CLOCK_SYNC_IDS", nullptr, &showWordHex},
    {AUDIO_DECODER_GET_CAPS, "AUDIO_DECODER_GET_CAPS", nullptr, &caps},
    {AUDIO_DECODER_ATTACH_CLOCK_SYNC, "AUDIO_DECODER_ATTACH_CLOCK_SYNC", &showValueHex, nullptr},
    {AUDIO_DECODER_CONFIGURE, "AUDIO_DECODER_CONFIGURE", &configuration, nullptr},
    {AUDIO_DECODER_START, "AUDIO_DECODER_START", nullptr, nullptr},
    {AUDIO_DECODER_STOP, "AUDIO_DECODER_STOP", nullptr, nullptr},
    {AUDIO_DECODER_FLUSH, "AUDIO_DECODER_FLUSH", nullptr, nullptr},
    {AUDIO_DECODER_GET_RATE_BUFFER_STATE, "AUDIO_DECODER_GET_RATE_BUFFER_STATE", nullptr, &rateBuffer},
    {AUDIO_DECODER_SET_LOW_THRESHOLD, "AUDIO_DECODER_SET_LOW_THRESHOLD", &showWordDecimal, nullptr},
    {AUDIO_DECODER_START_TONE, "AUDIO_DECODER_START_TONE", &showWordDecimal, nullptr},
    {AUDIO_DECODER_STOP_TONE, "AUDIO_DECODER_STOP_TONE", nullptr, nullptr},
    {AUDIO_DECODER_HEAVY_COMPRESSION_MODE_CONTROL, "AUDIO_DECODER_HEAVY_COMPRESSION_MODE_CONTROL", &showValueHex,
     nullptr},
    {AUDIO_DECODER_DYNAMIC_RANGE_CONFIGURE, "AUDIO_DECODER_DYNAMIC_RANGE_CONFIGURE", &dynamicRange, nullptr},
    {AUDIO_DECODER_GET_CAPS_EX_VERSIONS, "AUDIO_DECODER_GET_CAPS_EX_VERSIONS", nullptr, &showWordHex},
    {AUDIO_DECODER_GET_CAPS_EX, "AUDIO_DECODER_GET_CAPS_EX", nullptr, &capsEx},
    {AUDIO_DECODER_SET_DOLBY_OPTION, "AUDIO_DECODER_SET_DOLBY_OPTION", &showValueHex, nullptr},
    {AUDIO_DECODER_MUTE, "AUDIO_DECODER_MUTE", &showValueHex, nullptr},
    {AUDIO_DECODER_GET_TRANSCODE_CAPS, "AUDIO_DECODER_GET_TRANSCODE_CAPS", nullptr, &transcodeCaps},
    {AUDIO_DECODER_SET_TRANSCODE, "AUDIO_DECODER_SET_TRANSCODE", &showWordDecimal, nullptr},
};

// The programme audio decoder and two for clips.
const NodeRegistration kNodes{
    {CDI_NODE_AUDIO_DECODER "0", [] { return std::make_shared<AudioDecoderNode>(0); }},
    {CDI_NODE_AUDIO_DECODER "1", [] { return std::make_shared<AudioDecoderNode>(1); }},
    {CDI_NODE_AUDIO_DECODER "2", [] { return std::make_shared<AudioDecoderNode>(2); }},
};

// Picks the PES stream ids that carry audio: 0xC0 to 0xDF for MPEG audio, 0xBD for private stream
// 1 and 0xFD for extended ids. The mask keeps the top three bits, so 0xC5 gives 0xC0 and passes,
// while the video id 0xE0 stays 0xE0 and is refused.
bool audioStream(uint8_t id)
{
    return (id & 0xE0) == 0xC0 || id == 0xBD || id == 0xFD;
}

// Both reported by AUDIO_DECODER_GET_CAPS and used to check AUDIO_DECODER_CONFIGURE, so a bit
// added here is at once advertised and accepted.
constexpr uint32_t kEncodedFormats = AUDIO_ENCODED_FORMAT_MPEG1 | 0x2u | AUDIO_ENCODED_FORMAT_PCM |
                                     AUDIO_ENCODED_FORMAT_AC3 | 0x10u | AUDIO_ENCODED_FORMAT_AAC |
                                     AUDIO_ENCODED_FORMAT_HEAAC | AUDIO_ENCODED_FORMAT_EAC3;
constexpr uint32_t kStreamFormats = 0x1u | AUDIO_STREAM_FORMAT_DEMUX_ES | 0x4u | 0x20u | 0x10000u;

} // namespace

AudioDecoderNode::AudioDecoderNode(unsigned index)
    : mIndex(index), mPes(new PesReader(&audioStream)), mRate(new AudioStreamRate)
{
}

AudioDecoderNode::~AudioDecoderNode() = default;

// ---------------------------------------------------------------------------
// Control

AudioDecoderNode::Status AudioDecoderNode::status() const
{
    return underLock(mStatus);
}

std::string AudioDecoderNode::captureFile()
{
    auto guard = lock();
    return captureLocked().flush();
}

// Keeps the level within the size: with 5000 bytes held, a new size of 4000 cuts the level to
// 4000. The cut goes through moveLevelLocked, so it can raise the low event like any other fall.
void AudioDecoderNode::setRateBufferSize(uint32_t bytes)
{
    auto guard = lock();
    mStatus.size = bytes;
    if (mStatus.level > bytes)
        moveLevelLocked(bytes);
    roomFreedLocked();
}

// Puts the level where the caller wants it without any data passing, so the capture and the fed
// count do not change. A level above zero on a running decoder needs the timer, hence
// scheduleLocked.
void AudioDecoderNode::setLevel(uint32_t bytes)
{
    auto guard = lock();
    moveLevelLocked(std::min(bytes, mStatus.size));
    scheduleLocked();
    roomFreedLocked();
}

// A rate of zero or more overrides the measured one, and a negative one gives the choice back to
// drainRateLocked. At 0 the timer is not armed again, so scheduleLocked is called here to restart
// playing when the rate rises from 0.
void AudioDecoderNode::setDrainRate(int64_t bytesPerSecond)
{
    auto guard = lock();
    mDrainRate = bytesPerSecond;
    scheduleLocked();
}

// ---------------------------------------------------------------------------
// Stream input and playing

void AudioDecoderNode::takePesLocked(const uint8_t* data, size_t length, bool packetStart)
{
    // The timestamp is ignored, since playing goes by byte rate alone. What takeLocked cannot hold
    // is counted there as dropped; its return value is not needed here.
    mPes->feed(data, length, packetStart,
               [this](const uint8_t* es, size_t n, int64_t) { takeLocked(es, n); });
}

void AudioDecoderNode::takeElementaryLocked(const uint8_t* data, size_t length, int64_t)
{
    takeLocked(data, length);
}

// Takes what fits and reports a short count, as a non-blocking device does: with size 1000 and
// level 900, a write of 300 returns 100. Only a full buffer gives -EAGAIN, and a write of no bytes
// returns 0 even then.
ssize_t AudioDecoderNode::write(OpenFile&, const void* buffer, size_t length)
{
    if (!mStatus.configured)
        return -EINVAL;
    if (length > 0 && mStatus.level >= mStatus.size)
        return -EAGAIN;
    const size_t taken = std::min<size_t>(length, mStatus.size - mStatus.level);
    takeLocked(static_cast<const uint8_t*>(buffer), taken);
    return static_cast<ssize_t>(taken);
}

size_t AudioDecoderNode::roomLocked() const
{
    if (!mStatus.configured)
        return SIZE_MAX;   // dropped and counted, not held
    // The inner min keeps the unsigned subtraction from wrapping to a huge room if the level were
    // ever above the size.
    return mStatus.size - std::min(mStatus.level, mStatus.size);
}

// The one place where stream bytes enter the buffer. Whatever does not fit is lost and counted:
// with size 1000 and level 900, 300 bytes add 100 to fed and 200 to dropped. Before configuration
// the whole length counts as dropped.
size_t AudioDecoderNode::takeLocked(const uint8_t* data, size_t length)
{
    if (!mStatus.configured) {
        mStatus.dropped += length;
        return 0;
    }
    const size_t taken = std::min<size_t>(length, mStatus.size - std::min(mStatus.level, mStatus.size));
    // Capture and rate measurement see only the bytes taken, so both match the fed count and not
    // what the sender offered.
    captureLocked().append(data, taken);
    mRate->feed(data, taken);
    mStatus.fed += taken;
    mStatus.dropped += length - taken;
    moveLevelLocked(mStatus.level + static_cast<uint32_t>(taken));
    scheduleLocked();
    return taken;
}

// Every change of level goes through here, because events depend on the step from old to new. Low
// fires on crossing only: with a threshold of 4096, 5000 to 4000 raises it and 4000 to 3000 does
// not. A threshold of 0 never fires. Empty needs a running decoder, so flushing a stopped one does
// not raise it.
void AudioDecoderNode::moveLevelLocked(uint32_t level)
{
    const uint32_t old = mStatus.level;
    mStatus.level = level;
    uint32_t events = 0;
    if (old >= mStatus.lowThreshold && level < mStatus.lowThreshold)
        events |= AUDIO_DECODER_EVENT_LOW;
    if (old > 0 && level == 0 && mStatus.running)
        events |= AUDIO_DECODER_EVENT_EMPTY;
    raiseEvents(events);
}

// Chooses the playing speed in order of trust: a rate set by hand, then the one measured from
// frame headers, then a fixed rate for the codec. A measured 0 means that no frame has been timed
// yet.
double AudioDecoderNode::drainRateLocked() const
{
    if (mDrainRate >= 0)
        return double(mDrainRate);
    if (const double measured = mRate->bytesPerSecond())
        return measured;
    return double(mStatus.config.encodedFormat == AUDIO_ENCODED_FORMAT_PCM ? kPcmRate : kCompressedRate);
}

// Arms one tick if there is something to play. It may be called after any change, since
// mTimerPending keeps a second timer from starting; an empty buffer lets the timer lapse until new
// data arrive.
void AudioDecoderNode::scheduleLocked()
{
    if (!mStatus.running || mTimerPending || mStatus.level == 0 || drainRateLocked() == 0)
        return;
    mTimerPending = true;
    // Time counts from the moment of arming, so a spell with an empty buffer is not later charged
    // as playing time.
    mDrainedAtMs = Tolvane::Clock::nowMs();
    // Start and stop both advance mEpoch. A tick armed before then sees a different number and
    // leaves without touching mTimerPending, which by now may belong to a newer timer.
    const uint64_t epoch = mEpoch;
    // The callback uses the bare this pointer; the shared pointer it also captures keeps the node
    // alive until the tick has run.
    std::shared_ptr<NodeModel> keep = shared_from_this();
    sim().schedule(kTickMs, [this, keep, epoch] {
        if (epoch != mEpoch)
            return;
        // Must be cleared before scheduleLocked below, which would otherwise take this finished
        // tick for a pending one and stop the draining.
        mTimerPending = false;
        if (!mStatus.running)
            return;
        drainLocked();
        scheduleLocked();
        roomFreedLocked();
    });
}

// Lowers the level by rate times elapsed time and keeps the fraction of a byte in mCarry. At 16001
// bytes a second, 10 ms make 160.01 bytes: 160 are played and 0.01 waits for the next tick, so
// rounding does not slow the stream.
void AudioDecoderNode::drainLocked()
{
    // By the time that passed, not by the ticks: a late tick plays more.
    const uint64_t now = Tolvane::Clock::nowMs();
    // A clock that stepped back counts as no time, instead of wrapping to an enormous span that
    // would empty the buffer.
    const uint64_t elapsed = now > mDrainedAtMs ? now - mDrainedAtMs : 0;
    mDrainedAtMs = now;
    const double played = drainRateLocked() * double(elapsed) / 1000 + mCarry;
    const uint64_t bytes = static_cast<uint64_t>(played);
    mCarry = played - double(bytes);
    // Compared in 64 bits before the cast, so a very long gap empties the buffer rather than being
    // cut to a small number.
    moveLevelLocked(bytes >= mStatus.level ? 0 : mStatus.level - static_cast<uint32_t>(bytes));
    if (mStatus.level == 0)
        mCarry = 0;
}

// ---------------------------------------------------------------------------
// Driver hooks

int AudioDecoderNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    // Arguments are checked before any state changes, so a refused request leaves the decoder as
    // it was. A null pointer where a record is needed gives -EFAULT, a value out of range -EINVAL,
    // an unknown request -ENOTTY.
    switch (request) {
    case AUDIO_DECODER_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case AUDIO_DECODER_GET_EVENTS:
        return giveEvents(file, argument);
    case AUDIO_DECODER_GET_CLOCK_SYNC_IDS:
        // Decoder 2 shares clock sync 0, as 2 % 2 is 0. AUDIO_DECODER_ATTACH_CLOCK_SYNC accepts
        // just the id given here.
        return fillRecord<uint32_t>(argument, mIndex % kClockSyncs);
    case AUDIO_DECODER_GET_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* c = static_cast<AudioDecoderCaps_cdi*>(argument);
        memset(c, 0, sizeof *c);
        c->encodedFormats = kEncodedFormats;
        c->streamFormats = kStreamFormats;
        c->pcmFlags = 0x3;
        c->pcmSampleRates = 0x1FF;
        c->pcmSampleSizes = 0x3;
        c->numClockSyncConnections = 1;
        if (mIndex == 0) {
            c->flags = AUDIO_DECODER_CAP_TONE;
            c->toneLowest = kToneLowest;
            c->toneHighest = kToneHighest;
            c->toneStep = kToneStep;
        } else {
            c->memoryInput = 1;
        }
        return 0;
    }
    case AUDIO_DECODER_GET_CAPS_EX_VERSIONS:
        return fillRecord<uint32_t>(argument, AUDIO_DECODER_CAPS_EX_VERSION_16);
    case AUDIO_DECODER_GET_CAPS_EX: {
        if (!argument)
            return -EFAULT;
        auto* ask = static_cast<AudioDecoderCapsExRequest_cdi*>(argument);
        // The answer is written as one whole record, so its size must match exactly; a smaller
        // buffer would be overrun.
        if (ask->version != AUDIO_DECODER_CAPS_EX_VERSION_16 || ask->answerSize != sizeof(AudioDecoderCapsEx_cdi))
            return -EINVAL;
        if (!ask->answer)
            return -EFAULT;
        AudioDecoderCapsEx_cdi answer{};
        answer.transcode = mIndex == 0 ? 1u : 0u;
        *ask->answer = answer;
        return 0;
    }
    case AUDIO_DECODER_START_TONE: {
        if (!argument)
            return -EFAULT;
        const uint32_t hz = *static_cast<const uint32_t*>(argument);
        // Only decoder 0 makes tones, and only when configured for PCM. The frequency must lie on
        // the grid that AUDIO_DECODER_GET_CAPS reports, counted in steps from the lowest tone.
        if (mIndex != 0 || !mStatus.configured || mStatus.config.encodedFormat != AUDIO_ENCODED_FORMAT_PCM ||
            hz < kToneLowest || hz > kToneHighest || (hz - kToneLowest) % kToneStep != 0)
            return -EINVAL;
        mStatus.tone = hz;
        return 0;
    }
    case AUDIO_DECODER_STOP_TONE:
        mStatus.tone = 0;
        return 0;
    case AUDIO_DECODER_HEAVY_COMPRESSION_MODE_CONTROL: {
        // The value travels in the pointer itself, so it is not dereferenced and a null argument
        // simply means 0.
        const uintptr_t on = argumentValue(argument);
        if (on > 1)
            return -EINVAL;
        mStatus.heavyCompression = static_cast<int64_t>(on);
        return 0;
    }
    case AUDIO_DECODER_DYNAMIC_RANGE_CONFIGURE: {
        if (!argument)
            return -EFAULT;
        const auto* r = static_cast<const AudioDecoderDynamicRange_cdi*>(argument);
        if (r->boost > 100 || r->cut > 100)
            return -EINVAL;
        mStatus.dynamicRange = *r;
        return 0;
    }
    case AUDIO_DECODER_ATTACH_CLOCK_SYNC:
        if (argumentValue(argument) != mIndex % kClockSyncs)
            return -EINVAL;
        mStatus.clockSync = static_cast<int>(mIndex % kClockSyncs);
        return 0;
    case AUDIO_DECODER_CONFIGURE: {
        if (!argument)
            return -EFAULT;
        // A number with one bit set gives 0 when ANDed with itself less one: 0x4 & 0x3 is 0, but
        // 0x6 & 0x5 is 0x4 and is refused. Zero would pass that test, so the codec is compared
        // with 0 and the stream format must share a bit with kStreamFormats.
        const auto* c = static_cast<const AudioDecoderConfiguration_cdi*>(argument);
        // One codec bit and one stream format the decoder knows.
        if (c->memoryInput > 1 || c->encodedFormat == 0 || (c->encodedFormat & (c->encodedFormat - 1)) != 0 ||
            (c->encodedFormat & ~kEncodedFormats) != 0 || (c->streamFormat & kStreamFormats) == 0 ||
            (c->streamFormat & (c->streamFormat - 1)) != 0)
            return -EINVAL;
        mStatus.config = *c;
        mStatus.configured = true;
        // Drops a packet left half read from the stream before. The buffer level and the running
        // state are kept.
        mPes->reset();
        // PCM and other codecs without a parser end up here; drainRateLocked then finds no
        // measured rate and uses its fixed one.
        if (!mRate->open(c->encodedFormat))
            mRate->close();
        return 0;
    }
    case AUDIO_DECODER_START:
        if (!mStatus.configured)
            return -ENXIO;
        // Starting twice changes nothing, so the tick already pending keeps its time. After a real
        // start the old epoch is void, and mTimerPending is cleared because a stale tick will not
        // do it.
        if (!mStatus.running) {
            mStatus.running = true;
            ++mEpoch;
            mTimerPending = false;
            scheduleLocked();
        }
        return 0;
    case AUDIO_DECODER_STOP:
        mStatus.running = false;
        ++mEpoch;
        mTimerPending = false;
        writeOutCaptureLocked();
        return 0;
    case AUDIO_DECODER_FLUSH:
        // Flushing is refused while playing. The rate measured so far survives, since
        // AudioStreamRate::reset forgets only the frame begun.
        if (mStatus.running)
            return -EBUSY;
        mPes->reset();
        mRate->reset();
        mCarry = 0;
        moveLevelLocked(0);
        roomFreedLocked();
        return 0;
    case AUDIO_DECODER_GET_RATE_BUFFER_STATE: {
        if (!argument)
            return -EFAULT;
        auto* s = static_cast<AudioDecoderRateBufferState_cdi*>(argument);
        s->size = mStatus.size;
        s->level = mStatus.level;
        return 0;
    }
    case AUDIO_DECODER_SET_LOW_THRESHOLD: {
        if (!argument)
            return -EFAULT;
        const uint32_t level = *static_cast<const uint32_t*>(argument);
        // Raises no event even if the level is already below the new threshold; the next crossing
        // does.
        if (level > mStatus.size)
            return -EINVAL;
        mStatus.lowThreshold = level;
        return 0;
    }
    case AUDIO_DECODER_SET_DOLBY_OPTION:
        // Kept as 32 bits in a wider signed field, so an argument of all ones is stored as
        // 4294967295 and not as -1.
        mStatus.dolbyOption = static_cast<int64_t>(argumentValue(argument) & 0xFFFFFFFFu);
        return 0;
    case AUDIO_DECODER_MUTE:
        mStatus.muted = argumentValue(argument) != 0;
        return 0;
    case AUDIO_DECODER_GET_TRANSCODE_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* c = static_cast<AudioDecoderTranscodeCaps_cdi*>(argument);
        c->words[0] = AUDIO_ENCODED_FORMAT_AC3 | AUDIO_ENCODED_FORMAT_EAC3 | AUDIO_ENCODED_FORMAT_AAC;
        c->words[1] = AUDIO_ENCODED_FORMAT_AC3;
        return 0;
    }
    case AUDIO_DECODER_SET_TRANSCODE: {
        if (!argument)
            return -EFAULT;
        const uint32_t on = *static_cast<const uint32_t*>(argument);
        if (on > 1)
            return -EINVAL;
        mStatus.transcoding = on == 1;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
