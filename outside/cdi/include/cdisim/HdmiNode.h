#pragma once

#include "cdi/cdi_hdmi.h"
#include "cdisim/CecBus.h"
#include "cdisim/NodeModel.h"

#include <deque>
#include <string>
#include <vector>

namespace cdisim {

// The HDMI transmitter "/dev/vaz/digitaloutput0/hdmi" with the sink on its
// cable. A test plugs a sink with its E-EDID (bytes or a file) and unplugs
// it; each raises the attach or detach event. While plugged the E-EDID is
// read block by block as the sink's EEPROM would answer, and the TV sits on
// the CEC bus at logical address 0 (CecBus.h). Received CEC messages wait
// in a queue of the node; each arrival raises the CEC event, and so does a
// read that leaves messages behind. Events taken are acknowledged.
//
// Everything the box sets (video standard or code, pixel format, depth,
// colorimetry, aspect, InfoFrames, audio mode, started) is kept and can be
// read back. The transmitter offers extended capabilities of version 16,
// has CEC, takes CEA video codes (and lists them) and component depths 0x7,
// reports HDMI 2.0, and names three connection lists: video source {1},
// audio sources {0, 1, 2} and {0}; unless a test says otherwise.
class HdmiNode : public NodeModel
{
public:
    static constexpr size_t kMaxEdidBytes = 256 * 128;
    static constexpr size_t kQueueLimit = 64;   // received CEC messages kept

    HdmiNode();

    // --- the sink (each takes the simulator's lock)
    bool plug(const std::vector<uint8_t>& edid);
    bool plugFile(const std::string& path, std::string& why);
    void unplug();
    bool plugged() const;
    void setLinkPowered(bool powered);      // the connection status while plugged
    void setSinkVersion(uint8_t version);   // DVIHDMI_GET_SINK_VERSION
    // Raises event bits whether subscribed or not (a test's way of waking
    // the reader with an event it does not know).
    void injectEventBits(uint32_t bits);

    // --- the transmitter
    void setCaps(uint32_t caps);   // the extended versions offered
    void setExtendedCaps(const DVIHDMIExtendedCaps_cdi& caps);
    void setResolutions(uint32_t bits);   // DVIHDMI_GET_CAPS's mask
    void setVideoCodes(const std::vector<uint8_t>& vics);
    void setTvVendorId(int32_t id);       // negative: the TV never tells

    // --- what the box set
    struct State {
        bool attached = false;
        bool started = false;
        uint32_t videoStandard = 0;
        uint8_t videoCode = 0;
        int pixelFormat = -1;
        uint8_t componentDepth = 0;
        DVIHDMIColorimetry_cdi colorimetry{};
        DVIHDMIAspect_cdi aspect{};
        std::vector<uint8_t> vendorInfoFrame;
        std::vector<uint8_t> hdrInfoFrame;
        DVIHDMIAudioConfiguration_cdi audioMode{};
        uint8_t audioSource = 1;
        DVIHDMIAttach_cdi attachedSources{};
        uint32_t subscribed = 0;    // of the latest open
    };
    State state() const;

    // --- the CEC bus
    // Another device (the TV by default) sends a frame; true when acknowledged.
    bool deviceSends(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data);
    // Hands the box a frame whatever its destination, as a driver that does
    // not filter by address would.
    void deliverRaw(uint8_t header, const std::vector<uint8_t>& data);
    void occupy(uint8_t address);
    void release(uint8_t address);
    void setTvPower(CecBus::Power power);
    CecBus::Power tvPower() const;
    uint8_t logicalAddress() const;          // 15 until the box sets one
    std::vector<CecBus::Frame> frames() const;
    std::vector<std::string> frameLines() const;
    void clearFrames();

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    void deliverLocked(std::deque<DVIHDMICECMessage>& messages);

    std::vector<uint8_t> mEdid;
    bool mPlugged = false;
    bool mLinkPowered = true;
    uint8_t mSinkVersion = 0;
    uint32_t mCaps = DVIHDMI_CAP_EXTENDED;
    DVIHDMIExtendedCaps_cdi mExtendedCaps{};
    uint32_t mResolutions;
    std::vector<uint8_t> mVideoCodes;
    std::vector<uint8_t> mConnections[3];
    State mState;
    CecBus mBus;
    std::deque<DVIHDMICECMessage> mReceived;
};

} // namespace cdisim
