// HDMI-CEC of the HDMI output: claiming a logical address, one-touch play
// and standby, following the TV's power state and the active source, and
// answering what a TV asks a source.

#include "directcdi/backend/DVIHDMI.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Outgoing messages are built as an opcode plus operands under the recursive device lock and pass
// through cecSend, which issues the driver request. cecPoll settles the logical address first,
// because headerTo puts it into the headers of later messages. Incoming messages take the opposite
// path: cecRead fetches one and filters it by destination, then cecParseReadMessage answers it
// with the same send helpers or publishes a status. A single timed agent keeps the TV's power
// state polled, re-armed by successful requests and cancelled once the TV reports that it is on.
KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// Destination nibble that reaches all devices on the bus; cecRead accepts it besides the claimed
// address.
constexpr uint8_t kBroadcast = 15;
constexpr unsigned kPowerPollMs = 10000;

constexpr uint8_t kImageViewOn = 0x04;
constexpr uint8_t kStandby = 0x36;
constexpr uint8_t kActiveSource = 0x82;
constexpr uint8_t kGivePhysicalAddress = 0x83;
constexpr uint8_t kReportPhysicalAddress = 0x84;
constexpr uint8_t kRequestActiveSource = 0x85;
constexpr uint8_t kSetStreamPath = 0x86;
constexpr uint8_t kGiveDevicePowerStatus = 0x8F;
constexpr uint8_t kReportPowerStatus = 0x90;
constexpr uint8_t kInactiveSource = 0x9D;
constexpr uint8_t kCecVersion = 0x9E;
constexpr uint8_t kGetCecVersion = 0x9F;

constexpr uint8_t kOwnCecVersion = 4;
constexpr uint8_t kDeviceTypeTuner = 3;

constexpr char kCecTvVersion[] = "CEC TV Version";

} // namespace

// The sender goes in the high nibble and the receiver in the low one: address 3 to broadcast 15
// gives 0x3F. Reads mLogicalAddress without locking, so callers hold the device lock.
uint8_t DVIHDMI::headerTo(uint8_t destination) const
{
    return uint8_t(uint8_t(mLogicalAddress) << 4 | (destination & 0xF));
}

LogicalAddress DVIHDMI::getLogicalAddress()
{
    Tolvane::AutoLock lock(mLock);
    return mLogicalAddress;
}

uint16_t DVIHDMI::getPhysicalAddress()
{
    Tolvane::AutoLock lock(mLock);
    return uint16_t(mPhysicalAddress[0] << 8 | mPhysicalAddress[1]);
}

bool DVIHDMI::isActiveSource()
{
    Tolvane::AutoLock lock(mLock);
    return mActiveSource;
}

bool DVIHDMI::isCECEnabled()
{
    Tolvane::AutoLock lock(mLock);
    return mCecEnabled;
}

// Returns the error number rather than a bool because cecPoll must tell a time-out from other
// results. The length leaves out the header byte, so zero is valid and sends a header alone.
int DVIHDMI::cecSend(uint8_t header, uint8_t length, const uint8_t* data)
{
    Tolvane::AutoLock lock(mLock);
    if (length > DVIHDMI_CEC_MAX_DATA || (length > 0 && !data)) {
        KZ_LOG(2, "CEC message of %d bytes refused", int(length));
        return EINVAL;
    }
    DVIHDMICECMessage message;
    // Clears the data bytes beyond length, so no stack contents reach the driver.
    std::memset(&message, 0, sizeof message);
    message.header = header;
    message.length = length;
    if (length > 0)
        std::memcpy(message.data, data, length);
    KZ_LOG(6, "cec header is [0x%02X]", header);
    KZ_LOG(6, "cec messageLength is [%d]", int(length));
    if (request(DVIHDMI_CEC_SEND, &message) < 0) {
        // errno is saved before logging, which could change it. EIO stands in for a zero errno,
        // since returning 0 would report success.
        const int err = errno ? errno : EIO;
        KZ_LOG(3, "ioctl failed");
        return err;
    }
    return 0;
}

