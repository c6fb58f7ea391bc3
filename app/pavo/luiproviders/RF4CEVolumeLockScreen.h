#pragma once

#include "RCSButtonMenu.h"
#include "RCSWaitingNotice.h"
#include "RF4CEScreen.h"

#include "TextBox.h"

namespace pavo_localui {

// Chooses the device whose volume the remote's volume keys work: the audio
// device, the TV, or back. While the service talks to the remote the
// borrowed "please wait" notice covers the menu and keys only log.
class RF4CEVolumeLockScreen final : public RF4CEScreen
{
public:
    RF4CEVolumeLockScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    bool isWaiting() const { return mNotice.shown(); }

protected:
    ~RF4CEVolumeLockScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[2];
    RCSWaitingNotice mNotice;
    RCSButtonMenu mMenu;
};

} // namespace pavo_localui
