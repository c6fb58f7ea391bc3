#pragma once

#include "RCSButtonMenu.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// The first screen of guided setup: pair the remote for RF, keep it in IR,
// or leave.
class RF4CEGuidedIRRFSetupScreen final : public RF4CEScreen
{
public:
    RF4CEGuidedIRRFSetupScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CEGuidedIRRFSetupScreen() override;

private:
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
