#pragma once

#include "RF4CEScreen.h"

namespace pavo_localui {

// The RF4CE remote was unpaired and its settings reset before this screen
// came: Select, Back or Left (on their press) return, telling the provider
// which remote pressed them.
class RF4CEResetRemoteScreen final : public RF4CEScreen
{
public:
    RF4CEResetRemoteScreen(std::string screenName, RF4CERCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CEResetRemoteScreen() override;
};

} // namespace pavo_localui
