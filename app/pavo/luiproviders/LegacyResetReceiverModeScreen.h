#pragma once

#include "LegacyRCSScreen.h"

namespace pavo_localui {

// Back to one box: multi-box mode off, the default receiver code, and the
// remote type IR, all done as the screen comes on top.
class LegacyResetReceiverModeScreen final : public LegacyRCSScreen
{
public:
    LegacyResetReceiverModeScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyResetReceiverModeScreen() override;
};

} // namespace pavo_localui
