#pragma once

#include "RCSButtonMenu.h"
#include "RCSLowBatteryNotice.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// Pairing for RF failed or timed out: try again, or go on without RF (IR
// setup in guided setup, back to the remote menu in the normal flow, out of
// the setup otherwise). On low-battery platforms the program key retries
// and key 1044 shows the low-battery notice.
class RF4CERFSetupFailScreen final : public RF4CEScreen
{
public:
    RF4CERFSetupFailScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;
    // A pairing result for an attempt that has already ended here.
    void handleScreenEvent(const std::string& event) override;

    bool handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag);

protected:
    ~RF4CERFSetupFailScreen() override;

private:
    void selectRow(int row);

    RCSButtonMenu mMenu;
    RCSLowBatteryNotice mNotice;
};

} // namespace pavo_localui
