#pragma once

#include "RF4CEScreen.h"

namespace pavo_localui {

// Every code set of the brand was tried; Select goes back to programming.
class RF4CENoCodeAvailableScreen final : public RF4CEScreen
{
public:
    RF4CENoCodeAvailableScreen(std::string screenName, RF4CERCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CENoCodeAvailableScreen() override;
};

} // namespace pavo_localui