bool DVIHDMI::cecSendMessage(uint8_t header, uint8_t length, uint8_t* data)
{
    return cecSend(header, length, data) == 0;
}

void DVIHDMI::setCEC(bool enable)
{
    Tolvane::AutoLock lock(mLock);
    if (enable == mCecEnabled)
        return;
    mCecEnabled = enable;
    // Without a source address from the E-EDID, CEC is enabled but nothing is claimed here.
    // Disabling only clears the flag; a power request that is still pending then returns without
    // re-arming itself.
    if (enable && mEEDID.hasCECSourceAddress())
        cecPoll();
}

// Probes the tuner addresses in turn and takes the first that nobody answers on, then announces
// the result, asks for the TV's CEC version and starts the power polling. These last steps run
// even when no address was free.
void DVIHDMI::cecPoll()
{
    Tolvane::AutoLock lock(mLock);
    // The address used last is tried first, the others keep their order.
    const LogicalAddress tuners[] = {kLogicalAddressTuner1, kLogicalAddressTuner2, kLogicalAddressTuner3,
                                     kLogicalAddressTuner4};
    // If the second tuner address was used last, the order becomes 2, 1, 3, 4; if none was, it
    // stays 1, 2, 3, 4.
    std::vector<LogicalAddress> candidates;
    for (LogicalAddress tuner : tuners) {
        if (tuner == mLogicalAddress) {
            KZ_LOG(6, "Trying to set the last used logical address [%d]", int(tuner));
            candidates.push_back(tuner);
        }
    }
    for (LogicalAddress tuner : tuners)
        if (tuner != mLogicalAddress)
            candidates.push_back(tuner);

    LogicalAddress claimed = kLogicalAddressUnregistered;
    for (LogicalAddress candidate : candidates) {
        KZ_LOG(6, "Setting the logical CEC address to [%d]", int(candidate));
        if (requestValue(DVIHDMI_CEC_SET_LOGICAL_ADDRESS, candidate) < 0)
            KZ_LOG(3, "ioctl failed");
        // A message without data from an address to itself, such as header 0x33 for address 3,
        // asks whether another device holds it. ETIMEDOUT means no acknowledgement, so the address
        // is free; any other result moves on to the next candidate.
        const int err = cecSend(uint8_t(candidate << 4 | candidate), 0, nullptr);
        if (err == ETIMEDOUT) {
            KZ_LOG(6, "Address [%d] timed out", int(candidate));
            claimed = candidate;
            break;
        }
        KZ_LOG(6, "While polling for a Logical Address [%d] responded", int(candidate));
    }
    if (claimed == kLogicalAddressUnregistered) {
        // Every tuner address is held by another device: the transmitter
        // must not keep acknowledging the last one it was given.
        if (requestValue(DVIHDMI_CEC_SET_LOGICAL_ADDRESS, kLogicalAddressUnregistered) < 0)
            KZ_LOG(3, "ioctl failed");
    }
    KZ_LOG(5, "Setting logical addresses to [%d]", int(claimed));
    // Must be stored before the calls below, whose headers are built from it.
    mLogicalAddress = claimed;
    handleCECReportPhysicalAddress();
    getCECVersion(kLogicalAddressTV);
    schedulePowerStatusRequest();
}

void DVIHDMI::schedulePowerStatusRequest()
{
    // Removing first keeps at most one request queued and restarts the full 10 seconds from now.
    mPowerStatusAgent->remove(&mSelector);
    mPowerStatusAgent->sendTimed(&mSelector, kPowerPollMs);
}

// True means only that the question was sent; the answer arrives later through
// cecParseReadMessage, which posts it as a status.
bool DVIHDMI::getCECVersion(LogicalAddress destination)
{
    Tolvane::AutoLock lock(mLock);
    uint8_t data[1] = {kGetCecVersion};
    return cecSendMessage(headerTo(destination), 1, data);
}

