/*
 * Runs a menu of three rows (program, copy, reset) and a two-button line-of-sight notice that
 * comes up over it before programming. The widgets found by storeForegroundRefs must be in place
 * before the screen is enabled, as the later methods use most of them unchecked. mLineOfSightShown
 * decides whether the menu or the notice gets a key press. mFocus follows the menu alone, so the
 * row can be selected again when the notice closes.
 */
#include "XMPRemoteControlScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

XMPRemoteControlScreen::XMPRemoteControlScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mLineOfSightShown(false)
{
}

XMPRemoteControlScreen::~XMPRemoteControlScreen() = default;

bool XMPRemoteControlScreen::storeForegroundRefs()
{
    // The lookups go from each container to its cells, since a cell can only be sought in a grid
    // already found; the first missing widget ends the search with false.
    mButtonMenu = findNamed<GridContainer>(mForeground.get(), "RcsButtonMenu");
    if (!mButtonMenu)
        return false;
    mProgramButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 0, 0);
    if (!mProgramButton)
        return false;
    mCopyButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 1, 0);
    if (!mCopyButton)
        return false;
    mResetButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 2, 0);
    if (!mResetButton)
        return false;
    mLineOfSightOsd = findNotice(XMPRCSProvider::kLineOfSight_OsdName);
    if (!mLineOfSightOsd)
        return false;
    mOsdMenu = findNamed<GridContainer>(mLineOfSightOsd.get(), "SmallOptionOSDButtons");
    if (!mOsdMenu)
        return false;
    mOsdFirstButton = findCell<kz_widgets::Button>(mOsdMenu.get(), 0, 0);
    if (!mOsdFirstButton)
        return false;
    mOsdSecondButton = findCell<kz_widgets::Button>(mOsdMenu.get(), 1, 0);
    if (!mOsdSecondButton)
        return false;
    mFocus = mButtonMenu->selectAndGetNextWidget(GridContainer::kTop, true, false);
    return true;
}

void XMPRemoteControlScreen::screenEnabled()
{
    // One programmed mode is enough for the copy row: with text for AV1 alone it is enabled, with
    // all three texts empty it is disabled.
    const bool anyProgrammed = !mXMPProvider->mProgrammedTVInfo.empty() ||
                               !mXMPProvider->mProgrammedAV1Info.empty() ||
                               !mXMPProvider->mProgrammedAV2Info.empty();
    if (anyProgrammed)
        mCopyButton->enableWidget();
    else
        mCopyButton->disableWidget();
    mLineOfSightShown = false;
    resetFocus();
}

void XMPRemoteControlScreen::screenDisabled()
{
    if (mLineOfSightOsd)
        mForeground->removeWidget(mLineOfSightOsd.get());
    mLineOfSightShown = false;
}

void XMPRemoteControlScreen::resetFocus()
{
    // The focus may be on a lower row from the last visit, so that row is deselected before the
    // top one is selected; otherwise two rows could look chosen.
    if (mFocus)
        mFocus->deselect();
    mFocus = mButtonMenu->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

void XMPRemoteControlScreen::hideLineOfSight()
{
    mLineOfSightShown = false;
    mForeground->removeWidget(mLineOfSightOsd.get());
}

bool XMPRemoteControlScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    if (event.released) {
        // The reset waits for the release, and the service is asked before the reset screen is
        // pushed. Because enabling the screen puts the focus back on the top row, the release of a
        // Select pressed on an earlier screen does not start a reset.
        if (event.key == Keys::kKeySelect && !mLineOfSightShown && mFocus && mFocus.get() == mResetButton.get()) {
            mXMPProvider->resetRemote();
            push(XMPRCSProvider::kResetRemote_ScreenName);
        }
        return true;
    }
    if (mLineOfSightShown)
        return handleLineOfSightUIKeys(event, flag);
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        mFocus = moveFocus(mButtonMenu.get(), event.key);
        return true;
    case Keys::kKeySelect:
        if (mFocus && mFocus.get() == mProgramButton.get()) {
            mForeground->addWidget(mLineOfSightOsd.get());
            // The notice opens on its top button each time, whichever was chosen before, while
            // mFocus stays on the program row underneath.
            mOsdMenu->selectAndGetNextWidget(GridContainer::kTop, true, false);
            mLineOfSightShown = true;
            redraw();
        } else if (mFocus && mFocus.get() == mCopyButton.get()) {
            push(XMPRCSProvider::kCopySettings_ScreenName);
        }
        // The reset row acts on the release.
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

bool XMPRemoteControlScreen::handleLineOfSightUIKeys(pavo_rendering::InputEvent event, bool flag)
{
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        // The returned widget is not kept: Select asks the grid itself for its focus, and storing
        // it in mFocus would lose the menu row to return to.
        moveFocus(mOsdMenu.get(), event.key);
        return true;
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        hideLineOfSight();
        if (mFocus)
            mFocus->select();
        redraw();
        return true;
    case Keys::kKeySelect:
        if (mOsdMenu->getCurrentFocus() == mOsdFirstButton.get()) {
            hideLineOfSight();
            push(XMPRCSProvider::kProgramRemote_ScreenName);
        } else {
            // The notice goes when this screen is covered.
            push(XMPRCSProvider::kXMPCheck_ScreenName);
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
