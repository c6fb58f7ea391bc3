/*
 * Simulates the output end of the box: video encoder, HD DAC, outlets, analogue audio output, the
 * two mixers and S/PDIF. No signal is produced; each ioctl handler checks its argument, then
 * stores the setting or answers with capabilities and fixed ids. The accessors read the stored
 * settings back under the node's lock. The nodes do not call each other here: how they connect
 * shows only in the names and ids they report.
 */
#include "cdisim/AvOutputNodes.h"

#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

// Prints the first two bytes of the argument, which serves several requests whose records have
// nothing else to show.
std::string bytes2(const void* argument)
{
    if (!argument)
        return "null";
    const auto* b = static_cast<const uint8_t*>(argument);
    return "{" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + "}";
}

std::string byte1(const void* argument)
{
    if (!argument)
        return "null";
    return "{" + std::to_string(*static_cast<const uint8_t*>(argument)) + "}";
}

std::string standardIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* s = static_cast<const DENCStandard_cdi*>(argument);
    return "{code=" + hexValue(s->code) + ", " + std::to_string(s->one) + "}";
}

std::string vbiIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* v = static_cast<const DENCVBIControl_cdi*>(argument);
    return "{" + std::to_string(v->service) + ", " + std::to_string(v->line) + ", " +
           std::to_string(v->enable) + "}";
}

std::string resolutionIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* r = static_cast<const HDDACResolution_cdi*>(argument);
    return "{standard=" + hexValue(r->standard) + ", " + std::to_string(r->one) + ", " +
           std::to_string(r->four) + ", " + std::to_string(r->reserved) + "}";
}

std::string hddacVbiIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* v = static_cast<const HDDACVBIControl_cdi*>(argument);
    return "{kind=" + std::to_string(v->kind) + ", " + std::to_string(v->value) + "}";
}

std::string outletCapsOut(const void* argument)
{
    const auto* c = static_cast<const AVOutletCaps_cdi*>(argument);
    // The size is the room the caller offered, not the length of the name, so strnlen keeps the
    // read inside that buffer.
    if (!c->name || c->size == 0)
        return "null";
    return "{\"" + std::string(c->name, strnlen(c->name, c->size)) + "\"}";
}

std::string mixerCapsOut(const void* argument)
{
    const auto* c = static_cast<const AudioMixerCaps_cdi*>(argument);
    return "{max=" + std::to_string(c->maxAttenuation) + ", step=" + std::to_string(c->attenuationStep) + "}";
}

// Connection requests use one record both ways: this prints the index asked for, and
// connectionName prints the name that came back.
std::string connectionIndex(const void* argument)
{
    if (!argument)
        return "null";
    return "{index=" + std::to_string(static_cast<const AudioOutputConnectionName_cdi*>(argument)->index) + "}";
}

std::string connectionName(const void* argument)
{
    const auto* c = static_cast<const AudioOutputConnectionName_cdi*>(argument);
    return c->name ? "{name=" + std::string(c->name) + "}" : "{name=null}";
}

std::string outputAttenuation(const void* argument)
{
    if (!argument)
        return "null";
    const auto* a = static_cast<const AudioOutputAttenuation_cdi*>(argument);
    return "{channels=" + hexValue(a->channels) + ", left=" + std::to_string(a->left) +
           ", right=" + std::to_string(a->right) + "}";
}

// Shared by the two S/PDIF formatter requests, so the number of connections reported and the
// number of ids written stay equal.
constexpr uint8_t kMixerDecoderConnections = 3;
// An array and not a pointer, because AUDIO_OUTPUT_GET_CONNECTION_NAME uses sizeof for the length
// including the closing zero.
const char kMixerPath[] = CDI_NODE_AUDIO_MIXER "0";

