#pragma once

#include "cdi/cdi_audiomixer.h"
#include "cdi/cdi_avoutput.h"
#include "cdi/cdi_spdif.h"
#include "cdisim/NodeModel.h"

#include <map>
#include <string>
#include <utility>

namespace cdisim {

// The output devices of the back end. Each keeps what it was last told
// across closes and reopens, as the board's drivers do; the control calls
// read it back (each takes the simulator's lock).

// The composite video encoder "/dev/vaz/avoutput0/denc0".
class DencNode : public NodeModel
{
public:
    uint8_t standard() const;          // the code last set, 0 before
    DENCVBIControl_cdi vbi() const;
    unsigned setupWrites() const;      // DENC_SET_SIGNAL and DENC_SET_OUTPUT requests

    // Its two VBI services: 0 carries CGMS, 1 the other kind.
    static constexpr uint8_t kVbiServices = 2;
    static constexpr uint8_t kDacs = 2;
    static constexpr uint8_t kDacConfigurations = 2;

    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    uint8_t mStandard = 0;
    DENCVBIControl_cdi mVbi{};
    unsigned mSetupWrites = 0;
};

// The HD DAC "/dev/vaz/avoutput0/hddac0" (component video).
class HdDacNode : public NodeModel
{
public:
    uint32_t standard() const;         // the resolution code last set, 0 before
    bool outputSet() const;
    HDDACVBIControl_cdi vbi() const;   // {0, 0} before

    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    uint32_t mStandard = 0;
    bool mOutputSet = false;
    HDDACVBIControl_cdi mVbi{};
};

// An outlet ("cvbscinch0", "yuvcinch0", "stereoaudiocinch0"): it drives
// its output while somebody holds it open.
class OutletNode : public NodeModel
{
public:
    explicit OutletNode(std::string feed) : mFeed(std::move(feed)) {}

    bool driving() const;

    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    const std::string mFeed;   // the node that feeds it, told by AVOUTLET_GET_CAPS
};

// The analogue audio output "/dev/vaz/avoutput0/audiooutput0".
// Its one source connection is the audio mixer; attenuation 0 to 100 per
// channel.
class AudioOutputNode : public NodeModel
{
public:
    static constexpr uint16_t kMaxAttenuation = 100;

    std::string source() const;        // the node attached, "" before
    bool muted() const;
    // {left, right}; {0, 0} before one is set.
    std::pair<uint16_t, uint16_t> attenuation() const;

    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    std::string mSource;
    bool mMuted = false;
    std::pair<uint16_t, uint16_t> mAttenuation{0, 0};
};

// The A/V mixer "/dev/vaz/avoutput0/avmixer0".
class AvMixerNode : public NodeModel
{
public:
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
};

// The audio mixer "/dev/vaz/audiomixer0".
class AudioMixerNode : public NodeModel
{
public:
    static constexpr uint8_t kPorts = 8;

    void setCaps(const AudioMixerCaps_cdi& caps);
    // Decoder index attached to the port, or -1.
    int attached(uint8_t port) const;
    int attenuation(uint8_t port) const;   // -1 before one is set

    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    // Three decoder connections (ids 0 to 2), attenuation 0 to 90.
    AudioMixerCaps_cdi mCaps{0x300, 90, 1, 3};
    std::map<uint8_t, uint8_t> mAttached;
    std::map<uint8_t, uint8_t> mAttenuation;
};

// The S/PDIF formatter "/dev/vaz/digitaloutput0/spdifformatter0": takes
// decoders 0 to 2, and the mixer by id 0.
class SpdifNode : public NodeModel
{
public:
    SPDIFAttachment_cdi attachment() const;   // {255, 255} before
    SPDIFAudioConfiguration mode() const;     // {0, 0} before
    bool muted() const;                       // muted until told otherwise
    uint8_t source() const;                   // 1 normal path, 2 transcoder

    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    SPDIFAttachment_cdi mAttachment{SPDIF_NO_SOURCE, SPDIF_NO_SOURCE};
    SPDIFAudioConfiguration mMode{0, 0};
    bool mMuted = true;
    uint8_t mSource = 1;
};

} // namespace cdisim
