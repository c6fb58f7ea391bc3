#pragma once

#include "LegacyRCSScreen.h"

namespace pavo_localui {

// The legacy remote is back to its defaults: every time the screen comes on
// top the receiver code returns to the default, multi-box mode ends and the
// remote type becomes IR. Select acts on its release, Back and Left on
// their press.
class LegacyResetRemoteScreen final : public LegacyRCSScreen
{
public:
    LegacyResetRemoteScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyResetRemoteScreen() override;
};

} // namespace pavo_localui
