#pragma once

#include "cdi/cdi_hdmi.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace cdisim {

// The HDMI-CEC bus behind the simulated HDMI output: the box's transmitter,
// the TV at logical address 0 while a sink is plugged, and any other
// addresses a test occupies (devices that acknowledge and stay silent).
// Every frame is logged with whether somebody acknowledged it. A directed
// frame or a poll that nobody acknowledges fails with ETIMEDOUT, as the
// driver reports it; broadcasts always go out.
//
// The log can also be kept in a file, one frame's text per line, as the
// television would remember it: it outlives the box's process, so a test can
// read what a box that has closed itself sent last.
//
// The TV answers what a TV answers a source: its power status, its CEC
// version, its physical address, vendor id and OSD name; Image View On and
// Text View On switch it on, Standby off; it notes the active source; any
// other directed request it does not know gets a Feature Abort.
//
// Threads: the HDMI model calls it with the simulator's lock held.
class CecBus
{
public:
    static constexpr uint8_t kTv = 0;
    static constexpr uint8_t kBroadcast = 15;
    static constexpr size_t kLogLimit = 2000;

    enum Power : uint8_t { On = 0, Standby = 1, ToOn = 2, ToStandby = 3 };

    struct Frame {
        uint8_t initiator;
        uint8_t destination;
        std::vector<uint8_t> data;   // opcode and operands; empty for a poll
        bool acknowledged;
        std::string text() const;    // "3->0 04", "3->3 poll nack"
    };

    // --- the bus
    void setTvPresent(bool present);
    bool tvPresent() const { return mTvPresent; }
    void occupy(uint8_t address);
    void release(uint8_t address);
    // The address the box's transmitter acknowledges; 15 for none.
    void setBoxAddress(uint8_t address) { mBoxAddress = address; }
    uint8_t boxAddress() const { return mBoxAddress; }

    // The box sends; 0 or -ETIMEDOUT. What the TV answers is appended to
    // `toBox` when the box is to receive it.
    int sendFromBox(const DVIHDMICECMessage& message, std::deque<DVIHDMICECMessage>& toBox);
    // Another device sends (the TV, or the device at `initiator`); true when
    // acknowledged. Appended to `toBox` when addressed to the box or to all.
    bool sendFromDevice(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data,
                        std::deque<DVIHDMICECMessage>& toBox);

    // --- the TV
    void setTvPower(Power power) { mTvPower = power; }
    Power tvPower() const { return mTvPower; }
    void setTvVersion(uint8_t version) { mTvVersion = version; }
    // The TV's 24-bit IEEE vendor id; negative: it never answers the question.
    void setTvVendorId(int32_t id) { mTvVendorId = id; }
    uint16_t activeSource() const { return mActiveSource; }   // 0xFFFF: none yet

    const std::deque<Frame>& frames() const { return mFrames; }
    void clearFrames();
    // Every frame from now on is appended to `path` too; empty for none.
    void setRecordFile(const std::string& path) { mRecordFile = path; }

private:
    bool holds(uint8_t address) const;
    void log(uint8_t initiator, uint8_t destination, const uint8_t* data, size_t length, bool ack);
    // The TV's reaction to a frame it received from `initiator`.
    void tvReceive(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data,
                   std::deque<DVIHDMICECMessage>& toBox);
    void tvSend(uint8_t destination, std::vector<uint8_t> data, std::deque<DVIHDMICECMessage>& toBox);

    bool mTvPresent = false;
    std::set<uint8_t> mOccupied;
    uint8_t mBoxAddress = kBroadcast;
    Power mTvPower = On;
    uint8_t mTvVersion = 5;   // HDMI 1.4
    int32_t mTvVendorId = 0x000C03;
    uint16_t mActiveSource = 0xFFFF;
    std::deque<Frame> mFrames;
    std::string mRecordFile;
};

} // namespace cdisim
