#pragma once

#include "LegacyRCSScreen.h"

#include "Button.h"

namespace pavo_localui {

// Multi-box mode is on: keying Dash confirms going back to one box and
// leads to the reset.
class LegacyReceiverModeConfirmScreen final : public LegacyRCSScreen
{
public:
    LegacyReceiverModeConfirmScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyReceiverModeConfirmScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::Button> mConfirmationBox;
};

} // namespace pavo_localui
