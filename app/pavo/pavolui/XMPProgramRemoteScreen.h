#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "RCSBrandLimitNotices.h"
#include "TextBox.h"

namespace pavo_localui {

// The programming menu: what each of the remote's modes (AV1, AV2, TV)
// controls now, with a button to set it up or change it, and the way to the
// advanced settings. TV goes straight to the brands; AV1 and AV2 first ask
// for the kind of device. Near or at the brand limit a notice comes first.
class XMPProgramRemoteScreen final : public XMPScreen
{
public:
    XMPProgramRemoteScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPProgramRemoteScreen() override;

private:
    void brandLimitGate();

    RCSBrandLimitNotices mNotices;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mAv1Button, mAv2Button, mTvButton, mAdvancedButton;
    Tolvane::SmartPtr<kz_widgets::TextBox> mAv1Label, mAv2Label, mTvLabel;
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
