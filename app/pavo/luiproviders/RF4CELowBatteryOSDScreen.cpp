/*
 * Runs a two-button notice in which the channel keys move the focus just as Up and Down do. Select
 * on the second button opens the battery information, and otherwise closes the notice as Back
 * does.
 */
#include "RF4CELowBatteryOSDScreen.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

RF4CELowBatteryOSDScreen::RF4CELowBatteryOSDScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CELowBatteryOSDScreen::~RF4CELowBatteryOSDScreen() = default;

bool RF4CELowBatteryOSDScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "SmallOptionOSDButtons", 2))
        return false;
    mMenu.resetFocus();
    return true;
}

bool RF4CELowBatteryOSDScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return LocalUIScreen::handleUIKey(event, flag);
    mLastKey = event;
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyUp:
        mMenu.button(1)->deselect();
        mMenu.setFocused(mMenu.grid()->selectAndGetNextWidget(GridContainer::kUp, true, false));
        // The grid moves the selection and the menu is told where it landed, because Select
        // decides by focusedRow().
        break;
    case Keys::kKeyChannelDown:
    case Keys::kKeyDown:
        mMenu.setFocused(mMenu.grid()->selectAndGetNextWidget(GridContainer::kDown, true, false));
        break;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        Back();
        return true;
    case Keys::kKeySelect:
        // Replacing the notice, not pushing over it, means that going back from the information
        // doesn't return here.
        if (mMenu.focusedRow() == 1 && mScreenManager)
            mScreenManager->replaceScreen("RF4CE_MoreBatteryInfo", false);
        else
            Back();
        return true;
    case Keys::kKeyExit:
        Exit();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
    // Only the movement keys get this far; the other cases have returned.
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

} // namespace pavo_localui
