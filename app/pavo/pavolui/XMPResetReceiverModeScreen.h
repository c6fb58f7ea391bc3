#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_ResetReceiverMode": entering it leaves multi-box mode and puts the
// remote back to IR, every time; its texts tell the user what follows.
class XMPResetReceiverModeScreen : public XMPScreen
{
public:
    XMPResetReceiverModeScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPResetReceiverModeScreen() override;
};

} // namespace pavo_localui
