#pragma once

#include "LegacyRCSScreen.h"

namespace pavo_localui {

// The code the user keys into the remote so that it sends this box's new
// receiver code.
class LegacyReceiverCodesScreen final : public LegacyRCSScreen
{
public:
    LegacyReceiverCodesScreen(std::string screenName, LegacyRCSProvider* provider);

    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~LegacyReceiverCodesScreen() override;
};

} // namespace pavo_localui
