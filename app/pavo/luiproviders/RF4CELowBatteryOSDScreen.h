#pragma once

#include "RCSButtonMenu.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// The remote's battery runs low: close the notice, or read more about it.
class RF4CELowBatteryOSDScreen final : public RF4CEScreen
{
public:
    RF4CELowBatteryOSDScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CELowBatteryOSDScreen() override;

private:
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