// Gives each request its name and its printers, for the argument going in and for the one coming
// back. A null printer means that side is not shown in detail.
const RequestTable kRequests{
    {DENC_GET_STATUS, "DENC_GET_STATUS", nullptr, nullptr},
    {DENC_GET_CAPS, "DENC_GET_CAPS", nullptr, nullptr},
    {DENC_GET_CONFIGURATION, "DENC_GET_CONFIGURATION", nullptr, nullptr},
    {DENC_SET_SIGNAL, "DENC_SET_SIGNAL", &bytes2, nullptr},
    {DENC_SET_OUTPUT, "DENC_SET_OUTPUT", &byte1, nullptr},
    {DENC_GET_DACS_CONFIGURATION, "DENC_GET_DACS_CONFIGURATION", &byte1, nullptr},
    {DENC_SET_CVBS_STANDARD, "DENC_SET_CVBS_STANDARD", &standardIn, nullptr},
    {DENC_SET_VBI_CONTROL, "DENC_SET_VBI_CONTROL", &vbiIn, nullptr},
    {HDDAC_GET_CAPS, "HDDAC_GET_CAPS", nullptr, nullptr},
    {HDDAC_SET_RESOLUTION, "HDDAC_SET_RESOLUTION", &resolutionIn, nullptr},
    {HDDAC_GET_STATUS, "HDDAC_GET_STATUS", nullptr, nullptr},
    {HDDAC_SET_OUTPUT, "HDDAC_SET_OUTPUT", &byte1, nullptr},
    {HDDAC_VBI_CONTROL, "HDDAC_VBI_CONTROL", &hddacVbiIn, nullptr},
    {AUDIO_OUTPUT_GET_CONNECTION_NAME, "AUDIO_OUTPUT_GET_CONNECTION_NAME", &connectionIndex, &connectionName},
    {AUDIO_OUTPUT_GET_CAPS, "AUDIO_OUTPUT_GET_CAPS", nullptr, nullptr},
    {AUDIO_OUTPUT_ATTACH, "AUDIO_OUTPUT_ATTACH", &showAttachSource, nullptr},
    {AUDIO_OUTPUT_SET_ATTENUATION, "AUDIO_OUTPUT_SET_ATTENUATION", &outputAttenuation, nullptr},
    {AUDIO_OUTPUT_MUTE, "AUDIO_OUTPUT_MUTE", &showValueDecimal, nullptr},
    {AV_MIXER_GET_STATE, "AV_MIXER_GET_STATE", nullptr, &byte1},
    {AVOUTLET_GET_CAPS, "AVOUTLET_GET_CAPS", nullptr, &outletCapsOut},
    {AUDIO_MIXER_GET_AUDIO_DECODER_CONNECTION_IDS, "AUDIO_MIXER_GET_AUDIO_DECODER_CONNECTION_IDS", nullptr, nullptr},
    {AUDIO_MIXER_GET_CAPS, "AUDIO_MIXER_GET_CAPS", nullptr, &mixerCapsOut},
    {AUDIO_MIXER_ATTACH, "AUDIO_MIXER_ATTACH", &bytes2, nullptr},
    {AUDIO_MIXER_SET_ATTENUATION, "AUDIO_MIXER_SET_ATTENUATION", &bytes2, nullptr},
    {SPDIF_FORMATTER_GET_CAPS, "SPDIF_FORMATTER_GET_CAPS", nullptr, &bytes2},
    {SPDIF_FORMATTER_GET_CONNECTION_IDS, "SPDIF_FORMATTER_GET_CONNECTION_IDS", nullptr, nullptr},
    {SPDIF_ATTACH, "SPDIF_ATTACH", &bytes2, nullptr},
    {SPDIF_SET_AUDIO_MODE, "SPDIF_SET_AUDIO_MODE", &bytes2, nullptr},
    {SPDIF_MUTE, "SPDIF_MUTE", &showValueDecimal, nullptr},
    {SPDIF_USE_TRANSCODE_OUTPUT, "SPDIF_USE_TRANSCODE_OUTPUT", &byte1, nullptr},
};

