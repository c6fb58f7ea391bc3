#pragma once

#include "XMPDashConfirmScreen.h"

namespace pavo_localui {

// "XMP_ReceiverModeConfirm": while multi-box mode is active, leaving it
// takes Dash, which leads to the reset.
class XMPReceiverModeConfirmScreen : public XMPDashConfirmScreen
{
public:
    XMPReceiverModeConfirmScreen(std::string screenName, XMPRCSProvider* provider);

protected:
    ~XMPReceiverModeConfirmScreen() override;
};

} // namespace pavo_localui
