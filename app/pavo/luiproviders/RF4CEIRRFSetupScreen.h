#pragma once

#include "RCSDropDown.h"
#include "RF4CEScreen.h"

namespace pavo_localui {

// IR or RF for an RF4CE remote: a drop-down showing the remote's current
// mode and Continue. Continue (on its release) goes to the IR confirmation,
// to pairing, or back when nothing changes.
class RF4CEIRRFSetupScreen final : public RF4CEScreen
{
public:
    RF4CEIRRFSetupScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // The drop-down shows the provider's current mode again.
    void refreshIRRFSetting();

protected:
    ~RF4CEIRRFSetupScreen() override;

private:
    std::string currentChoice() const;
    void continueReleased();

    RCSDropDown mDropDown;
};

} // namespace pavo_localui
