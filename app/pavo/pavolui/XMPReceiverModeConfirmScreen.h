#pragma once

#include "XMPScreen.h"

#include "Button.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_ReceiverModeConfirm": while multi-box mode is active, leaving it is
// only done after a deliberate key, Dash, which leads to the reset.
// Back and Exit keep their usual meaning.
class XMPReceiverModeConfirmScreen : public XMPScreen
{
public:
    XMPReceiverModeConfirmScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPReceiverModeConfirmScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::Button> mConfirmationBox;
};

} // namespace pavo_localui
