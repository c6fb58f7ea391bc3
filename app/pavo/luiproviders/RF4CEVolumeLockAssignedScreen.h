#pragma once

#include "RF4CEScreen.h"

namespace pavo_localui {

// The volume keys now work the chosen device; Select goes back.
class RF4CEVolumeLockAssignedScreen final : public RF4CEScreen
{
public:
    RF4CEVolumeLockAssignedScreen(std::string screenName, RF4CERCSProvider* provider);

    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CEVolumeLockAssignedScreen() override;
};

} // namespace pavo_localui
