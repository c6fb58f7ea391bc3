#pragma once

#include "RF4CEScreen.h"

namespace pavo_localui {

// The RF4CE remote goes on in IR: confirmed with Select (or Back, Left),
// after which the IR/RF choice is taken off the stack so that Back lands
// on the screen before it.
class RF4CEIRSetupScreen final : public RF4CEScreen
{
public:
    RF4CEIRSetupScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CEIRSetupScreen() override;
};

} // namespace pavo_localui
