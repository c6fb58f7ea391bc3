#pragma once

#include "LegacyRCSScreen.h"

#include "Button.h"

namespace pavo_localui {

// Before the multi-box setup: keying Dash confirms and leads to the choice
// of receiver code.
class LegacyMultiBoxConfirmScreen final : public LegacyRCSScreen
{
public:
    LegacyMultiBoxConfirmScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyMultiBoxConfirmScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::Button> mConfirmationBox;
};

} // namespace pavo_localui
