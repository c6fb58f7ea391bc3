#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace pavo_localui {

// "XMP_SetupInstructions": how to hold the remote, then the start of what
// the provider's flow prepared, a TV code or the volume lock, with the
// acquire-code notice over the screen until the result arrives. A code
// result puts the result screen on top (it may come back here); a
// volume-lock result replaces this screen.
class XMPSetupInstructionsScreen : public XMPScreen
{
public:
    XMPSetupInstructionsScreen(std::string screenName, XMPRCSProvider* provider);

    void screenDisabled() override;
    void resetFocus() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateAcquireCodeLabel();

protected:
    ~XMPSetupInstructionsScreen() override;

private:
    enum ProgramTarget : int32_t { kProgramCode = 0, kProgramVolumeLock = 1, kProgramNothing = 2 };

    bool mAcquireActive;       // the notice is shown: programming started, no result yet
    int32_t mProgramTarget;    // ProgramTarget, from the provider's state when drawn
    Tolvane::SmartPtr<kz_widgets::Container> mAcquireOsd;
    Tolvane::SmartPtr<kz_widgets::TextBox> mAcquireText;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtonMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mFirstButton;
    Tolvane::SmartPtr<kz_widgets::Button> mSecondButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
