#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "RCSBrandLimitNotices.h"

namespace pavo_localui {

// The kind of device an AV mode of the remote is to control: DVD player,
// audio equipment, VCR or TV; near or at the brand limit a notice comes
// before the brands.
class XMPDeviceSelectionScreen final : public XMPScreen
{
public:
    XMPDeviceSelectionScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool storeForegroundRefs() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPDeviceSelectionScreen() override;

private:
    static const uint32_t kDevices = 4;

    RCSBrandLimitNotices mNotices;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mButtons[kDevices];   // DVD, audio, VCR, TV
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
