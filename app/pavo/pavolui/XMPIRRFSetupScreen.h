#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "TextMenu.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_IRRFSetup": a drop-down with IR or RF and a Continue button. The
// drop-down opens closed on the type in force; Select in it chooses the
// value browsed, Left or Right closes it on the type in force again; the
// release of Select on Continue applies the choice.
class XMPIRRFSetupScreen : public XMPScreen
{
public:
    static const char kIRValue[];   // "RCS.IRRFSetup.OptionItem.IR"
    static const char kRFValue[];   // "RCS.IRRFSetup.OptionItem.RF"

    XMPIRRFSetupScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void refreshIRRFSetting();
    void focusContinue();
    void focusDropDown();

protected:
    ~XMPIRRFSetupScreen() override;

private:
    bool handlePress(pavo_rendering::InputEvent event, bool flag);
    void applyChoice();

    bool mIsRF;
    Tolvane::SmartPtr<kz_widgets::TextMenu> mDropDownMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mContinueButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
