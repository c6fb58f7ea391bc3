/*
 * Models an HDMI-CEC bus with a simulated TV and further devices at occupied addresses.
 * sendFromBox decides whether a frame from the box is acknowledged, logs it and passes what the TV
 * can hear to tvReceive, which updates the TV's state and may answer. Answers go through tvSend
 * into sendFromDevice, so they are logged like other frames and, if meant for the box, appended to
 * the caller's toBox queue. These methods take no lock themselves.
 */
#include "cdisim/CecBus.h"

#include "cdisim/RequestInfo.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

// Opcodes the TV knows.
constexpr uint8_t kFeatureAbort = 0x00;
constexpr uint8_t kImageViewOn = 0x04;
constexpr uint8_t kTextViewOn = 0x0D;
constexpr uint8_t kStandby = 0x36;
constexpr uint8_t kGiveOsdName = 0x46;
constexpr uint8_t kSetOsdName = 0x47;
constexpr uint8_t kActiveSource = 0x82;
constexpr uint8_t kGivePhysicalAddress = 0x83;
constexpr uint8_t kReportPhysicalAddress = 0x84;
constexpr uint8_t kRequestActiveSource = 0x85;
constexpr uint8_t kDeviceVendorId = 0x87;
constexpr uint8_t kGiveDeviceVendorId = 0x8C;
constexpr uint8_t kGiveDevicePowerStatus = 0x8F;
constexpr uint8_t kReportPowerStatus = 0x90;
constexpr uint8_t kInactiveSource = 0x9D;
constexpr uint8_t kCecVersion = 0x9E;
constexpr uint8_t kGetCecVersion = 0x9F;

// Both addresses share the header byte: initiator 4 to destination 0 gives 0x40. Data beyond
// DVIHDMI_CEC_MAX_DATA is cut off.
DVIHDMICECMessage message(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data)
{
    DVIHDMICECMessage m{};
    m.header = uint8_t(initiator << 4 | (destination & 0xF));
    m.length = uint8_t(data.size() < DVIHDMI_CEC_MAX_DATA ? data.size() : DVIHDMI_CEC_MAX_DATA);
    for (uint8_t i = 0; i < m.length; ++i)
        m.data[i] = data[i];
    return m;
}

} // namespace

// An unanswered frame without data from 4 to 0 reads "4->0 poll nack".
std::string CecBus::Frame::text() const
{
    std::string line = std::to_string(initiator) + "->" + std::to_string(destination);
    if (data.empty())
        line += " poll";
    else
        line += " " + hexBytes(data.data(), data.size());
    if (!acknowledged)
        line += " nack";
    return line;
}

void CecBus::setTvPresent(bool present)
{
    mTvPresent = present;
    // 0xFFFF stands for no active source. The TV's power state is kept while it is away.
    if (!present)
        mActiveSource = 0xFFFF;
}

void CecBus::occupy(uint8_t address)
{
    // The broadcast address belongs to nobody, so it is ignored here.
    if (address < kBroadcast)
        mOccupied.insert(address);
}

void CecBus::release(uint8_t address)
{
    mOccupied.erase(address);
}

bool CecBus::holds(uint8_t address) const
{
    // The TV's own address follows mTvPresent and needs no entry in mOccupied, so release() cannot
    // free it while the TV is present.
    return (address == kTv && mTvPresent) || mOccupied.count(address) != 0;
}

