/*
 * Models an input node whose key presses are queued as fixed-size records until read takes them
 * out. injectKey and configuration take the lock themselves, while the simulator enters ioctl and
 * read with its lock already held. The one request it knows only stores its values, which
 * configuration hands back.
 */
#include "cdisim/Rf4ceInputNode.h"

#include "cdi/cdi_rf4ce.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>

namespace cdisim {

namespace {

std::string configure(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const RF4CEZrcConfigure_cdi*>(argument);
    return "{mode=" + std::to_string(c->mode) + ", reserved=" + std::to_string(c->reserved) + "}";
}

const RequestTable kRequests{
    {RF4CE_ZRC_CONFIGURE, "RF4CE_ZRC_CONFIGURE", &configure, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_RF4CE_ZRCINPUT, [] { return std::make_shared<Rf4ceInputNode>(); }},
};

} // namespace

Rf4ceInputNode::Rf4ceInputNode() : InputQueueNode(kBufferRecords * kRecordSize) {}

bool Rf4ceInputNode::injectKey(uint16_t pairingRef, uint16_t code, uint16_t kind)
{
    auto guard = lock();
    uint8_t record[kRecordSize];
    size_t at = 0;
    // Fields go out low byte first whatever the host's byte order: a code of 0x1234 is stored as
    // 34 12. Three fields fill six bytes, which kRecordSize has to cover.
    for (uint16_t field : {pairingRef, code, kind}) {
        record[at++] = static_cast<uint8_t>(field);
        record[at++] = static_cast<uint8_t>(field >> 8);
    }
    return pushRecordLocked(record, sizeof record);
}

std::vector<uint32_t> Rf4ceInputNode::configuration() const
{
    return underLock(mConfiguration);
}

int Rf4ceInputNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    if (request != RF4CE_ZRC_CONFIGURE)
        return -ENOTTY;
    if (!argument)
        return -EFAULT;
    const auto* c = static_cast<const RF4CEZrcConfigure_cdi*>(argument);
    mConfiguration = {c->mode, c->reserved};
    return 0;
}

ssize_t Rf4ceInputNode::read(OpenFile&, void* buffer, size_t length, std::unique_lock<std::mutex>&)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t moved = 0;
    // Only whole records are moved: room for two and a half records takes at most two, and the
    // rest stay queued.
    while (moved + kRecordSize <= length && popRecordLocked(out + moved, kRecordSize))
        moved += kRecordSize;
    showInputLocked();
    return static_cast<ssize_t>(moved);
}

} // namespace cdisim
