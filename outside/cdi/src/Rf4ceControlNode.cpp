/*
 * Simulates an RF4CE remote-control network behind one device node: a pairing table, a queue of
 * received vendor frames and a record of sent ones. Pairing, unpairing and frame answers are not
 * done within the request; they are scheduled on the simulator and reported later by events. Tests
 * steer the outcome through scripted replies, answer rules and injected frames, while a client
 * works through ioctl. Methods ending in Locked take no lock themselves, and ioctl calls them
 * directly, so it too counts on the node's lock being held. A received frame is fetched in two
 * steps, information first and then the bytes.
 */
#include "cdisim/Rf4ceControlNode.h"

#include "cdi/cdi_rf4ce.h"

#include <algorithm>
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

// Serves as the supported-profiles answer, as the second capability word and as the profile of
// remotes paired on request.
constexpr uint16_t kZrcProfile = 0x01;
constexpr uint16_t kVendorId = 0x10EF;

std::string version(const void* argument)
{
    return namedWordDecimal("version", argument);
}

std::string count(const void* argument)
{
    return namedWordDecimal("count", argument);
}

std::string size(const void* argument)
{
    return namedWordDecimal("size", argument);
}

std::string reference(const void* argument)
{
    return namedWordDecimal("pairingRef", argument);
}

// This argument is a 16-bit word, so the shared helpers, which read 32 bits, do not fit.
std::string profiles(const void* argument)
{
    if (!argument)
        return "null";
    return "{profiles=" + hexValue(*static_cast<const uint16_t*>(argument)) + "}";
}

std::string pair(const void* argument)
{
    if (!argument)
        return "null";
    const auto* p = static_cast<const RF4CECtrlPairDevice*>(argument);
    return "{mode=" + std::to_string(p->mode) + ", duration=" + std::to_string(p->duration) + "}";
}

std::string entry(const void* argument)
{
    const auto* e = static_cast<const RF4CECtrlPairedDeviceInfo*>(argument);
    return "{profileId=" + hexValue(e->profileId) + ", pairingRef=" + std::to_string(e->pairingRef) + "}";
}

std::string remoteDevice(const void* argument)
{
    if (!argument)
        return "null";
    RF4CECtrlRemoteInputDevice d;
    memcpy(&d, argument, sizeof d);
    // The second word is the upper half: words 0x00000100 and 0x00124B00 make 0x00124B0000000100.
    const uint64_t address = (static_cast<uint64_t>(d.address[1]) << 32) | d.address[0];
    return "{profileId=" + hexValue(d.profileId) + ", address=" + hexValue(address) + "}";
}

std::string frameInfo(const void* argument)
{
    const auto* f = static_cast<const RF4CECtrlReceivedVendorFrame*>(argument);
    return "{pairingRef=" + std::to_string(f->pairingRef) + ", length=" + std::to_string(f->length) + "}";
}

std::string sendFrame(const void* argument)
{
    if (!argument)
        return "null";
    const auto* f = static_cast<const RF4CECtrlSendVendorFrame*>(argument);
    std::string text = "{pairingRef=" + std::to_string(f->pairingRef) + ", profileId=" + hexValue(f->profileId) +
                       ", vendorId=" + hexValue(f->vendorId) + ", length=" + std::to_string(f->length) +
                       ", txOptions=" + hexValue(f->txOptions);
    // Bytes are listed only up to 64, which keeps the text short and avoids reading far on a
    // length ioctl has yet to check.
    if (f->frame && f->length <= 64)
        text += ", frame=" + hexBytes(f->frame, f->length);
    return text + "}";
}

std::string capsEx(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const RF4CECtrlCapsEx*>(argument);
    return "{version=" + std::to_string(c->version) + "}";
}

std::string tableEx(const void* argument)
{
    if (!argument)
        return "null";
    const auto* e = static_cast<const RF4CECtrlPairedDeviceInfoEx*>(argument);
    return "{index=" + std::to_string(e->index) + ", pairingRef=" + std::to_string(e->pairingRef) + "}";
}

