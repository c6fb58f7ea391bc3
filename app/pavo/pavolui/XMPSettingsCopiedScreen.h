#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_SettingsCopied": the copy reached the remote; Select
// returns to the programming menu, in place of this screen.
class XMPSettingsCopiedScreen : public XMPScreen
{
public:
    XMPSettingsCopiedScreen(std::string screenName, XMPRCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPSettingsCopiedScreen() override;
};

} // namespace pavo_localui
