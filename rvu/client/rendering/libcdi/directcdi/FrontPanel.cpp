/*
 * Binds the key-input code to the front-panel node and refuses remote programming, leaving the
 * answer and its length untouched.
 */
#include "directcdi/FrontPanel.h"

namespace DirectCDI {

FrontPanel::FrontPanel() : KeyInput(CDI_NODE_USERINPUT_FP, -1) {}

FrontPanel::~FrontPanel() = default;

bool FrontPanel::programRemote(uint8_t*, uint16_t, uint8_t*, uint16_t&)
{
    return false;
}

std::string FrontPanel::getRemoteType()
{
    return "Front Panel";
}

} // namespace DirectCDI