// The first printer shows what goes in, the second what comes out. The indexed table request has
// both, since its caller fills in the index and the node the rest.
const RequestTable kRequests{
    {RF4CE_CTRL_SUBSCRIBE_EVENTS, "RF4CE_CTRL_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {RF4CE_CTRL_GET_EVENTS, "RF4CE_CTRL_GET_EVENTS", nullptr, &showEvents},
    {RF4CE_CTRL_GET_CAPS_EX_VERSIONS, "RF4CE_CTRL_GET_CAPS_EX_VERSIONS", nullptr, &version},
    {RF4CE_CTRL_GET_CAPS_EX, "RF4CE_CTRL_GET_CAPS_EX", &capsEx, nullptr},
    {RF4CE_CTRL_GET_SUPPORTED_PROFILES, "RF4CE_CTRL_GET_SUPPORTED_PROFILES", nullptr, &profiles},
    {RF4CE_CTRL_RESET, "RF4CE_CTRL_RESET", &showValueHex, nullptr},
    {RF4CE_CTRL_GET_NETWORK_INFO, "RF4CE_CTRL_GET_NETWORK_INFO", nullptr, nullptr},
    {RF4CE_CTRL_PAIR_DEVICE, "RF4CE_CTRL_PAIR_DEVICE", &pair, nullptr},
    {RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, "RF4CE_CTRL_GET_NUM_PAIRED_DEVICES", nullptr, &count},
    {RF4CE_CTRL_GET_PAIRING_TABLE, "RF4CE_CTRL_GET_PAIRING_TABLE", nullptr, &entry},
    {RF4CE_CTRL_UNPAIR_DEVICE, "RF4CE_CTRL_UNPAIR_DEVICE", &remoteDevice, nullptr},
    {RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, "RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE", &size, nullptr},
    {RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE, "RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE", nullptr, &size},
    {RF4CE_CTRL_GET_VENDOR_FRAME_INFO, "RF4CE_CTRL_GET_VENDOR_FRAME_INFO", nullptr, &frameInfo},
    {RF4CE_CTRL_GET_VENDOR_FRAME, "RF4CE_CTRL_GET_VENDOR_FRAME", nullptr, nullptr},
    {RF4CE_CTRL_VENDOR_FRAME_SEND, "RF4CE_CTRL_VENDOR_FRAME_SEND", &sendFrame, nullptr},
    {RF4CE_CTRL_GET_PAIRING_TABLE_EX, "RF4CE_CTRL_GET_PAIRING_TABLE_EX", &tableEx, &tableEx},
    {RF4CE_CTRL_UNPAIR_DEVICE_BY_REF, "RF4CE_CTRL_UNPAIR_DEVICE_BY_REF", &reference, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_RF4CE_CONTROL, [] { return std::make_shared<Rf4ceControlNode>(); }},
};

} // namespace

Rf4ceControlNode::Rf4ceControlNode() : mMaxSize(RF4CE_PAIRING_TABLE_LIMIT) {}

int Rf4ceControlNode::addRemote(uint16_t profileId, uint64_t address)
{
    auto guard = lock();
    return addRemoteLocked(profileId, address);
}

// Returns the new reference, or -1 when the table has reached either the fixed limit or the
// current maximum.
int Rf4ceControlNode::addRemoteLocked(uint16_t profileId, uint64_t address)
{
    if (mTable.size() >= RF4CE_PAIRING_TABLE_LIMIT || mTable.size() >= mMaxSize)
        return -1;
    // The lowest free reference, as the network hands them out.
    uint16_t ref = 0;
    // With references 0 and 2 taken this stops at 1, so a reference freed by unpairing is given
    // out again.
    while (findLocked(ref) >= 0)
        ++ref;
    mTable.push_back(PairedRemote{ref, profileId, address});
    return ref;
}

// Gives the position in the table, not the reference; an erase shifts the later positions, so the
// result must not be kept.
int Rf4ceControlNode::findLocked(uint16_t pairingRef) const
{
    for (size_t i = 0; i < mTable.size(); ++i)
        if (mTable[i].pairingRef == pairingRef)
            return static_cast<int>(i);
    return -1;
}

std::vector<Rf4ceControlNode::PairedRemote> Rf4ceControlNode::pairingTable() const
{
    return underLock(mTable);
}

// Scripted replies are used up in order, one for each pairing request. With none left, a request
// is answered by the device-not-found event.
void Rf4ceControlNode::scriptPairing(const Reply& reply)
{
    auto guard = lock();
    mPairScript.push_back(reply);
}

void Rf4ceControlNode::scriptUnpairing(const Reply& reply)
{
    auto guard = lock();
    mUnpairScript.push_back(reply);
}

// Takes any size, unlike the request, which insists on 1 up to the limit. Entries already over the
// new maximum stay; it only stops further ones.
void Rf4ceControlNode::setPairingTableMaxSize(uint32_t size)
{
    auto guard = lock();
    mMaxSize = size;
}