void CecBus::log(uint8_t initiator, uint8_t destination, const uint8_t* data, size_t length, bool ack)
{
    mFrames.push_back(Frame{initiator, destination, std::vector<uint8_t>(data, data + length), ack});
    if (!mRecordFile.empty()) {
        const std::string line = mFrames.back().text() + "\n";
        // Opened and closed for each frame, so a reader finds the line as soon as the call
        // returns. A failure is only logged; the frame stays in mFrames.
        const int fd = ::open(mRecordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            KZ_LOG(2, "CEC record %s: %s", mRecordFile.c_str(), strerror(errno));
        if (fd >= 0)
            ::close(fd);
    }
    // Only the list in memory drops its oldest frame; the record file keeps growing until
    // clearFrames.
    if (mFrames.size() > kLogLimit)
        mFrames.pop_front();
}

void CecBus::clearFrames()
{
    mFrames.clear();
    // A missing file is no error: it is made by the first recorded frame.
    if (!mRecordFile.empty() && ::truncate(mRecordFile.c_str(), 0) != 0 && errno != ENOENT)
        KZ_LOG(2, "CEC record %s: %s", mRecordFile.c_str(), strerror(errno));
}

// A broadcast with data succeeds even on an empty bus. A broadcast without data, or a frame to an
// address nobody holds, gives -ETIMEDOUT.
int CecBus::sendFromBox(const DVIHDMICECMessage& m, std::deque<DVIHDMICECMessage>& toBox)
{
    const uint8_t initiator = m.header >> 4;
    const uint8_t destination = m.header & 0xF;
    const size_t length = m.length < DVIHDMI_CEC_MAX_DATA ? m.length : DVIHDMI_CEC_MAX_DATA;
    // A poll of its own address is acknowledged only by another device that
    // holds it; the transmitter does not answer itself.
    const bool ack = destination == kBroadcast ? length > 0 : holds(destination);
    // Logged before the check below, so unacknowledged frames are kept too.
    log(initiator, destination, m.data, length, ack);
    if (!ack)
        return -ETIMEDOUT;
    const std::vector<uint8_t> data(m.data, m.data + length);
    // Polls must stop here, because tvReceive reads data[0] unchecked.
    if (!data.empty() && mTvPresent && (destination == kTv || destination == kBroadcast))
        tvReceive(initiator, destination, data, toBox);
    return 0;
}

bool CecBus::sendFromDevice(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data,
                            std::deque<DVIHDMICECMessage>& toBox)
{
    const size_t length = data.size() < DVIHDMI_CEC_MAX_DATA ? data.size() : DVIHDMI_CEC_MAX_DATA;
    // While mBoxAddress is kBroadcast the box has no address of its own and gets broadcasts only.
    const bool forBox = destination == kBroadcast || (mBoxAddress != kBroadcast && destination == mBoxAddress);
    const bool ack = destination == kBroadcast || forBox || holds(destination);
    log(initiator & 0xF, destination & 0xF, data.data(), length, ack);
    if (forBox)
        toBox.push_back(message(initiator, destination, data));
    return ack;
}

void CecBus::tvSend(uint8_t destination, std::vector<uint8_t> data, std::deque<DVIHDMICECMessage>& toBox)
{
    sendFromDevice(kTv, destination, data, toBox);
}

void CecBus::tvReceive(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data,
                       std::deque<DVIHDMICECMessage>& toBox)
{
    const uint8_t opcode = data[0];
    const bool directed = destination == kTv;
    // Operands are read only when the frame carries them.
    switch (opcode) {
    case kImageViewOn:
    case kTextViewOn:
        if (directed)
            mTvPower = On;
        return;
    case kStandby:
        mTvPower = Standby;
        return;
    case kActiveSource:
        // The address comes high byte first: 82 10 00 sets 0x1000.
        if (data.size() >= 3)
            mActiveSource = uint16_t(data[1] << 8 | data[2]);
        return;
    case kInactiveSource:
        // Only a frame naming the current active source clears it; another device's goodbye
        // changes nothing.
        if (data.size() >= 3 && mActiveSource == uint16_t(data[1] << 8 | data[2]))
            mActiveSource = 0xFFFF;
        return;
    // These need no answer. Without the cases a directed one would reach the default at the end,
    // and the TV would answer an abort with an abort.
    case kReportPhysicalAddress:
    case kRequestActiveSource:
    case kFeatureAbort:
    case kReportPowerStatus:
    case kCecVersion:
        return;
    default:
        break;
    }
    // Requests sent to everybody get no answer, not even a Feature Abort.
    if (!directed)
        return;
    // An unregistered device hears only the answers that go to everybody.
    if (initiator == kBroadcast && opcode != kGivePhysicalAddress && opcode != kGiveDeviceVendorId)
        return;
    switch (opcode) {
    case kGiveDevicePowerStatus:
        tvSend(initiator, {kReportPowerStatus, uint8_t(mTvPower)}, toBox);
        return;
    case kGetCecVersion:
        tvSend(initiator, {kCecVersion, mTvVersion}, toBox);
        return;
    case kGivePhysicalAddress:
        tvSend(kBroadcast, {kReportPhysicalAddress, 0x00, 0x00, 0x00}, toBox);
        return;
    case kGiveDeviceVendorId:
        // A negative id keeps the TV silent. An id of 0x123456 goes out as the bytes 12 34 56.
        if (mTvVendorId >= 0)
            tvSend(kBroadcast,
                   {kDeviceVendorId, uint8_t(mTvVendorId >> 16), uint8_t(mTvVendorId >> 8), uint8_t(mTvVendorId)},
                   toBox);
        return;
        return;
    case kGiveOsdName:
        tvSend(initiator, {kSetOsdName, 'T', 'V'}, toBox);
        return;
    default:
        // Returns the refused opcode with reason 0x00, unrecognized opcode.
        tvSend(initiator, {kFeatureAbort, opcode, 0x00}, toBox);
        return;
    }
}

} // namespace cdisim
