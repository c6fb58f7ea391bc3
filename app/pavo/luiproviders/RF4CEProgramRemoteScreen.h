#pragma once

#include "RCSBrandLimitNotices.h"
#include "RCSButtonMenu.h"
#include "RF4CEScreen.h"
#include "TextBox.h"

namespace pavo_localui {

// The entry to programming an RF4CE remote's keys. It shows what the paired
// remote already controls and offers only the next sensible step: program
// the TV first, then the audio device, and the volume lock once both are
// set.
class RF4CEProgramRemoteScreen final : public RF4CEScreen
{
public:
    RF4CEProgramRemoteScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CEProgramRemoteScreen() override;

private:

    RCSButtonMenu mMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[2];
    RCSBrandLimitNotices mNotices;
};

} // namespace pavo_localui
