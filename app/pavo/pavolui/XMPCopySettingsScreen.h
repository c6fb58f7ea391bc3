#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_CopySettings": copies what the box knows the modes are programmed
// for onto the remote, with the acquire-code notice until the result; a
// success leads to "XMP_SettingsCopied", a failure puts the result screen
// on top.
class XMPCopySettingsScreen : public XMPScreen
{
public:
    XMPCopySettingsScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateAcquireCodeLabel();

protected:
    ~XMPCopySettingsScreen() override;

private:
    bool mAcquireActive;   // the notice is shown: the copy started, no result yet
    Tolvane::SmartPtr<kz_widgets::Container> mAcquireOsd;
    Tolvane::SmartPtr<kz_widgets::TextBox> mAcquireText;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtonMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mFirstButton;
    Tolvane::SmartPtr<kz_widgets::Button> mSecondButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