uint32_t Rf4ceControlNode::pairingTableMaxSize() const
{
    return underLock(mMaxSize);
}

// A negative reportedLength means the true size. Any other value is handed to the client as it is,
// so a frame of 3 bytes can claim 5. Without announce the frame is queued but no event tells of
// it. False means the queue is full.
bool Rf4ceControlNode::injectVendorFrame(uint8_t pairingRef, const std::vector<uint8_t>& bytes, long reportedLength,
                                         bool announce)
{
    auto guard = lock();
    if (mFrames.size() >= kFrameQueue)
        return false;
    Frame frame;
    frame.pairingRef = pairingRef;
    frame.bytes = bytes;
    frame.reportedLength = reportedLength < 0 ? static_cast<uint32_t>(bytes.size())
                                              : static_cast<uint32_t>(reportedLength);
    mFrames.push_back(std::move(frame));
    if (announce)
        raiseEvents(RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED);
    return true;
}

std::vector<Rf4ceControlNode::SentFrame> Rf4ceControlNode::sentFrames() const
{
    return underLock(mSent);
}

bool Rf4ceControlNode::addAnswerRule(const AnswerRule& rule)
{
    auto guard = lock();
    if (mRules.size() >= kAnswerRules || rule.reply.size() > kFrameMax)
        return false;
    mRules.push_back(rule);
    return true;
}

void Rf4ceControlNode::clearAnswerRules()
{
    auto guard = lock();
    mRules.clear();
}

// The first rule whose match is a prefix of the sent bytes decides, so the order of adding matters
// and an empty match fits every frame.
void Rf4ceControlNode::answerFrameLocked(uint8_t pairingRef, const std::vector<uint8_t>& bytes)
{
    for (auto rule = mRules.begin(); rule != mRules.end(); ++rule) {
        // The size test must come first, because std::equal reads as many sent bytes as the match
        // has.
        if (rule->match.size() > bytes.size() || !std::equal(rule->match.begin(), rule->match.end(), bytes.begin()))
            continue;
        // Copied because the erase below would leave the iterator dangling while the reply is
        // still needed.
        const AnswerRule used = *rule;
        // A count of 0 never runs out. A count of 2 drops to 1 on the first use, and the second
        // use removes the rule.
        if (rule->count > 0 && --rule->count == 0)
            mRules.erase(rule);
        // A silent rule still uses up its count and keeps later rules from answering.
        if (used.silent)
            return;
        // The shared pointer keeps the node alive until the scheduled answer has run. Room in the
        // queue is checked only then, as it may fill during the delay; a full queue drops the
        // answer without an event.
        std::shared_ptr<NodeModel> keep = shared_from_this();
        sim().schedule(used.delayMs, [this, keep, pairingRef, reply = used.reply] {
            // The remote's answer waits in the frame queue like any other.
            if (mFrames.size() >= kFrameQueue)
                return;
            Frame frame;
            frame.pairingRef = pairingRef;
            frame.bytes = reply;
            frame.reportedLength = static_cast<uint32_t>(reply.size());
            mFrames.push_back(std::move(frame));
            raiseEvents(RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED);
        });
        return;
    }
}

unsigned Rf4ceControlNode::pairRequests() const
{
    return underLock(mPairRequests);
}

std::vector<int> Rf4ceControlNode::resets() const
{
    return underLock(mResets);
}

// Brings the table in line with the outcome before raising the event, so a client that reacts to
// it finds the new state. Replies without the paired or unpaired bit leave the table as it is.
void Rf4ceControlNode::answerLocked(const Reply& reply, bool pairing, uint16_t pairingRef)
{
    uint32_t bits = reply.events;
    if (pairing && (bits & RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED)) {
        // The request counter goes in above the lowest byte: a count of 1 gives
        // 0x00124B0000000100.
        const uint64_t address = 0x00124B0000000000ull | (static_cast<uint64_t>(mPairRequests) << 8);
        // A success that finds no room is turned into a general failure, while the other scripted
        // bits are kept.
        if (addRemoteLocked(kZrcProfile, address) < 0)
            bits = (bits & ~RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED) | RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE;
    }
    if (!pairing && (bits & RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED)) {
        // Looked up anew because the entry may have gone during the delay, through a reset for
        // example; the event is raised even so.
        const int at = findLocked(pairingRef);
        if (at >= 0)
            mTable.erase(mTable.begin() + at);
    }
    raiseEvents(bits);
}

