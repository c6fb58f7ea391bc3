#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_XMPCheck", the remote check: Select goes back at once unless the
// remote has sent its low-battery key, in which case the low-battery notice
// offers a battery test; a test that hears no further low-battery key ends
// by going back, one that does leaves the screen waiting for Exit.
class XMPCheckScreen : public XMPScreen
{
public:
    XMPCheckScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPCheckScreen() override;

private:
    bool handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag);

    bool mLowBatteryShown;
    bool mBatteryTestRunning;
    Tolvane::SmartPtr<kz_widgets::Container> mLowBatteryOsd;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mOsdMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mOsdFirstButton;
    Tolvane::SmartPtr<kz_widgets::Button> mOsdSecondButton;
};

} // namespace pavo_localui
