#pragma once

#include "XMPDashConfirmScreen.h"

namespace pavo_localui {

// "XMP_MultiBoxConfirm": the receiver code of a box among several is only
// changed after Dash, which leads to the code's choice.
class XMPMultiBoxConfirmScreen : public XMPDashConfirmScreen
{
public:
    XMPMultiBoxConfirmScreen(std::string screenName, XMPRCSProvider* provider);

protected:
    ~XMPMultiBoxConfirmScreen() override;
};

} // namespace pavo_localui
