#pragma once

#include "LegacyRCSScreen.h"
#include "RCSButtonMenu.h"

namespace pavo_localui {

// Setting the multi-box receiver code failed: the first button keeps the
// user here, the second leaves the local UI.
class LegacyOperationFailedScreen final : public LegacyRCSScreen
{
public:
    LegacyOperationFailedScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyOperationFailedScreen() override;

private:
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
