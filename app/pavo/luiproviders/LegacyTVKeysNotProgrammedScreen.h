#pragma once

#include "LegacyRCSScreen.h"
#include "RCSButtonMenu.h"

namespace pavo_localui {

// A TV key was pressed that the remote has no code for: program the remote
// now, or leave.
class LegacyTVKeysNotProgrammedScreen final : public LegacyRCSScreen
{
public:
    LegacyTVKeysNotProgrammedScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyTVKeysNotProgrammedScreen() override;

private:
    // Run after the key: the local UI starts no element from inside a key.
    void startProgramming(pavo_rendering::InputEvent event);

    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
