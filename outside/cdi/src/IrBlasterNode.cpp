/*
 * Records the configurations sent to the infrared blaster node as flat word lists, which
 * configurations() hands out in order of arrival.
 */
#include "cdisim/IrBlasterNode.h"

#include "cdi/cdi_irblaster.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>

namespace cdisim {

namespace {

std::string configuration(const void* argument)
{
    if (!argument)
        return "null";
    const auto* c = static_cast<const IRBlasterConfiguration_cdi*>(argument);
    std::string text = "{params=";
    for (int i = 0; i < 10; ++i)
        text += (i ? " " : "") + std::to_string(c->params[i]);
    text += ", pulses=";
    text += c->pulses ? std::to_string(c->pulses[0]) + "/" + std::to_string(c->pulses[1]) : "null";
    text += ", reserved=" + std::to_string(c->reserved[0]) + " " + std::to_string(c->reserved[1]) +
            " " + std::to_string(c->reserved[2]) + "}";
    return text;
}

const RequestTable kRequests{
    {IR_BLASTER_CONFIGURE, "IR_BLASTER_CONFIGURE", &configuration, nullptr},
};

const NodeRegistration kNodes{
    {CDI_NODE_IRBLASTER, [] { return std::make_shared<IrBlasterNode>(); }},
};

} // namespace

std::vector<std::vector<uint32_t>> IrBlasterNode::configurations() const
{
    return underLock(mConfigurations);
}

int IrBlasterNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    if (request != IR_BLASTER_CONFIGURE)
        return -ENOTTY;
    if (!argument)
        return -EFAULT;
    const auto* c = static_cast<const IRBlasterConfiguration_cdi*>(argument);
    // Refused before anything is recorded, because the two pulse words are read through this
    // pointer.
    if (!c->pulses)
        return -EFAULT;
    // Each entry has 15 words: params at 0 to 9, the pulses at 10 and 11, reserved at 12 to 14.
    // The pulse values are stored instead of the pointer, so an entry does not depend on the
    // caller's memory after the request.
    std::vector<uint32_t> words(c->params, c->params + 10);
    words.push_back(c->pulses[0]);
    words.push_back(c->pulses[1]);
    words.insert(words.end(), c->reserved, c->reserved + 3);
    mConfigurations.push_back(words);
    return 0;
}

} // namespace cdisim
