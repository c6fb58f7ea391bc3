/*
 * Routes a three-row menu: the first two rows push RF or IR setup on top of this screen, which
 * stays on the stack beneath them, and the third exits. Presses go to the menu first, and what it
 * declines, apart from Select, goes on to the base screen. Focus is reset both when the widgets
 * are found and when the screen is enabled.
 */
#include "RF4CEGuidedIRRFSetupScreen.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CEGuidedIRRFSetupScreen::RF4CEGuidedIRRFSetupScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEGuidedIRRFSetupScreen::~RF4CEGuidedIRRFSetupScreen() = default;

bool RF4CEGuidedIRRFSetupScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 3))
        return false;
    mMenu.resetFocus();
    return true;
}

void RF4CEGuidedIRRFSetupScreen::screenEnabled()
{
    resetFocus();
}

void RF4CEGuidedIRRFSetupScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool RF4CEGuidedIRRFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    // The cases follow the row order of the grid, whose three rows storeForegroundRefs() asks for.
    switch (mMenu.focusedRow()) {
    case 0:
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_RFSetup", false);
        break;
    case 1:
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_IRSetup", false);
        break;
    case 2:
        Exit();
        break;
    default:
        break;
    }
    return true;
}

} // namespace pavo_localui
