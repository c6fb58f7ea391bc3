#pragma once

#include "LegacyRCSScreen.h"
#include "RCSButtonMenu.h"

namespace pavo_localui {

// The Legacy remote-setup menu: program the remote, IR/RF setup (shown but
// not offered), receiver mode and multi-box setup. The focus stays where it
// was between visits.
class LegacyRemoteControlScreen final : public LegacyRCSScreen
{
public:
    LegacyRemoteControlScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyRemoteControlScreen() override;

private:
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
