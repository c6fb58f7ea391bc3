#pragma once

#include "XMPAcquireCodeScreen.h"

namespace pavo_localui {

// "XMP_CopySettings": copies what the box knows the modes are programmed
// for onto the remote, with the acquire-code notice until the result; a
// success leads to "XMP_SettingsCopied", a failure puts the result screen
// on top.
class XMPCopySettingsScreen : public XMPAcquireCodeScreen
{
public:
    XMPCopySettingsScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;

protected:
    ~XMPCopySettingsScreen() override;

private:
    void selectPressed() override;
};

} // namespace pavo_localui
