#pragma once

#include "XMPScreen.h"

#include "Button.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// A setting that changes which keys this box answers to is only reached
// after a deliberate key, Dash, which replaces the screen with the setting's
// own. Back and Exit keep their usual meaning.
class XMPDashConfirmScreen : public XMPScreen
{
public:
    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    XMPDashConfirmScreen(std::string screenName, XMPRCSProvider* provider, const char* nextScreen);
    ~XMPDashConfirmScreen() override;

private:
    const char* const mNextScreen;
    Tolvane::SmartPtr<kz_widgets::Button> mConfirmationBox;
};

} // namespace pavo_localui
