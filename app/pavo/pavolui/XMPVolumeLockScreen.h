#pragma once

#include "XMPScreen.h"

#include "ActivationIcon.h"
#include "Button.h"
#include "DynamicGridContainer.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_VolumeLock": which programmed device the remote's volume keys work,
// or none. Only the modes that are programmed are offered; choosing marks
// the device as the provider's pending one, and the go-on button leads to
// the instructions, which program it.
class XMPVolumeLockScreen : public XMPScreen
{
public:
    XMPVolumeLockScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPVolumeLockScreen() override;

private:
    enum { kChoices = 4, kLabelledChoices = 3 };   // TV, AV1, AV2, then Disable without a label

    void markChoice(int choice);   // the provider's pending device and the one active icon
    void moveInRadioMenu(kz_widgets::GridContainer::GridDirection direction);
    void moveInButtonMenu(kz_widgets::GridContainer::GridDirection direction);

    Tolvane::SmartPtr<kz_widgets::DynamicGridContainer> mRadioMenu;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mRadioIcons[kChoices];
    Tolvane::SmartPtr<kz_widgets::DynamicGridContainer> mLabelMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[kLabelledChoices];
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtonMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mFirstButton;
    Tolvane::SmartPtr<kz_widgets::Button> mSecondButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
