#pragma once

#include "RCSButtonMenu.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// Pairing failed: try the RF setup that walks through pairing, or leave.
class RF4CESimplePairingFailScreen final : public RF4CEScreen
{
public:
    RF4CESimplePairingFailScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CESimplePairingFailScreen() override;

private:
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
