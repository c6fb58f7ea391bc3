/*
 * Runs a two-button menu whose first row starts remote programming and whose second row leaves.
 * The menu is bound to the foreground's widgets first, and key presses then move its focus or act
 * on the focused row. Programming is started through an event queued to the LUI thread, so the key
 * handler returns before it begins.
 */
#include "LegacyTVKeysNotProgrammedScreen.h"

#include "LocalUI.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

LegacyTVKeysNotProgrammedScreen::LegacyTVKeysNotProgrammedScreen(std::string screenName,
                                                                 LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyTVKeysNotProgrammedScreen::~LegacyTVKeysNotProgrammedScreen()
{
    // A queued startProgramming event points at this object, so it has to leave the queue before
    // the object goes away.
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

void LegacyTVKeysNotProgrammedScreen::startProgramming(pavo_rendering::InputEvent event)
{
    if (mLocalUI)
        mLocalUI->startProvider("com.vexacom.rvu.Remote.Program", event);
}

bool LegacyTVKeysNotProgrammedScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "LargeOptionOSDButtons", 2))
        return false;
    mMenu.resetFocus();
    return true;
}

void LegacyTVKeysNotProgrammedScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool LegacyTVKeysNotProgrammedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    GridContainer::GridDirection direction;
    if (event.key == Keys::kKeyChannelUp || event.key == Keys::kKeyUp)
        direction = GridContainer::kUp;
    else if (event.key == Keys::kKeyChannelDown || event.key == Keys::kKeyDown)
        direction = GridContainer::kDown;
    else if (event.key == Keys::kKeySelect) {
        const int row = mMenu.focusedRow();
        if (row == 0 && mLuiThread)
            (new Tolvane::AsyncEventAgent1<LegacyTVKeysNotProgrammedScreen, pavo_rendering::InputEvent>(
                 this, &LegacyTVKeysNotProgrammedScreen::startProgramming, event))
                ->send(mLuiThread);
        else if (row == 1)
            Exit();
        return true;
    } else {
        return LocalUIScreen::handleUIKey(event, flag);
    }
    // Only the four up and down keys get this far, as the other branches return, so direction is
    // set here.
    mMenu.setFocused(mMenu.grid()->selectAndGetNextWidget(direction, true, false));
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

} // namespace pavo_localui