// One instance of each output node. An outlet is built with the name of the device that feeds it,
// which AVOUTLET_GET_CAPS later hands out.
const NodeRegistration kNodes{
    {CDI_NODE_DENC "0", [] { return std::make_shared<DencNode>(); }},
    {CDI_NODE_HDDAC "0", [] { return std::make_shared<HdDacNode>(); }},
    {CDI_NODE_CVBS_OUTLET "0", [] { return std::make_shared<OutletNode>("denc0"); }},
    {CDI_NODE_YUV_OUTLET "0", [] { return std::make_shared<OutletNode>("hddac0"); }},
    {CDI_NODE_STEREO_OUTLET "0", [] { return std::make_shared<OutletNode>("avmixer0"); }},
    {CDI_NODE_AUDIO_OUTPUT "0", [] { return std::make_shared<AudioOutputNode>(); }},
    {CDI_NODE_AV_MIXER "0", [] { return std::make_shared<AvMixerNode>(); }},
    {CDI_NODE_AUDIO_MIXER "0", [] { return std::make_shared<AudioMixerNode>(); }},
    {CDI_NODE_SPDIF "0", [] { return std::make_shared<SpdifNode>(); }},
};

} // namespace

// --- DENC

uint8_t DencNode::standard() const
{
    return underLock(mStandard);
}

DENCVBIControl_cdi DencNode::vbi() const
{
    return underLock(mVbi);
}

// Counts the accepted DENC_SET_SIGNAL and DENC_SET_OUTPUT requests together; their contents are
// not kept.
unsigned DencNode::setupWrites() const
{
    return underLock(mSetupWrites);
}

int DencNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case DENC_GET_STATUS:
        return fillRecord<uint32_t>(argument, 1);
    case DENC_GET_CAPS: {
        // The record is declared as words, yet some of its fields are single bytes at the
        // DENC_CAPS_ offsets. Those are written after the initial words, since the other order
        // would overwrite them.
        DENCCaps_cdi caps{{0x7F, 1, 0, 0, 0, 0}};
        auto* bytes = reinterpret_cast<uint8_t*>(caps.words);
        bytes[DENC_CAPS_VBI_SERVICES] = kVbiServices;
        bytes[DENC_CAPS_DACS] = kDacs;
        bytes[DENC_CAPS_DAC_CONFIGURATIONS] = kDacConfigurations;
        // DENC_GET_STATUS writes one blender id.
        bytes[DENC_CAPS_BLENDER_CONNECTIONS] = 1;
        return fillRecord<DENCCaps_cdi>(argument, caps);
    }
    case DENC_GET_CONFIGURATION: {
        if (!argument)
            return -EFAULT;
        // The first word is input, the index of a VBI service, and the other four are the answer.
        // Service 0 is reported as CGMS and the rest as the other kind; the enable value is the
        // last one set, whichever service it was for.
        auto* config = static_cast<DENCConfiguration_cdi*>(argument);
        if (config->words[0] >= kVbiServices)
            return -EINVAL;
        config->words[3] = config->words[0] == 0 ? DENC_VBI_KIND_CGMS : DENC_VBI_KIND_OTHER;
        config->words[1] = mStandard;
        config->words[2] = mVbi.enable;
        config->words[4] = 0;
        return 0;
    }
    case DENC_GET_DACS_CONFIGURATION: {
        if (!argument)
            return -EFAULT;
        // The record only points to the output, which must have room for kDacs entries of
        // DENC_DAC_CONFIGURATION_SIZE bytes each. The request carries no length to check this
        // against.
        const auto* config = static_cast<const DENCDACsConfiguration_cdi*>(argument);
        if (config->index >= kDacConfigurations)
            return -EINVAL;
        if (!config->dacs)
            return -EFAULT;
        auto* out = static_cast<uint8_t*>(config->dacs);
        for (uint8_t dac = 0; dac < kDacs; ++dac) {
            uint8_t* entry = out + dac * DENC_DAC_CONFIGURATION_SIZE;
            // Clears the whole entry first, so the bytes after the DAC number and the
            // configuration index read as 0.
            std::memset(entry, 0, DENC_DAC_CONFIGURATION_SIZE);
            entry[0] = dac;
            entry[1] = config->index;
        }
        return 0;
    }
    case DENC_SET_SIGNAL:
    case DENC_SET_OUTPUT:
        if (!argument)
            return -EFAULT;
        ++mSetupWrites;
        return 0;
    case DENC_SET_CVBS_STANDARD: {
        if (!argument)
            return -EFAULT;
        const auto* s = static_cast<const DENCStandard_cdi*>(argument);
        // Accepts exactly one bit from 0x01 to 0x40, the bits of the 0x7F mask in DENC_GET_CAPS.
        // So 0x20 passes, 0x30 fails because 0x30 & 0x2F is 0x20, and 0x80 fails as too high.
        if (s->code == 0 || (s->code & (s->code - 1)) != 0 || s->code > 0x40)
            return -EINVAL;
        mStandard = s->code;
        return 0;
    }
    case DENC_SET_VBI_CONTROL:
        if (!argument)
            return -EFAULT;
        // DENC_GET_CONFIGURATION takes its enable value from this copy.
        mVbi = *static_cast<const DENCVBIControl_cdi*>(argument);
        return 0;
    default:
        return -ENOTTY;
    }
}

