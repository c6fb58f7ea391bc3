#pragma once

#include "RF4CEScreen.h"

namespace pavo_localui {

// The settings are in the new remote; Select goes on to programming.
class RF4CESettingsCopiedScreen final : public RF4CEScreen
{
public:
    RF4CESettingsCopiedScreen(std::string screenName, RF4CERCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CESettingsCopiedScreen() override;
};

} // namespace pavo_localui
