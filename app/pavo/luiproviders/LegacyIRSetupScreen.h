#pragma once

#include "LegacyRCSScreen.h"

namespace pavo_localui {

// The legacy remote goes on in IR: the service's remote type becomes IR as
// the screen opens; Select, Back or Left return to the IR/RF choice.
class LegacyIRSetupScreen final : public LegacyRCSScreen
{
public:
    LegacyIRSetupScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyIRSetupScreen() override;
};

} // namespace pavo_localui