// --- HD DAC

uint32_t HdDacNode::standard() const
{
    return underLock(mStandard);
}

bool HdDacNode::outputSet() const
{
    return underLock(mOutputSet);
}

HDDACVBIControl_cdi HdDacNode::vbi() const
{
    return underLock(mVbi);
}

int HdDacNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case HDDAC_GET_CAPS:
        // The mask lists the resolutions HDDAC_SET_RESOLUTION takes.
        return fillRecord<HDDACCaps_cdi>(argument, HDDACCaps_cdi{{0x8 | 0x2 | 0x4000 | 0x2000000 | 0x20000, 0, 0, 0}});
    // Answers with the resolution code last accepted by HDDAC_SET_RESOLUTION.
    case HDDAC_GET_STATUS:
        return fillRecord<uint32_t>(argument, mStandard);
    case HDDAC_SET_OUTPUT:
        if (!argument)
            return -EFAULT;
        // Remembers only that the request came; the value behind the argument is not read.
        mOutputSet = true;
        return 0;
    case HDDAC_SET_RESOLUTION: {
        if (!argument)
            return -EFAULT;
        const uint32_t code = static_cast<const HDDACResolution_cdi*>(argument)->standard;
        // The same five codes make up the mask in HDDAC_GET_CAPS. A resolution added to one must
        // be added to the other, or the node would refuse what it advertises.
        if (code != 0x8 && code != 0x2 && code != 0x4000 && code != 0x2000000 && code != 0x20000)
            return -EINVAL;
        mStandard = code;
        return 0;
    }
    case HDDAC_VBI_CONTROL: {
        if (!argument)
            return -EFAULT;
        const auto* v = static_cast<const HDDACVBIControl_cdi*>(argument);
        if (v->kind != DENC_VBI_KIND_CGMS && v->kind != DENC_VBI_KIND_OTHER)
            return -EINVAL;
        mVbi = *v;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

// --- outlets

bool OutletNode::driving() const
{
    // An outlet counts as driving while at least one file is open on it. The list of open files is
    // read under the lock, as other threads may open or close the node.
    auto guard = lock();
    return !openFiles().empty();
}

int OutletNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    if (request != AVOUTLET_GET_CAPS)
        return -ENOTTY;
    if (!argument)
        return -EFAULT;
    const auto* caps = static_cast<const AVOutletCaps_cdi*>(argument);
    // The size must exceed the length of the name to leave room for the closing zero: "denc0" has
    // five characters, so a size of 6 passes and 5 is refused.
    if (!caps->name || caps->size <= mFeed.size())
        return -EINVAL;
    // Copies the closing zero as well. The record itself stays unchanged; only the buffer it
    // points to is written.
    std::memcpy(caps->name, mFeed.c_str(), mFeed.size() + 1);
    return 0;
}

// --- analogue audio output

std::string AudioOutputNode::source() const
{
    return underLock(mSource);
}

bool AudioOutputNode::muted() const
{
    return underLock(mMuted);
}

