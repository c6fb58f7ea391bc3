/*
 * Offers two buttons after a failed operation and acts on Select presses; releases are swallowed.
 */
#include "LegacyOperationFailedScreen.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

LegacyOperationFailedScreen::LegacyOperationFailedScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyOperationFailedScreen::~LegacyOperationFailedScreen() = default;

bool LegacyOperationFailedScreen::storeForegroundRefs()
{
    // Both rows must be found, or the screen reports that its widgets are missing and leaves the
    // focus alone.
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 2))
        return false;
    mMenu.resetFocus();
    return true;
}

void LegacyOperationFailedScreen::screenEnabled()
{
    resetFocus();
}

void LegacyOperationFailedScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool LegacyOperationFailedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    // Rows count from 0, so 1 is the second button and leaves through Exit(). Select on row 0 is
    // consumed with no further action.
    if (mMenu.focusedRow() == 1)
        Exit();
    return true;
}

} // namespace pavo_localui
