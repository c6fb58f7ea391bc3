/*
 * Simulates a clock-sync device that follows the program clock reference (PCR) of one chosen
 * filter node. CLOCK_SYNC_SET_SOURCE stores that node's name, takePcrLocked keeps the latest value
 * coming from it, and CLOCK_SYNC_GET_VALUE reports it. Event requests are passed on to
 * subscribeEvents and giveEvents. The helpers at the top turn arguments into text and check source
 * records.
 */
#include "cdisim/ClockSyncNode.h"

#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

// The longest device name the driver takes, with its terminating zero.
constexpr uint32_t kMaxName = 64;

std::string clock(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const ClockValue_cdi*>(argument);
    // high is widened before the shift, which would push it out of a 32-bit word: high 1 and low 2
    // print as {4294967298}.
    return "{" + std::to_string((uint64_t(c->high) << 32) | c->low) + "}";
}

// The name of a source record; empty when the record is not well formed.
std::string nameOf(const void* argument)
{
    // length counts the terminating zero, so "abc" needs 4. The last byte is tested before strlen
    // runs, which keeps strlen inside the record; the comparison then rejects a zero earlier in
    // the name. An empty path with length 1 also gives an empty result and so counts as malformed.
    const auto* source = static_cast<const CDIAttachSource_cdi*>(argument);
    if (!source || !source->path || source->length == 0 || source->length > kMaxName ||
        source->path[source->length - 1] != '\0' || strlen(source->path) + 1 != source->length)
        return std::string();
    return source->path;
}

std::string sourceIn(const void* argument)
{
    if (!argument)
        return "null";
    const std::string name = nameOf(argument);
    return name.empty() ? std::string("{malformed}") : "{\"" + name + "\"}";
}

const RequestTable kRequests{
    {CLOCK_SYNC_SUBSCRIBE_EVENTS, "CLOCK_SYNC_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {CLOCK_SYNC_GET_EVENTS, "CLOCK_SYNC_GET_EVENTS", nullptr, &showWordHex},
    {CLOCK_SYNC_GET_VALUE, "CLOCK_SYNC_GET_VALUE", nullptr, &clock},
    {CLOCK_SYNC_SET_EVENT_VALUE, "CLOCK_SYNC_SET_EVENT_VALUE", &clock, nullptr},
    {CLOCK_SYNC_SET_SOURCE, "CLOCK_SYNC_SET_SOURCE", &sourceIn, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_CLOCK_SYNC "0", [] { return std::make_shared<ClockSyncNode>(); }},
    {CDI_NODE_CLOCK_SYNC "1", [] { return std::make_shared<ClockSyncNode>(); }},
};

} // namespace

std::string ClockSyncNode::source() const
{
    return underLock(mSource);
}

ClockValue_cdi ClockSyncNode::eventValue() const
{
    return underLock(mEventValue);
}

void ClockSyncNode::takePcrLocked(const std::string& filterNode, uint64_t base)
{
    // Values from other filter nodes are dropped; the names must match exactly.
    if (filterNode != mSource)
        return;
    mPcr = base;
    mHasPcr = true;
}

int ClockSyncNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case CLOCK_SYNC_SUBSCRIBE_EVENTS:
        return subscribeEvents(file, argument);
    case CLOCK_SYNC_GET_EVENTS:
        return giveEvents(file, argument);
    case CLOCK_SYNC_GET_VALUE:
        // Until a PCR has arrived from the source, the answer is a successful zero record, not an
        // error.
        return fillRecord<ClockValue_cdi>(
            argument, mHasPcr ? ClockValue_cdi{static_cast<uint32_t>(mPcr >> 32), static_cast<uint32_t>(mPcr)}
                              : ClockValue_cdi{});
    case CLOCK_SYNC_SET_EVENT_VALUE:
        if (!argument)
            return -EFAULT;
        mEventValue = *static_cast<const ClockValue_cdi*>(argument);
        return 0;
    case CLOCK_SYNC_SET_SOURCE: {
        if (!argument)
            return -EFAULT;
        const std::string name = nameOf(argument);
        if (name.empty())
            return -EINVAL;
        mSource = name;
        // Forgets the old source's value, so it is not reported as the new one's. Setting the same
        // name again clears it as well.
        mHasPcr = false;
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
