#pragma once

#include "LegacyRCSScreen.h"
#include "RCSBrandLimitNotices.h"
#include "RCSButtonMenu.h"

namespace pavo_localui {

// The kind of device a Legacy remote's AV keys control, offered as audio
// equipment or a TV, with the brand-limit check before the brands.
class LegacyDeviceSelectionScreen final : public LegacyRCSScreen
{
public:
    LegacyDeviceSelectionScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyDeviceSelectionScreen() override;

private:
    RCSButtonMenu mMenu;
    RCSBrandLimitNotices mNotices;
};

} // namespace pavo_localui
