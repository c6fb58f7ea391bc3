/*
 * Offers a two-row menu after a failed pairing. storeForegroundRefs binds mMenu to the
 * foreground's buttons and must succeed before the menu is used; handleUIKey then offers a press
 * to the menu first, so that it can move the focus, and acts on the focused row when the key is
 * Select. Other presses go on to LocalUIScreen.
 */
#include "RF4CESimplePairingFailScreen.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CESimplePairingFailScreen::RF4CESimplePairingFailScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CESimplePairingFailScreen::~RF4CESimplePairingFailScreen() = default;

bool RF4CESimplePairingFailScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "SmallOptionOSDButtons", 2))
        return false;
    mMenu.resetFocus();
    return true;
}

void RF4CESimplePairingFailScreen::screenEnabled()
{
    resetFocus();
}

void RF4CESimplePairingFailScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool RF4CESimplePairingFailScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    const int row = mMenu.focusedRow();
    // Row 0 needs the screen manager to switch screens; without one, Select is consumed and
    // nothing happens.
    if (row == 0 && mScreenManager)
        mScreenManager->replaceScreen("RF4CE_RFSetup", false);
    else if (row == 1)
        Exit();
    return true;
}

} // namespace pavo_localui