// Only starts the unpairing: the entry stays until the reply is delivered. Unscripted, the reply
// is success without delay. An unknown reference fails at once and uses up no scripted reply.
int Rf4ceControlNode::unpairLocked(uint16_t pairingRef)
{
    if (findLocked(pairingRef) < 0)
        return -ENXIO;
    Reply reply{RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED, 0};
    if (!mUnpairScript.empty()) {
        reply = mUnpairScript.front();
        mUnpairScript.pop_front();
    }
    // A script without events plays a network that never answers: the request succeeds, yet the
    // entry stays and nothing is raised.
    if (reply.events == 0)
        return 0;
    std::shared_ptr<NodeModel> keep = shared_from_this();
    sim().schedule(reply.delayMs, [this, keep, reply, pairingRef] { answerLocked(reply, false, pairingRef); });
    return 0;
}

int Rf4ceControlNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    // Requests that carry a value in place of an address.
    switch (request) {
    case RF4CE_CTRL_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case RF4CE_CTRL_RESET: {
        // The argument is the mode itself, so a null pointer is simply mode 0, which is recorded
        // but keeps the table.
        const int mode = static_cast<int>(argumentValue(argument));
        mResets.push_back(mode);
        if (mode != 0)
            mTable.clear();
        return 0;
    }
    default:
        break;
    }
    // From here on each known request reads or writes through the argument. The check also comes
    // before unknown codes are sorted out, so those give -EFAULT on null and -ENOTTY otherwise.
    if (!argument)
        return -EFAULT;

    switch (request) {
    case RF4CE_CTRL_GET_EVENTS:
        return giveEvents(file, argument);
    case RF4CE_CTRL_GET_CAPS_EX_VERSIONS:
        *static_cast<uint32_t*>(argument) = 1;
        return 0;
    case RF4CE_CTRL_GET_CAPS_EX: {
        auto* caps = static_cast<RF4CECtrlCapsEx*>(argument);
        // The caller must fill in the version before the call; only 1, the one the versions
        // request reports, is answered.
        if (caps->version != 1)
            return -EINVAL;
        caps->caps[0] = RF4CE_PAIRING_TABLE_LIMIT;
        caps->caps[1] = kZrcProfile;
        return 0;
    }
    case RF4CE_CTRL_GET_SUPPORTED_PROFILES:
        *static_cast<uint16_t*>(argument) = kZrcProfile;
        return 0;
    case RF4CE_CTRL_GET_NETWORK_INFO: {
        auto* info = static_cast<RF4CECtrlNetworkInfo*>(argument);
        info->words[0] = 0x1A2B;   // PAN id
        info->words[1] = 0x0000;   // short address
        info->words[2] = 15;       // channel
        return 0;
    }
    case RF4CE_CTRL_PAIR_DEVICE: {
        // Counted even when the script gives no answer, since pairRequests reports the requests
        // and not the pairings.
        ++mPairRequests;
        Reply reply{RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND, 0};
        if (!mPairScript.empty()) {
            reply = mPairScript.front();
            mPairScript.pop_front();
        }
        if (reply.events != 0) {
            std::shared_ptr<NodeModel> keep = shared_from_this();
            sim().schedule(reply.delayMs, [this, keep, reply] { answerLocked(reply, true, 0); });
        }
        return 0;
    }
    case RF4CE_CTRL_GET_NUM_PAIRED_DEVICES:
        *static_cast<uint32_t*>(argument) = static_cast<uint32_t>(mTable.size());
        return 0;
    case RF4CE_CTRL_GET_PAIRING_TABLE: {
        // Only the first entry is given here; the indexed request further down reaches the others.
        if (mTable.empty())
            return -ENODATA;
        auto* e = static_cast<RF4CECtrlPairedDeviceInfo*>(argument);
        const PairedRemote& r = mTable.front();
        e->profileId = r.profileId;
        e->pairingRef = r.pairingRef;
        // The address goes out lowest part first: 0x00124B0000000100 becomes 0x0100, 0x0000,
        // 0x4B00, 0x0012.
        for (int i = 0; i < 4; ++i)
            e->address[i] = static_cast<uint16_t>(r.address >> (16 * i));
        e->vendorId = kVendorId;
        return 0;
    }
    case RF4CE_CTRL_UNPAIR_DEVICE: {
        RF4CECtrlRemoteInputDevice d;
        memcpy(&d, argument, sizeof d);
        const uint64_t address = (static_cast<uint64_t>(d.address[1]) << 32) | d.address[0];
        // Profile and address must both match; the reference found then takes the same path as
        // unpairing by reference.
        for (const PairedRemote& r : mTable)
            if (r.profileId == d.profileId && r.address == address)
                return unpairLocked(r.pairingRef);
        return -ENXIO;
    }
    case RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE: {
        const uint32_t size = *static_cast<const uint32_t*>(argument);
        if (size < 1 || size > RF4CE_PAIRING_TABLE_LIMIT)
            return -EINVAL;
        mMaxSize = size;
        return 0;
    }
    case RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE:
        *static_cast<uint32_t*>(argument) = mMaxSize;
        return 0;
    case RF4CE_CTRL_GET_VENDOR_FRAME_INFO: {
        if (mFrames.empty())
            return -ENODATA;
        // The frame leaves the queue here and waits in mCurrent for the next request. Asking for
        // information again before fetching the bytes replaces it, and the earlier frame is lost.
        mCurrent = std::move(mFrames.front());
        mFrames.pop_front();
        mHasCurrent = true;
        auto* info = static_cast<RF4CECtrlReceivedVendorFrame*>(argument);
        memset(info, 0, sizeof *info);
        info->pairingRef = mCurrent.pairingRef;
        info->length = mCurrent.reportedLength;
        // One frame per event: the next one asks again.
        if (!mFrames.empty())
            raiseEvents(RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED);
        return 0;
    }
    case RF4CE_CTRL_GET_VENDOR_FRAME: {
        if (!mHasCurrent)
            return -ENODATA;
        // The caller's buffer holds the length the information gave.
        uint8_t* out = static_cast<uint8_t*>(argument);
        // Copies the smaller of the two lengths and fills up with zeros. Three bytes reported as 5
        // give those three and two zeros; reported as 2, they give the first two.
        const size_t own = mCurrent.bytes.size() < mCurrent.reportedLength ? mCurrent.bytes.size()
                                                                           : mCurrent.reportedLength;
        memcpy(out, mCurrent.bytes.data(), own);
        memset(out + own, 0, mCurrent.reportedLength - own);
        // A frame can be fetched once; a second try gives -ENODATA until new information has been
        // asked for.
        mHasCurrent = false;
        mCurrent = Frame();
        return 0;
    }
    case RF4CE_CTRL_VENDOR_FRAME_SEND: {
        const auto* f = static_cast<const RF4CECtrlSendVendorFrame*>(argument);
        // A null frame is allowed only with length 0, as the copy below reads length bytes from
        // it.
        if (f->length > kFrameMax || (f->length > 0 && !f->frame))
            return -EINVAL;
        SentFrame sent;
        sent.pairingRef = f->pairingRef;
        sent.profileId = f->profileId;
        sent.vendorId = f->vendorId;
        sent.txOptions = f->txOptions;
        sent.bytes.assign(f->frame, f->frame + f->length);
        const bool paired = findLocked(f->pairingRef) >= 0;
        // Must run before the record is moved into mSent, because the rules are matched against
        // its bytes.
        if (paired)
            answerFrameLocked(sent.pairingRef, sent.bytes);
        mSent.push_back(std::move(sent));
        // Sending to an unknown reference is still recorded and returns 0; the failure shows only
        // in the event.
        raiseEvents(paired ? RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_OK : RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_FAILED);
        return 0;
    }
    case RF4CE_CTRL_GET_PAIRING_TABLE_EX: {
        auto* e = static_cast<RF4CECtrlPairedDeviceInfoEx*>(argument);
        // A client can count the index up from 0 until -EINVAL marks the end of the table.
        if (e->index >= mTable.size())
            return -EINVAL;
        const PairedRemote& r = mTable[e->index];
        e->pairingRef = r.pairingRef;
        e->profileId = r.profileId;
        // Only the lower 32 bits fit: 0x00124B0000000100 is given as 0x00000100.
        e->addressLow = static_cast<uint32_t>(r.address);
        return 0;
    }
    case RF4CE_CTRL_UNPAIR_DEVICE_BY_REF: {
        const uint32_t ref = *static_cast<const uint32_t*>(argument);
        // Checked before narrowing to 16 bits, or 0x10001 would unpair reference 1.
        return ref > 0xFFFF ? -ENXIO : unpairLocked(static_cast<uint16_t>(ref));
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
