/*
 * Waits for a press of Dash, then replaces itself with the screen the derived class named, so Back
 * from there skips this step. Other key presses go to the base handling.
 */
#include "XMPDashConfirmScreen.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

// The name is kept as a bare pointer, so it must outlive the screen, as a string literal does.
XMPDashConfirmScreen::XMPDashConfirmScreen(std::string screenName, XMPRCSProvider* provider, const char* nextScreen)
    : XMPScreen(std::move(screenName), provider), mNextScreen(nextScreen)
{
}

XMPDashConfirmScreen::~XMPDashConfirmScreen() = default;

bool XMPDashConfirmScreen::storeForegroundRefs()
{
    mConfirmationBox = findNamed<kz_widgets::Button>(mForeground.get(), "RcsConfirmationBox");
    return mConfirmationBox.get() != nullptr;
}

void XMPDashConfirmScreen::screenEnabled()
{
    // Removes the dash left by an earlier visit.
    mConfirmationBox->setText("");
}

bool XMPDashConfirmScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (event.key != Keys::kKeyDash)
        return LocalUIScreen::handleUIKey(event, flag);
    mLastKey = event;
    // The dash shows in the box before the next screen covers it.
    mConfirmationBox->setText("-");
    redraw();
    if (mScreenManager)
        mScreenManager->replaceScreen(mNextScreen, false);
    return true;
}

} // namespace pavo_localui
