#pragma once

#include "RCSButtonMenu.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// A tester's way into the RF4CE setup: normal setup, guided setup, or a
// factory reset of the paired remote; the program key starts simple
// pairing once per visit. The first key tells the provider which remote is
// in use.
class RF4CEDebugScreen final : public RF4CEScreen
{
public:
    RF4CEDebugScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CEDebugScreen() override;

private:
    RCSButtonMenu mMenu;
    bool mKeyStateLoaded;
    bool mPairingStarted;
};

} // namespace pavo_localui
