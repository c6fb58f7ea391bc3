#pragma once

#include "LegacyRCSScreen.h"
#include "RCSBrandLimitNotices.h"
#include "RCSButtonMenu.h"

namespace pavo_localui {

// The entry to programming a Legacy remote's keys: the AV1, AV2 and TV
// modes, resetting the remote and the multi-box set-up. The TV row checks
// the brand limit first; the AV rows leave that to the device selection.
class LegacyProgramRemoteScreen final : public LegacyRCSScreen
{
public:
    LegacyProgramRemoteScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyProgramRemoteScreen() override;

private:

    RCSButtonMenu mMenu;
    RCSBrandLimitNotices mNotices;
};

} // namespace pavo_localui
