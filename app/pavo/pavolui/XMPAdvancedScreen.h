#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_Advanced", the advanced menu: IR or RF operation, the volume keys'
// device (only once some mode is programmed), the receiver mode and
// multi-box mode. It keeps its focused row between visits.
class XMPAdvancedScreen : public XMPScreen
{
public:
    XMPAdvancedScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPAdvancedScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtonMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mIrRfButton;
    Tolvane::SmartPtr<kz_widgets::Button> mVolumeLockButton;
    Tolvane::SmartPtr<kz_widgets::Button> mReceiverModeButton;
    Tolvane::SmartPtr<kz_widgets::Button> mMultiBoxButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