void DVIHDMI::handleCECReportPhysicalAddress()
{
    Tolvane::AutoLock lock(mLock);
    uint8_t data[4] = {kReportPhysicalAddress, mPhysicalAddress[0], mPhysicalAddress[1], kDeviceTypeTuner};
    cecSendMessage(headerTo(kBroadcast), 4, data);
}

void DVIHDMI::handleCECActiveSource()
{
    Tolvane::AutoLock lock(mLock);
    uint8_t data[3] = {kActiveSource, mPhysicalAddress[0], mPhysicalAddress[1]};
    if (cecSendMessage(headerTo(kBroadcast), 3, data)) {
        // Set only after a successful send. newCECActiveSource keeps the flag, as the address is
        // our own, and publishes it.
        mActiveSource = true;
        newCECActiveSource(mPhysicalAddress[0], mPhysicalAddress[1]);
    }
}

void DVIHDMI::handleCECRequestCECVersion(uint8_t destination)
{
    Tolvane::AutoLock lock(mLock);
    uint8_t data[2] = {kCecVersion, kOwnCecVersion};
    cecSendMessage(headerTo(destination), 2, data);
}

void DVIHDMI::handleCECInactiveSource()
{
    Tolvane::AutoLock lock(mLock);
    uint8_t data[3] = {kInactiveSource, mPhysicalAddress[0], mPhysicalAddress[1]};
    cecSendMessage(headerTo(kLogicalAddressTV), 3, data);
}

void DVIHDMI::cecOneTouchPlay()
{
    Tolvane::AutoLock lock(mLock);
    if (!mCecEnabled) {
        KZ_LOG(6, "CEC is disabled, do not perform OneTouchPlay");
        return;
    }
    uint8_t data[1] = {kImageViewOn};
    cecSendMessage(headerTo(kLogicalAddressTV), 1, data);
    // The TV may be on already and still take the active source.
    handleCECActiveSource();
}

// Addressed to the TV alone, so other devices on the bus are not told to go to standby.
void DVIHDMI::cecOneTouchStandby()
{
    Tolvane::AutoLock lock(mLock);
    if (!mCecEnabled) {
        KZ_LOG(6, "CEC is disabled, do not perform OneTouchStandby");
        return;
    }
    uint8_t data[1] = {kStandby};
    cecSendMessage(headerTo(kLogicalAddressTV), 1, data);
}

// A successful send queues the next request; a failed one queues nothing, so polling resumes only
// with a new claim or a received Standby.
void DVIHDMI::sendTvPowerStatusRequest()
{
    Tolvane::AutoLock lock(mLock);
    if (!mCecEnabled) {
        KZ_LOG(2, "Requesting TV Power Status over CEC when CEC is disabled");
        return;
    }
    uint8_t data[1] = {kGiveDevicePowerStatus};
    // Through the one scheduling step, so that a claim on another thread
    // meanwhile cannot leave the poll queued twice.
    if (cecSendMessage(headerTo(kLogicalAddressTV), 1, data))
        schedulePowerStatusRequest();
    else
        KZ_LOG(2, "Unable to detect HDMI device Power Status");
}

void DVIHDMI::newCECActiveSource(uint8_t high, uint8_t low)
{
    Tolvane::AutoLock lock(mLock);
    if (high != mPhysicalAddress[0] || low != mPhysicalAddress[1])
        mActiveSource = false;
    char text[16];
    snprintf(text, sizeof text, "%X.%X.%X.%X", high >> 4, high & 15, low >> 4, low & 15);
    KZ_LOG(6, "Active Source has physical address [%s]", text);
    postStatus(pavo_status::kCECTVActiveSource, text);
}

