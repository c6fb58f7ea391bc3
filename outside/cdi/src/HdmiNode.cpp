/*
 * Simulates an HDMI transmitter node: setters play the attached sink and the CEC bus, while ioctl
 * answers the program that opened the node. Both sides share the members under the node's lock,
 * and what the program configures is kept in mState for state() to return. CEC messages for the
 * box pass through deliverLocked into mReceived, raise an event and wait there until
 * DVIHDMI_CEC_READ takes them. The request table and its small formatters turn arguments into text
 * and change nothing in the node.
 */
#include "cdisim/HdmiNode.h"

#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>

namespace cdisim {

namespace {

// Serves both directions in kRequests: for arguments passed in and for the sink version handed
// back.
std::string byte1(const void* argument)
{
    if (!argument)
        return "null";
    return "{" + std::to_string(*static_cast<const uint8_t*>(argument)) + "}";
}

std::string bytes(const void* argument, size_t length)
{
    if (!argument)
        return "null";
    return "{" + hexBytes(argument, length) + "}";
}

std::string bytes2(const void* argument)
{
    return bytes(argument, 2);
}

std::string bytes3(const void* argument)
{
    return bytes(argument, 3);
}

std::string blockIn(const void* argument)
{
    if (!argument)
        return "null";
    return "{number=" + std::to_string(static_cast<const EEDIDBlock_cdi*>(argument)->number) + "}";
}

std::string aspectIn(const void* argument)
{
    return bytes(argument, 14);
}

std::string extendedCapsOut(const void* argument)
{
    const auto* request = static_cast<const DVIHDMIExtendedCapsRequest_cdi*>(argument);
    if (!request->answer)
        return "{answer=null}";
    return "{flags=" + hexValue(request->answer->flags) + ", depths=" +
           hexValue(request->answer->componentDepths) + ", spec=" + std::to_string(request->answer->hdmiSpec) +
           "}";
}

// Pointer and length both come from the caller's record, so bytes are dumped only up to 64. A
// length of 5000 prints as "length 5000" without touching the data.
std::string payload(const uint8_t* data, uint32_t length)
{
    if (!data || length > 64)
        return "length " + std::to_string(length);
    return hexBytes(data, length);
}

std::string vendorIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* f = static_cast<const DVIHDMIVendorInfoFrame_cdi*>(argument);
    return "{ieee=" + hexValue(f->ieee) + ", payload=" + payload(f->payload, f->length) + "}";
}

std::string hdrIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* f = static_cast<const DVIHDMIHdrInfoFrame_cdi*>(argument);
    return "{kind=" + std::to_string(f->kind) + ", payload=" + payload(f->payload, f->length) + "}";
}

std::string cecMessage(const DVIHDMICECMessage& m)
{
    std::string text = "{header=" + hexValue(m.header) + ", length=" + std::to_string(m.length);
    // The data array is read only for a length that fits it; a longer one is still printed as a
    // number, which shows the bad value.
    if (m.length > 0 && m.length <= DVIHDMI_CEC_MAX_DATA)
        text += ", data=" + hexBytes(m.data, m.length);
    return text + "}";
}

std::string cecSendIn(const void* argument)
{
    if (!argument)
        return "null";
    return cecMessage(*static_cast<const DVIHDMICECMessage*>(argument));
}

std::string cecReadOut(const void* argument)
{
    const auto* request = static_cast<const DVIHDMICECReadRequest_cdi*>(argument);
    return request->message ? cecMessage(*request->message) : "{message=null}";
}

std::string connectionOut(const void* argument)
{
    const auto* status = static_cast<const DVIHDMIConnectionStatus_cdi*>(argument);
    return "{present=" + std::to_string(status->present) + ", powered=" + std::to_string(status->powered) + "}";
}

