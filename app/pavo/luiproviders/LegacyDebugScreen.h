#pragma once

#include "LegacyRCSScreen.h"

namespace pavo_localui {

// A tester's way into the legacy setup: the first key tells the provider
// which remote is in use, Select opens the setup in its normal mode.
class LegacyDebugScreen final : public LegacyRCSScreen
{
public:
    LegacyDebugScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyDebugScreen() override;

private:
    bool mKeyStateLoaded;
};

} // namespace pavo_localui