// False means the driver read failed. A message for another device is consumed and dropped, and
// still returns true.
bool DVIHDMI::cecRead()
{
    Tolvane::AutoLock lock(mLock);
    DVIHDMICECMessage message;
    std::memset(&message, 0, sizeof message);
    DVIHDMICECReadRequest_cdi ask{&message, 1, 0, {0, 0}};
    if (request(DVIHDMI_CEC_READ, &ask) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    KZ_LOG(6, "Read CEC header [0x%02X]", message.header);
    KZ_LOG(6, "Read CEC message length [%d]", int(message.length));
    const uint8_t destination = message.header & 0xF;
    if (destination != kBroadcast && destination != mLogicalAddress)
        return true;
    cecParseReadMessage(message);
    return true;
}

// Expects the device lock to be held, as cecRead does, since it reads the address and
// active-source fields directly.
void DVIHDMI::cecParseReadMessage(const DVIHDMICECMessage& message)
{
    // Only the bytes the message says it carries are read, and never more
    // than the record holds.
    const unsigned length = message.length < DVIHDMI_CEC_MAX_DATA ? message.length : DVIHDMI_CEC_MAX_DATA;
    // A message without data has no opcode to handle, and one claiming more than the record holds
    // is dropped whole rather than cut short.
    if (length == 0 || message.length > DVIHDMI_CEC_MAX_DATA)
        return;
    const uint8_t initiator = message.header >> 4;
    const uint8_t opcode = message.data[0];
    const uint8_t* operands = message.data + 1;
    // The opcode counts towards the length: 82 21 00 has length 3 and two operands. The cases
    // below check this count before reading operands.
    const unsigned operandCount = length - 1;
    KZ_LOG(6, "Received CEC opcode: [0x%x]", opcode);
    switch (opcode) {
    case kGivePhysicalAddress:
        KZ_LOG(6, "Received GivePhysicalAddress CEC Message");
        handleCECReportPhysicalAddress();
        break;
    case kActiveSource:
        KZ_LOG(6, "Received ActiveSource CEC Message");
        if (operandCount >= 2)
            newCECActiveSource(operands[0], operands[1]);
        break;
    case kRequestActiveSource:
        KZ_LOG(6, "Received RequestActiveSource CEC Message");
        // Only the active source answers this broadcast question; otherwise we stay silent.
        if (mActiveSource)
            handleCECActiveSource();
        break;
    case kSetStreamPath:
        KZ_LOG(6, "Received SetStreamPath CEC Message");
        // The TV has switched to a path; only an exact match with our own address starts playback,
        // and cecOneTouchPlay still checks that CEC is enabled.
        if (operandCount >= 2 && operands[0] == mPhysicalAddress[0] && operands[1] == mPhysicalAddress[1])
            cecOneTouchPlay();
        break;
    case kCecVersion:
        if (operandCount >= 1) {
            const std::string version = std::to_string(operands[0]);
            KZ_LOG(6, "Received CECVersion [%s] CEC Message", version.c_str());
            postStatus(kCecTvVersion, version);
        }
        break;
    case kGetCecVersion:
        KZ_LOG(6, "Received GetCECVersion CEC Message");
        handleCECRequestCECVersion(initiator);
        break;
    case kStandby:
        KZ_LOG(6, "Received Standby CEC Message");
        postStatus(pavo_status::kCECTVOn, "Standby");
        // Restarts the polling, which an earlier "On" report may have cancelled, so that the TV's
        // return is noticed.
        schedulePowerStatusRequest();
        break;
    case kReportPowerStatus:
        KZ_LOG(6, "Received ReportPowerStatus CEC Message");
        if (operandCount < 1)
            break;
        // Zero means on. Any other value, including the states in between, is published as Standby
        // and leaves the queued request in place, so the TV is asked again.
        if (operands[0] == 0) {
            KZ_LOG(6, "TV is now on, canceling poll event");
            mPowerStatusAgent->remove(&mSelector);
            postStatus(pavo_status::kCECTVOn, "On");
        } else {
            KZ_LOG(6, "TV is in standby");
            postStatus(pavo_status::kCECTVOn, "Standby");
        }
        break;
    default:
        break;
    }
}

} // namespace DirectCDI
