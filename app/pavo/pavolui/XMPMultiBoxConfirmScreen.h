#pragma once

#include "XMPScreen.h"

#include "Button.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_MultiBoxConfirm": the receiver code of a box among several is only
// changed after a deliberate key, Dash, which leads to the code's choice.
// Back and Exit keep their usual meaning.
class XMPMultiBoxConfirmScreen : public XMPScreen
{
public:
    XMPMultiBoxConfirmScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPMultiBoxConfirmScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::Button> mConfirmationBox;
};

} // namespace pavo_localui
