#pragma once

#include "RCSButtonMenu.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// The remote is paired for RF. Guided setup offers programming the remote
// or leaving; the other flows have one button that goes on (or, after
// simple pairing, closes the setup).
class RF4CERFSetupSuccessScreen final : public RF4CEScreen
{
public:
    RF4CERFSetupSuccessScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CERFSetupSuccessScreen() override;

private:
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
