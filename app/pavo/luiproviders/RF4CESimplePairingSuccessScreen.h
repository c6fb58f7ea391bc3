#pragma once

#include "RF4CEScreen.h"

namespace pavo_localui {

// The remote is paired; Select leaves remote setup.
class RF4CESimplePairingSuccessScreen final : public RF4CEScreen
{
public:
    RF4CESimplePairingSuccessScreen(std::string screenName, RF4CERCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CESimplePairingSuccessScreen() override;
};

} // namespace pavo_localui
