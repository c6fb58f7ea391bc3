#include "directcdi/RFRemote.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace DirectCDI {

// The virtual base is built by the most-derived class, which names the node.
RFRemote::RFRemote() : KeyInput(std::string(), -1) {}

RFRemote::~RFRemote() = default;

bool RFRemote::isRemote()
{
    return true;
}

int RFRemote::getInputType()
{
    int id = 0;
    if (!getRemoteControlModelId(id)) {
        KZ_LOG(2, "Can't get RF remote type return LEGACY as default");
        return kKeyInputLegacyRF;
    }
    return (id & USER_INPUT_RCMID_XMP2) ? kKeyInputXMP2RF : kKeyInputLegacyRF;
}

bool RFRemote::setInputFilter(uint32_t)
{
    return true;
}

bool RFRemote::programRemote(uint8_t*, uint16_t, uint8_t*, uint16_t&)
{
    return false;
}

std::string RFRemote::getRemoteType()
{
    return "RF";
}

} // namespace DirectCDI
