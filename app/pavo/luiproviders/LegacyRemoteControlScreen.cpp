/*
 * Turns the four-button menu into pushes of the setup screens. The menu object owns the focus:
 * navigation keys go to it first, and Select then opens the screen for the focused row. Each
 * target is pushed, not swapped in, so this menu stays underneath for the flow to return to.
 */
#include "LegacyRemoteControlScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

LegacyRemoteControlScreen::LegacyRemoteControlScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyRemoteControlScreen::~LegacyRemoteControlScreen() = default;

bool LegacyRemoteControlScreen::storeForegroundRefs()
{
    // Fails unless the layout has the menu with its four buttons, which the row numbers below
    // depend on.
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 4))
        return false;
    mMenu.resetFocus();
    // Rows count from 0, so this is the IR/RF setup entry, the same row as case 1 below.
    mMenu.button(1)->disableWidget();
    return true;
}

bool LegacyRemoteControlScreen::modifyBackground(kz_widgets::Container*)
{
    // The background needs no changes, and true reports success.
    return true;
}

void LegacyRemoteControlScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool LegacyRemoteControlScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    if (!mScreenManager)
        return true;
    switch (mMenu.focusedRow()) {
    case 0:
        mScreenManager->pushScreen("Legacy_ProgramRemote");
        break;
    case 1:
        mScreenManager->pushScreen("Legacy_IRRFSetup");
        break;
    case 2: {
        pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
        // With multi-box mode on, the user must first confirm going back to one box. Without a
        // service the mode counts as off and the plain receiver-mode screen opens.
        mScreenManager->pushScreen(rcs && rcs->isMultiboxActivated() ? "Legacy_ReceiverModeConfirm"
                                                                      : "Legacy_ReceiverMode");
        break;
    }
    case 3:
        mScreenManager->pushScreen("Legacy_MultiBoxConfirm");
        break;
    default:
        break;
    }
    return true;
}

} // namespace pavo_localui
