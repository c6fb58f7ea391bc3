#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

namespace pavo_localui {

// What the screens that program the remote share: a two-button menu, the
// first button starting the work, the second going back, and the
// acquire-code notice that stands over the screen until the result comes.
// The screen says what Select on the menu does (selectPressed).
//
// Threads: the LUI thread.
class XMPAcquireCodeScreen : public XMPScreen
{
public:
    XMPAcquireCodeScreen(std::string screenName, XMPRCSProvider* provider);

    // Finds the menu, its buttons and the notice, and focuses the first
    // button; false when one is missing.
    bool storeForegroundRefs() override;
    void resetFocus() override;
    // While the notice stands only Exit gets through; a released key is
    // consumed unseen.
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateAcquireCodeLabel();

protected:
    ~XMPAcquireCodeScreen() override;

    virtual void selectPressed() = 0;
    void showAcquireNotice();
    void hideAcquireNotice();   // nothing when it is not shown

    bool mAcquireActive;   // the notice is shown: the work started, no result yet
    Tolvane::SmartPtr<kz_widgets::Container> mAcquireOsd;
    Tolvane::SmartPtr<kz_widgets::TextBox> mAcquireText;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtonMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mFirstButton;
    Tolvane::SmartPtr<kz_widgets::Button> mSecondButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
