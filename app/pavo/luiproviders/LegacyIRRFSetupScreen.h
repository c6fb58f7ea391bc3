#pragma once

#include "LegacyRCSScreen.h"
#include "RCSDropDown.h"

namespace pavo_localui {

// IR or RF for a legacy remote: a drop-down showing the remote type the
// remote-control service has set, and Continue. The same type decides what
// Continue (on its release) does, so the screen never shows one mode and
// acts on another.
class LegacyIRRFSetupScreen final : public LegacyRCSScreen
{
public:
    LegacyIRRFSetupScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // The drop-down shows the service's remote type again.
    void refreshIRRFSetting();

protected:
    ~LegacyIRRFSetupScreen() override;

private:
    bool serviceInRF() const;
    void continueReleased();

    RCSDropDown mDropDown;
    std::string mShown;   // the choice the drop-down shows for the service's type
};

} // namespace pavo_localui
