#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_RemoteControl", the first screen of the setup: program the remote
// (behind a line-of-sight notice that also leads to the remote check), copy
// settings (only once some mode is programmed) and reset the remote, which
// acts on the release of Select so that the held key does not reach the
// confirmation.
class XMPRemoteControlScreen : public XMPScreen
{
public:
    XMPRemoteControlScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPRemoteControlScreen() override;

private:
    bool handleLineOfSightUIKeys(pavo_rendering::InputEvent event, bool flag);
    void hideLineOfSight();

    bool mLineOfSightShown;
    Tolvane::SmartPtr<kz_widgets::Container> mLineOfSightOsd;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtonMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mProgramButton;
    Tolvane::SmartPtr<kz_widgets::Button> mCopyButton;
    Tolvane::SmartPtr<kz_widgets::Button> mResetButton;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mOsdMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mOsdFirstButton;
    Tolvane::SmartPtr<kz_widgets::Button> mOsdSecondButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
