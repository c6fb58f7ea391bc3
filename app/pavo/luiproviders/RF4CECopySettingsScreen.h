#pragma once

#include "RCSButtonMenu.h"
#include "RCSWaitingNotice.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// Copies the programmed TV and audio codes into a newly paired remote, or
// goes on to programming. While the service copies, the borrowed
// acquire-code notice covers the menu and keys only log.
class RF4CECopySettingsScreen final : public RF4CEScreen
{
public:
    RF4CECopySettingsScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CECopySettingsScreen() override;

private:
    RCSWaitingNotice mNotice;
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