std::string capsOut(const void* argument)
{
    const auto* caps = static_cast<const DVIHDMICaps_cdi*>(argument);
    return "{resolutions=" + hexValue(caps->resolutions) + ", counts=" + hexBytes(caps->connectionCounts, 3) + "}";
}

// Shows only how many codes the caller asks for in each list; the list pointers are not followed.
std::string videoCapsIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* caps = static_cast<const DVIHDMIVideoCaps_cdi*>(argument);
    std::string text = "{counts=";
    for (unsigned i = 0; i < 4; ++i)
        text += (i ? " " : "") + std::to_string(caps->lists[i].count);
    return text + "}";
}

// In each row the third column formats an argument the caller supplies and the fourth one the node
// fills in; nullptr leaves that direction without a formatter. showValueHex goes with requests
// whose argument is the value itself, showWordHex with those that point to a word. A request
// handled in ioctl should have its row here too.
const RequestTable kRequests{
    {DVIHDMI_SUBSCRIBE_EVENTS, "DVIHDMI_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {DVIHDMI_GET_EVENTS, "DVIHDMI_GET_EVENTS", nullptr, &showWordHex},
    {DVIHDMI_GET_CAPS, "DVIHDMI_GET_CAPS", nullptr, &capsOut},
    {DVIHDMI_GET_CONNECTION_IDS, "DVIHDMI_GET_CONNECTION_IDS", nullptr, nullptr},
    {DVIHDMI_ATTACH, "DVIHDMI_ATTACH", &bytes3, nullptr},
    {DVIHDMI_GET_SINK_PRESENT, "DVIHDMI_GET_SINK_PRESENT", nullptr, &showWordHex},
    {DVIHDMI_GET_EEDID_BLOCK, "DVIHDMI_GET_EEDID_BLOCK", &blockIn, nullptr},
    {DVIHDMI_SET_VIDEO_STANDARD, "DVIHDMI_SET_VIDEO_STANDARD", &showWordHex, nullptr},
    {DVIHDMI_SET_AUDIO_MODE, "DVIHDMI_SET_AUDIO_MODE", &bytes2, nullptr},
    {DVIHDMI_START, "DVIHDMI_START", nullptr, nullptr},
    {DVIHDMI_STOP, "DVIHDMI_STOP", nullptr, nullptr},
    {DVIHDMI_GET_CAPS_EX_VERSIONS, "DVIHDMI_GET_CAPS_EX_VERSIONS", nullptr, &showWordHex},
    {DVIHDMI_GET_EXTENDED_CAPS, "DVIHDMI_GET_EXTENDED_CAPS", nullptr, &extendedCapsOut},
    {DVIHDMI_SET_VIDEO_CODE, "DVIHDMI_SET_VIDEO_CODE", &byte1, nullptr},
    {DVIHDMI_SET_PIXEL_FORMAT, "DVIHDMI_SET_PIXEL_FORMAT", &byte1, nullptr},
    {DVIHDMI_SET_ASPECT, "DVIHDMI_SET_ASPECT", &aspectIn, nullptr},
    {DVIHDMI_SET_COLORIMETRY, "DVIHDMI_SET_COLORIMETRY", &bytes2, nullptr},
    {DVIHDMI_SET_VENDOR_INFOFRAME, "DVIHDMI_SET_VENDOR_INFOFRAME", &vendorIn, nullptr},
    {DVIHDMI_USE_TRANSCODE_OUTPUT, "DVIHDMI_USE_TRANSCODE_OUTPUT", &byte1, nullptr},
    {DVIHDMI_GET_CONNECTION_STATUS, "DVIHDMI_GET_CONNECTION_STATUS", nullptr, &connectionOut},
    {DVIHDMI_CEC_READ, "DVIHDMI_CEC_READ", nullptr, &cecReadOut},
    {DVIHDMI_CEC_SEND, "DVIHDMI_CEC_SEND", &cecSendIn, nullptr},
    {DVIHDMI_CEC_SET_LOGICAL_ADDRESS, "DVIHDMI_CEC_SET_LOGICAL_ADDRESS", &showValueHex, nullptr},
    {DVIHDMI_GET_SINK_VERSION, "DVIHDMI_GET_SINK_VERSION", nullptr, &byte1},
    {DVIHDMI_GET_VIDEO_CAPS, "DVIHDMI_GET_VIDEO_CAPS", &videoCapsIn, nullptr},
    {DVIHDMI_SET_COMPONENT_DEPTH, "DVIHDMI_SET_COMPONENT_DEPTH", &byte1, nullptr},
    {DVIHDMI_SET_HDR_INFOFRAME, "DVIHDMI_SET_HDR_INFOFRAME", &hdrIn, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_HDMI, [] { return std::make_shared<HdmiNode>(); }},
};
// The factory self test opens the transmitter by its indexed name.
const NodeAliasRegistration kIndexedName{CDI_NODE_HDMI "0", CDI_NODE_HDMI};

// After a read, a message still waiting raises the CEC event again.
void keepCecEvent(OpenFile& file)
{
    // Limited to what this file subscribed to. If the event is already pending there is nothing to
    // add, and the priority stays as it is.
    const uint32_t wanted = DVIHDMI_EVENT_CEC_MESSAGE & file.subscribed;
    if (wanted != 0 && (file.pending & wanted) == 0) {
        file.pending |= wanted;
        file.updatePriority();
    }
}

// 480i, 480p, 720p, 1080i, 1080p24, 1080p30 and 1080p60.
constexpr uint32_t kResolutions = 0x8 | 0x2 | 0x4000 | 0x2000000 | 0x10000 | 0x20000 | 0x400000;
// 480i, 480p, 720p, 1080i and 1080p at the usual rates, and 2160p.
const std::vector<uint8_t> kVideoCodes{2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 31, 32, 33, 34, 93, 94, 95, 96, 97};

// DVIHDMI_NO_SOURCE passes for any list, even an empty one, since it means that nothing is
// connected there.
bool listed(const std::vector<uint8_t>& ids, uint8_t id)
{
    return id == DVIHDMI_NO_SOURCE || std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

HdmiNode::HdmiNode() : mResolutions(kResolutions), mVideoCodes(kVideoCodes)
{
    // The valid source ids for each of the three connection kinds. GET_CAPS, GET_CONNECTION_IDS
    // and ATTACH all work from these lists, so they agree with one another.
    mConnections[0] = {1};
    mConnections[1] = {0, 1, 2};
    mConnections[2] = {0};
    mExtendedCaps.flags = DVIHDMI_EXTCAP_CEC | DVIHDMI_EXTCAP_VIDEO_CODES;
    // Derived from the lists above, which must therefore be filled first; here the counts come out
    // as 1, 3 and 1.
    for (unsigned i = 0; i < 3; ++i)
        mExtendedCaps.connectionCounts[i] = uint8_t(mConnections[i].size());
    // Must match the length of mVideoCodes, 20 by default, because callers size their buffer from
    // it. setVideoCodes updates both together.
    mExtendedCaps.videoCapsCounts[0] = uint8_t(mVideoCodes.size());
    mExtendedCaps.componentDepths = DVIHDMI_DEPTH_8 | DVIHDMI_DEPTH_10 | DVIHDMI_DEPTH_12;
    mExtendedCaps.hdmiSpec = DVIHDMI_SPEC_HDMI_2_0;
    const std::string root = Tolvane::getBoxRoot();
    // Without a box root the bus gets no record file. A failure to create the directory is
    // ignored, so it does not stop the node from being built.
    if (!root.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(root + "/capture", ignored);
        mBus.setRecordFile(root + "/capture/cec.log");
    }
}

// The size is checked before anything changes, so a refused EDID leaves the present sink as it
// was. Plugging again without an unplug replaces the EDID and raises the attach event once more.
bool HdmiNode::plug(const std::vector<uint8_t>& edid)
{
    if (edid.empty() || edid.size() > kMaxEdidBytes)
        return false;
    auto guard = lock();
    mEdid = edid;
    mPlugged = true;
    mBus.setTvPresent(true);
    raiseEvents(DVIHDMI_EVENT_ATTACH);
    return true;
}

bool HdmiNode::plugFile(const std::string& path, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> edid;
    char chunk[4096];
    // The last, short read fails but still delivers bytes, which is why gcount is tested as well.
    // A 256-byte file fails its first read with gcount 256, is appended, and ends the loop on the
    // next pass.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        edid.insert(edid.end(), chunk, chunk + in.gcount());
        // Checked after each chunk, so a huge file is given up early instead of being loaded
        // whole.
        if (edid.size() > kMaxEdidBytes) {
            why = path + ": larger than an E-EDID can be";
            return false;
        }
    }
    // Too large a file has already returned above, so the only refusal left for plug is an empty
    // one.
    if (!plug(edid)) {
        why = path + ": empty";
        return false;
    }
    return true;
}

// Only the sink side is reset. mState and any messages still in mReceived survive, so the
// program's settings are there after the next plug.
void HdmiNode::unplug()
{
    auto guard = lock();
    mPlugged = false;
    mEdid.clear();
    mBus.setTvPresent(false);
    raiseEvents(DVIHDMI_EVENT_DETACH);
}

bool HdmiNode::plugged() const
{
    return underLock(mPlugged);
}

// Kept apart from mPlugged: DVIHDMI_GET_CONNECTION_STATUS reports power only while a sink is
// plugged as well.
void HdmiNode::setLinkPowered(bool powered)
{
    auto guard = lock();
    mLinkPowered = powered;
}

void HdmiNode::setSinkVersion(uint8_t version)
{
    auto guard = lock();
    mSinkVersion = version;
}

void HdmiNode::injectEventBits(uint32_t bits)
{
    auto guard = lock();
    injectEvents(bits);
}

// A bit mask of record versions. DVIHDMI_GET_EXTENDED_CAPS answers -ENOTTY for a version whose bit
// is not set here.
void HdmiNode::setCaps(uint32_t caps)
{
    auto guard = lock();
    mCaps = caps;
}

// Replaces the whole record, counts included, but not the lists behind them. A caller who changes
// videoCapsCounts[0] should keep it in step with setVideoCodes, which overwrites that count when
// called later.
void HdmiNode::setExtendedCaps(const DVIHDMIExtendedCaps_cdi& caps)
{
    auto guard = lock();
    mExtendedCaps = caps;
}

void HdmiNode::setResolutions(uint32_t bits)
{
    auto guard = lock();
    mResolutions = bits;
}

void HdmiNode::setVideoCodes(const std::vector<uint8_t>& vics)
{
    auto guard = lock();
    // The count is reported in one byte, so at most 255 codes are kept; of 300 given, the first
    // 255 stay.
    mVideoCodes.assign(vics.begin(), vics.begin() + std::min<size_t>(vics.size(), 255));
    mExtendedCaps.videoCapsCounts[0] = uint8_t(mVideoCodes.size());
}

void HdmiNode::setTvVendorId(int32_t id)
{
    auto guard = lock();
    mBus.setTvVendorId(id);
}

HdmiNode::State HdmiNode::state() const
{
    return underLock(mState);
}

// The caller must hold the lock. Empties the given queue into mReceived in arrival order.
void HdmiNode::deliverLocked(std::deque<DVIHDMICECMessage>& messages)
{
    while (!messages.empty()) {
        if (mReceived.size() >= kQueueLimit)
            mReceived.pop_front();   // the oldest is lost, as a full driver buffer loses it
        mReceived.push_back(messages.front());
        messages.pop_front();
    }
    // Tests the whole queue and not just the new messages, so an empty batch also raises the event
    // while older messages wait.
    if (!mReceived.empty())
        raiseEvents(DVIHDMI_EVENT_CEC_MESSAGE);
}

bool HdmiNode::deviceSends(uint8_t initiator, uint8_t destination, const std::vector<uint8_t>& data)
{
    // One lock covers the bus transfer and the delivery, so no reader sees the bus changed without
    // the messages it produced.
    auto guard = lock();
    std::deque<DVIHDMICECMessage> toBox;
    const bool ack = mBus.sendFromDevice(initiator, destination, data, toBox);
    deliverLocked(toBox);
    return ack;
}

// Skips the bus, so the message reaches the box whatever its header says and whichever logical
// address the box holds.
void HdmiNode::deliverRaw(uint8_t header, const std::vector<uint8_t>& data)
{
    auto guard = lock();
    DVIHDMICECMessage m{};
    m.header = header;
    // Longer data is cut to the message's capacity; the bytes past a shorter one stay zero from
    // the initialiser.
    m.length = uint8_t(data.size() < DVIHDMI_CEC_MAX_DATA ? data.size() : DVIHDMI_CEC_MAX_DATA);
    std::memcpy(m.data, data.data(), m.length);
    std::deque<DVIHDMICECMessage> one{m};
    deliverLocked(one);
}

void HdmiNode::occupy(uint8_t address)
{
    auto guard = lock();
    mBus.occupy(address);
}

void HdmiNode::release(uint8_t address)
{
    auto guard = lock();
    mBus.release(address);
}

void HdmiNode::setTvPower(CecBus::Power power)
{
    auto guard = lock();
    mBus.setTvPower(power);
}

CecBus::Power HdmiNode::tvPower() const
{
    auto guard = lock();
    return mBus.tvPower();
}

uint8_t HdmiNode::logicalAddress() const
{
    auto guard = lock();
    return mBus.boxAddress();
}

// Returns a copy made under the lock, so the caller can walk it while the bus goes on recording.
std::vector<CecBus::Frame> HdmiNode::frames() const
{
    auto guard = lock();
    return std::vector<CecBus::Frame>(mBus.frames().begin(), mBus.frames().end());
}

std::vector<std::string> HdmiNode::frameLines() const
{
    std::vector<std::string> lines;
    // frames() takes the lock for the copy, so it must not be held here; the text is then built
    // without it.
    for (const CecBus::Frame& frame : frames())
        lines.push_back(frame.text());
    return lines;
}

void HdmiNode::clearFrames()
{
    auto guard = lock();
    mBus.clearFrames();
}

// Reads and writes the shared members and calls deliverLocked without locking, so the caller must
// already hold the lock. Failures come back as negative errno values, -ENOTTY for an unknown
// request. The setters check their argument fully before storing it, so a refused one leaves
// mState unchanged.
int HdmiNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case DVIHDMI_SUBSCRIBE_EVENTS:
        // The mask is the argument itself, not something it points to. Each open file keeps its
        // own, while mState shows the latest one set by any file.
        file.subscribed = static_cast<uint32_t>(argumentValue(argument));
        mState.subscribed = file.subscribed;
        return 0;
    case DVIHDMI_GET_EVENTS:
        // Taken as acknowledged: a message that waits is signalled again
        // only when it arrives or after another message was read.
        return giveEvents(file, argument);
    case DVIHDMI_GET_CAPS: {
        DVIHDMICaps_cdi caps{};
        caps.resolutions = mResolutions;
        for (unsigned i = 0; i < 3; ++i)
            caps.connectionCounts[i] = uint8_t(mConnections[i].size());
        return fillRecord<DVIHDMICaps_cdi>(argument, caps);
    }
    case DVIHDMI_GET_CONNECTION_IDS: {
        if (!argument)
            return -EFAULT;
        const auto* ids = static_cast<const DVIHDMIConnectionIds_cdi*>(argument);
        // All pointers are checked before the first copy, so a failure never leaves the caller
        // with some lists filled. A kind without connections needs no pointer. The buffers must
        // hold the counts that DVIHDMI_GET_CAPS reports.
        for (unsigned i = 0; i < 3; ++i)
            if (!mConnections[i].empty() && !ids->lists[i])
                return -EFAULT;
        for (unsigned i = 0; i < 3; ++i)
            if (!mConnections[i].empty())
                std::memcpy(ids->lists[i], mConnections[i].data(), mConnections[i].size());
        return 0;
    }
    case DVIHDMI_ATTACH: {
        if (!argument)
            return -EFAULT;
        const auto* record = static_cast<const DVIHDMIAttach_cdi*>(argument);
        // One id per connection kind, each checked against its own list: 1, 2, 0 is accepted with
        // the default lists.
        for (unsigned i = 0; i < 3; ++i)
            if (!listed(mConnections[i], record->bytes[i]))
                return -EINVAL;
        // The first byte alone decides whether the node counts as attached; the other two are only
        // stored.
        mState.attached = record->bytes[0] != DVIHDMI_NO_SOURCE;
        mState.attachedSources = *record;
        return 0;
    }
    case DVIHDMI_GET_SINK_PRESENT:
        return fillRecord<uint32_t>(argument, mPlugged ? 1 : 0);
    case DVIHDMI_GET_EEDID_BLOCK: {
        if (!argument)
            return -EFAULT;
        auto* block = static_cast<EEDIDBlock_cdi*>(argument);
        if (!mPlugged)
            return -EIO;
        // The division counts whole blocks, so a trailing partial block cannot be asked for: an
        // EDID of two and a half blocks serves numbers 0 and 1.
        if (block->number >= mEdid.size() / sizeof block->data)
            return -EINVAL;
        std::memcpy(block->data, mEdid.data() + size_t(block->number) * sizeof block->data,
                    sizeof block->data);
        return 0;
    }
    case DVIHDMI_SET_VIDEO_STANDARD:
        if (!argument)
            return -EFAULT;
        {
            const uint32_t bit = *static_cast<const uint32_t*>(argument);
            // Exactly one bit must be set, and it must be a supported resolution. Clearing the
            // lowest bit leaves zero only for a single one: 0x4000 passes, while 0x6000 leaves
            // 0x4000 and is refused.
            if (bit == 0 || (bit & (bit - 1)) != 0 || (bit & mResolutions) == 0)
                return -EINVAL;
        }
        mState.videoStandard = *static_cast<const uint32_t*>(argument);
        return 0;
    case DVIHDMI_SET_AUDIO_MODE:
        if (!argument)
            return -EFAULT;
        mState.audioMode = *static_cast<const DVIHDMIAudioConfiguration_cdi*>(argument);
        return 0;
    case DVIHDMI_START:
        mState.started = true;
        return 0;
    case DVIHDMI_STOP:
        mState.started = false;
        return 0;
    case DVIHDMI_GET_CAPS_EX_VERSIONS:
        return fillRecord<uint32_t>(argument, mCaps);
    case DVIHDMI_GET_EXTENDED_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* ask = static_cast<DVIHDMIExtendedCapsRequest_cdi*>(argument);
        // Each version has one fixed answer size, and the caller must state the matching one. An
        // unknown version maps to 0 and is refused together with a wrong size.
        const uint32_t size = ask->size == DVIHDMI_CAPS_EX_VERSION_4    ? 8
                              : ask->size == DVIHDMI_CAPS_EX_VERSION_8  ? 12
                              : ask->size == DVIHDMI_CAPS_EX_VERSION_16 ? 20
                                                                        : 0;
        if (size == 0 || ask->answerSize != size)
            return -EINVAL;
        if (!ask->answer)
            return -EFAULT;
        // Comes after the argument checks, so a malformed request gets -EINVAL or -EFAULT even for
        // a version the node does not offer.
        if ((mCaps & ask->size) == 0)
            return -ENOTTY;
        DVIHDMIExtendedCaps_cdi answer = mExtendedCaps;
        uint8_t bytes[sizeof answer];
        std::memcpy(bytes, &answer, sizeof answer);
        // The two older versions keep only the first four bytes of the record. The rest is
        // cleared, and byte 4 then holds the number of connections of the first kind, 1 by
        // default. Working on a byte copy leaves mExtendedCaps intact.
        if (ask->size != DVIHDMI_CAPS_EX_VERSION_16) {
            std::memset(bytes + 4, 0, sizeof bytes - 4);
            bytes[4] = uint8_t(mConnections[0].size());
        }
        std::memcpy(ask->answer, bytes, size);
        return 0;
    }
    case DVIHDMI_GET_VIDEO_CAPS: {
        if (!argument)
            return -EFAULT;
        auto* caps = static_cast<DVIHDMIVideoCaps_cdi*>(argument);
        const bool listing = (mExtendedCaps.flags & DVIHDMI_EXTCAP_VIDEO_CODES) != 0;
        // A list may have a null pointer only if its count is zero. All of them are checked,
        // although only the first is filled.
        for (const DVIHDMIVideoCapsList_cdi& list : caps->lists)
            if (list.count > 0 && !list.codes)
                return -EFAULT;
        if (!listing)
            return -ENOTTY;
        // Only the codes list is kept; the other lists come back as they went.
        const size_t n = std::min<size_t>(caps->lists[0].count, mVideoCodes.size());
        if (n > 0)
            std::memcpy(caps->lists[0].codes, mVideoCodes.data(), n);
        return 0;
    }
    case DVIHDMI_SET_VIDEO_CODE: {
        if (!argument)
            return -EFAULT;
        const uint8_t vic = *static_cast<const uint8_t*>(argument);
        // Accepts 1 to 219 while the node offers video codes at all. The code is not compared with
        // mVideoCodes, so one that is not listed there is stored too.
        if ((mExtendedCaps.flags & DVIHDMI_EXTCAP_VIDEO_CODES) == 0 || vic == 0 || vic > 219)
            return -EINVAL;
        mState.videoCode = vic;
        return 0;
    }
    case DVIHDMI_SET_PIXEL_FORMAT: {
        if (!argument)
            return -EFAULT;
        const uint8_t format = *static_cast<const uint8_t*>(argument);
        if (format != DVIHDMI_PIXEL_RGB && format != DVIHDMI_PIXEL_YCBCR420 &&
            format != DVIHDMI_PIXEL_YCBCR422 && format != DVIHDMI_PIXEL_YCBCR444)
            return -EINVAL;
        mState.pixelFormat = format;
        return 0;
    }
    case DVIHDMI_SET_COMPONENT_DEPTH: {
        if (!argument)
            return -EFAULT;
        const uint8_t depth = *static_cast<const uint8_t*>(argument);
        // The same single-bit test as for the video standard, here against the depths in
        // mExtendedCaps. Two depths combined are refused even if both are supported.
        if (depth == 0 || (depth & (depth - 1)) != 0 || (depth & mExtendedCaps.componentDepths) == 0)
            return -EINVAL;
        mState.componentDepth = depth;
        return 0;
    }
    case DVIHDMI_SET_ASPECT:
        if (!argument)
            return -EFAULT;
        mState.aspect = *static_cast<const DVIHDMIAspect_cdi*>(argument);
        return 0;
    case DVIHDMI_SET_COLORIMETRY:
        if (!argument)
            return -EFAULT;
        mState.colorimetry = *static_cast<const DVIHDMIColorimetry_cdi*>(argument);
        return 0;
    case DVIHDMI_SET_VENDOR_INFOFRAME: {
        if (!argument)
            return -EFAULT;
        const auto* frame = static_cast<const DVIHDMIVendorInfoFrame_cdi*>(argument);
        // An InfoFrame body holds at most 27 bytes.
        if (frame->ieee != DVIHDMI_IEEE_HDMI || frame->length == 0 || frame->length > 27)
            return -EINVAL;
        if (!frame->payload)
            return -EFAULT;
        // The payload is copied, so the caller's buffer need not outlive the request.
        mState.vendorInfoFrame.assign(frame->payload, frame->payload + frame->length);
        return 0;
    }
    case DVIHDMI_SET_HDR_INFOFRAME: {
        if (!argument)
            return -EFAULT;
        const auto* frame = static_cast<const DVIHDMIHdrInfoFrame_cdi*>(argument);
        // The length is bounded before the payload is read, and a wrong kind or length is reported
        // ahead of a null payload.
        if (frame->kind != DVIHDMI_INFOFRAME_DYNAMIC_RANGE || frame->length == 0 ||
            frame->length > DVIHDMI_HDR_PAYLOAD_SIZE)
            return -EINVAL;
        if (!frame->payload)
            return -EFAULT;
        mState.hdrInfoFrame.assign(frame->payload, frame->payload + frame->length);
        return 0;
    }
    case DVIHDMI_USE_TRANSCODE_OUTPUT: {
        if (!argument)
            return -EFAULT;
        const uint8_t source = *static_cast<const uint8_t*>(argument);
        if (source != 1 && source != 2)
            return -EINVAL;
        mState.audioSource = source;
        return 0;
    }
    case DVIHDMI_GET_CONNECTION_STATUS:
        return fillRecord<DVIHDMIConnectionStatus_cdi>(
            argument, DVIHDMIConnectionStatus_cdi{uint8_t(mPlugged ? 1 : 0), uint8_t(mPlugged && mLinkPowered ? 1 : 0)});
    case DVIHDMI_GET_SINK_VERSION:
        return fillRecord<uint8_t>(argument, mSinkVersion);
    case DVIHDMI_CEC_SET_LOGICAL_ADDRESS: {
        const uintptr_t address = argumentValue(argument);
        // Tested at full width, before the cast to one byte: 0x101 would otherwise pass as address
        // 1. kBroadcast itself is accepted.
        if (address > CecBus::kBroadcast)
            return -EINVAL;
        mBus.setBoxAddress(static_cast<uint8_t>(address));
        return 0;
    }
    case DVIHDMI_CEC_SEND: {
        if (!argument)
            return -EFAULT;
        const auto* message = static_cast<const DVIHDMICECMessage*>(argument);
        // The length must fit the message's data array before the bus gets to use it.
        if (message->length > DVIHDMI_CEC_MAX_DATA)
            return -EINVAL;
        std::deque<DVIHDMICECMessage> toBox;
        const int result = mBus.sendFromBox(*message, toBox);
        // Replies are queued before the request returns, so the program can read them straight
        // after sending. This happens whatever the result of the send was.
        deliverLocked(toBox);
        return result;
    }
    case DVIHDMI_CEC_READ: {
        if (!argument)
            return -EFAULT;
        auto* ask = static_cast<DVIHDMICECReadRequest_cdi*>(argument);
        if (!ask->message)
            return -EFAULT;
        if (ask->capacity == 0)
            return -EINVAL;
        // Cleared before the empty check, so a caller who gets -EAGAIN also sees a count of 0.
        ask->count = 0;
        if (mReceived.empty())
            return -EAGAIN;
        // Hands over the oldest messages first, up to the capacity. With five waiting and a
        // capacity of 3, three are returned, two stay, and the event is raised again for them on
        // this file.
        while (ask->count < ask->capacity && !mReceived.empty()) {
            ask->message[ask->count++] = mReceived.front();
            mReceived.pop_front();
        }
        if (!mReceived.empty())
            keepCecEvent(file);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
