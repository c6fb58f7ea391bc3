#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_IRSetup": directions for IR operation. Its entry takes the RF
// directions out of the stack, so going back never lands there.
class XMPIRSetupScreen : public XMPScreen
{
public:
    XMPIRSetupScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPIRSetupScreen() override;
};

} // namespace pavo_localui
