/*
 * Simulates the power device: it remembers the mode last set, the history of modes, and a table of
 * named text properties. Requests arrive through ioctl, while the public accessors let other code
 * read the modes or change a property under the node's lock. The static tables at the top register
 * the request names with their argument printers, and the node's path with its factory.
 */
#include "cdisim/PowerNode.h"

#include "cdi/cdi_power.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

// Longest property name the driver copies in.
constexpr size_t kMaxName = 64;

std::string mode(const void* argument)
{
    return namedWordHex("mode", argument);
}

// The name is read up to kMaxName bytes, so a longer or unterminated one is cut at 64 in the text,
// just as the lookup in ioctl cuts it.
std::string propertyIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* p = static_cast<const PowerProperty_cdi*>(argument);
    std::string name = p->name ? std::string(p->name, strnlen(p->name, kMaxName)) : "null";
    return "{name=\"" + name + "\", size=" + std::to_string(p->size) + "}";
}

std::string propertyOut(const void* argument)
{
    const auto* p = static_cast<const PowerProperty_cdi*>(argument);
    return std::string("{value=\"") + (p->value ? p->value : "") + "\"}";
}

const RequestTable kRequests{
    {POWER_SET_MODE, "POWER_SET_MODE", &mode, nullptr},
    {POWER_GET_MODE, "POWER_GET_MODE", nullptr, &mode},
    {POWER_GET_PROPERTY, "POWER_GET_PROPERTY", &propertyIn, &propertyOut},
};

const NodeRegistration kNodes{
    {CDI_NODE_POWER, [] { return std::make_shared<PowerNode>(); }},
};

} // namespace

PowerNode::PowerNode()
{
    mProperties["CoreVoltage"] = "1030";
    mProperties["InitialVoltageAdjust"] = "Yes";
    mProperties["TrackingVoltageAdjust"] = "Yes";
}

uint32_t PowerNode::mode() const
{
    return underLock(mMode);
}

std::vector<uint32_t> PowerNode::modeHistory() const
{
    return underLock(mModes);
}

void PowerNode::setProperty(const std::string& name, const std::string& value)
{
    auto guard = lock();
    mProperties[name] = value;
}

int PowerNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case POWER_SET_MODE:
        if (!argument)
            return -EFAULT;
        // Any value is accepted as a mode, and setting the same mode twice adds two entries to the
        // history.
        mMode = *static_cast<const uint32_t*>(argument);
        mModes.push_back(mMode);
        return 0;
    case POWER_GET_MODE:
        return fillRecord<uint32_t>(argument, mMode);
    case POWER_GET_PROPERTY: {
        if (!argument)
            return -EFAULT;
        auto* p = static_cast<PowerProperty_cdi*>(argument);
        if (!p->name)
            return -EFAULT;
        const std::string name(p->name, strnlen(p->name, kMaxName));
        const auto it = mProperties.find(name);
        // The caller gets a pointer into the node's own string, not a copy, so it holds only until
        // that property is set again. An unknown name is no error: it yields mEmpty's text and the
        // request still returns 0.
        p->value = it == mProperties.end() ? mEmpty.c_str() : it->second.c_str();
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

} // namespace cdisim