std::pair<uint16_t, uint16_t> AudioOutputNode::attenuation() const
{
    return underLock(mAttenuation);
}

int AudioOutputNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case AUDIO_OUTPUT_GET_CAPS: {
        AudioOutputCaps_cdi caps{};
        caps.words[0] = 0x1;
        caps.words[1] = 2;
        caps.words[2] = 0x1;
        // The same limit that AUDIO_OUTPUT_SET_ATTENUATION enforces, so a caller that keeps to the
        // reported range is not refused for it.
        caps.words[4] = kMaxAttenuation;
        caps.words[7] = 1;
        return fillRecord<AudioOutputCaps_cdi>(argument, caps);
    }
    case AUDIO_OUTPUT_GET_CONNECTION_NAME: {
        if (!argument)
            return -EFAULT;
        const auto* c = static_cast<const AudioOutputConnectionName_cdi*>(argument);
        // There is a single connection, index 0, leading to the audio mixer. The buffer must hold
        // its whole path with the closing zero; a shorter one is refused rather than given a cut
        // name.
        if (c->index != 0 || c->size < sizeof kMixerPath)
            return -EINVAL;
        if (!c->name)
            return -EFAULT;
        std::memcpy(c->name, kMixerPath, sizeof kMixerPath);
        return 0;
    }
    case AUDIO_OUTPUT_SET_ATTENUATION: {
        if (!argument)
            return -EFAULT;
        const auto* a = static_cast<const AudioOutputAttenuation_cdi*>(argument);
        // At least one channel must be named and no unknown bit set. Both levels are checked even
        // when just one channel is chosen, so the unused one must also be within range.
        if (a->channels == 0 || (a->channels & ~(AUDIO_OUTPUT_CHANNEL_LEFT | AUDIO_OUTPUT_CHANNEL_RIGHT)) != 0 ||
            a->left > kMaxAttenuation || a->right > kMaxAttenuation)
            return -EINVAL;
        // Only the named channels change: left alone with left 10 and right 20 sets the first
        // value to 10 and leaves the second as it was.
        if (a->channels & AUDIO_OUTPUT_CHANNEL_LEFT)
            mAttenuation.first = a->left;
        if (a->channels & AUDIO_OUTPUT_CHANNEL_RIGHT)
            mAttenuation.second = a->right;
        return 0;
    }
    case AUDIO_OUTPUT_ATTACH:
        // The result of readSourceName is also the result of the request.
        return readSourceName(argument, mSource);
    case AUDIO_OUTPUT_MUTE:
        // The flag is the argument value itself, so null means unmute and any other value mutes.
        mMuted = argumentValue(argument) != 0;
        return 0;
    default:
        return -ENOTTY;
    }
}

// --- A/V mixer

int AvMixerNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    if (request != AV_MIXER_GET_STATE)
        return -ENOTTY;
    return fillRecord<uint8_t>(argument, 1);
}

// --- audio mixer

void AudioMixerNode::setCaps(const AudioMixerCaps_cdi& caps)
{
    // Changes what later requests see: the number of decoder ids, the largest attenuation and its
    // step. Attenuations stored earlier are not checked again.
    auto guard = lock();
    mCaps = caps;
}

int AudioMixerNode::attached(uint8_t port) const
{
    // Tells a port that was never attached, -1, from one attached to decoder 0. A plain map lookup
    // with [] would add an entry and blur the two.
    auto guard = lock();
    const auto it = mAttached.find(port);
    return it == mAttached.end() ? -1 : it->second;
}

int AudioMixerNode::attenuation(uint8_t port) const
{
    // Here too -1 means never set, which differs from an attenuation of 0.
    auto guard = lock();
    const auto it = mAttenuation.find(port);
    return it == mAttenuation.end() ? -1 : it->second;
}

int AudioMixerNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case AUDIO_MIXER_GET_AUDIO_DECODER_CONNECTION_IDS: {
        auto* ids = static_cast<uint32_t*>(argument);
        if (!ids)
            return -EFAULT;
        // As many as the capability record says, however it was set.
        const uint8_t count = static_cast<uint8_t>(mCaps.word0 >> 8);
        // The count is the second lowest byte of word0: 0x0302 shifted by 8 gives 3, so the ids 0,
        // 1 and 2 are written. The caller's array must have room for that many, as the request
        // carries no length; setCaps can raise the number up to 255.
        for (uint8_t i = 0; i < count; ++i)
            ids[i] = i;
        return 0;
    }
    case AUDIO_MIXER_GET_CAPS:
        return fillRecord<AudioMixerCaps_cdi>(argument, mCaps);
    case AUDIO_MIXER_ATTACH: {
        if (!argument)
            return -EFAULT;
        const auto* a = static_cast<const AudioMixerAttach_cdi*>(argument);
        if (a->port >= kPorts)
            return -EINVAL;
        // A second attach on the same port replaces the first. The decoder number is stored as
        // given.
        mAttached[a->port] = a->decoder;
        return 0;
    }
    case AUDIO_MIXER_SET_ATTENUATION: {
        if (!argument)
            return -EFAULT;
        const auto* a = static_cast<const AudioMixerAttenuation_cdi*>(argument);
        // With a maximum of 63 and a step of 2, 10 passes while 11 and 64 are refused. A step of 0
        // means any value up to the maximum, and testing for it first avoids a division by zero.
        if (a->port >= kPorts || a->attenuation > mCaps.maxAttenuation ||
            (mCaps.attenuationStep != 0 && a->attenuation % mCaps.attenuationStep != 0))
            return -EINVAL;
        mAttenuation[a->port] = a->attenuation;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

// --- S/PDIF

SPDIFAttachment_cdi SpdifNode::attachment() const
{
    return underLock(mAttachment);
}

SPDIFAudioConfiguration SpdifNode::mode() const
{
    return underLock(mMode);
}

bool SpdifNode::muted() const
{
    return underLock(mMuted);
}

uint8_t SpdifNode::source() const
{
    return underLock(mSource);
}

int SpdifNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case SPDIF_FORMATTER_GET_CAPS:
        return fillRecord<SPDIFCaps_cdi>(argument, SPDIFCaps_cdi{kMixerDecoderConnections, 0});
    case SPDIF_FORMATTER_GET_CONNECTION_IDS: {
        if (!argument)
            return -EFAULT;
        const auto* ids = static_cast<const SPDIFConnectionIds_cdi*>(argument);
        // Both output pointers are checked before either is written, so a failed request leaves no
        // half-filled answer.
        if (!ids->decoders || !ids->mixer)
            return -EFAULT;
        // Writes the ids 0, 1 and 2; the decoder array must have room for as many as
        // SPDIF_FORMATTER_GET_CAPS reports.
        for (uint8_t i = 0; i < kMixerDecoderConnections; ++i)
            ids->decoders[i] = i;
        *ids->mixer = 0;
        return 0;
    }
    case SPDIF_ATTACH:
        if (!argument)
            return -EFAULT;
        mAttachment = *static_cast<const SPDIFAttachment_cdi*>(argument);
        return 0;
    case SPDIF_SET_AUDIO_MODE: {
        if (!argument)
            return -EFAULT;
        const auto* mode = static_cast<const SPDIFAudioConfiguration*>(argument);
        // Only the format is checked; the rest of the record is stored with it and comes back
        // through mode().
        if (mode->format != SPDIF_FORMAT_PCM && mode->format != SPDIF_FORMAT_ENCODED)
            return -EINVAL;
        mMode = *mode;
        return 0;
    }
    case SPDIF_MUTE:
        mMuted = argumentValue(argument) != 0;
        return 0;
    case SPDIF_USE_TRANSCODE_OUTPUT: {
        if (!argument)
            return -EFAULT;
        const uint8_t source = *static_cast<const uint8_t*>(argument);
        // Two sources exist, numbered from 1, so 0 is refused and the earlier choice stays in
        // force.
        if (source != 1 && source != 2)
            return -EINVAL;
        mSource = source;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
