/*
 * Runs the menu from which the keys of a remote are programmed. A press goes first to a
 * brand-limit notice if one is up, then to menu navigation, and last to the action of the focused
 * row. The TV and AV rows set the provider's mode before moving on, because later steps work on
 * the mode held there. Resetting the remote is the one row that acts on the release.
 */
#include "LegacyProgramRemoteScreen.h"

#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

// The values are compared with mMenu.focusedRow() and kRows is the count given to find(), so a new
// row belongs before kRows.
enum Row { kAV1 = 0, kAV2 = 1, kTV = 2, kReset = 3, kMultiBox = 4, kRows = 5 };

} // namespace

LegacyProgramRemoteScreen::LegacyProgramRemoteScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyProgramRemoteScreen::~LegacyProgramRemoteScreen() = default;

bool LegacyProgramRemoteScreen::storeForegroundRefs()
{
    if (!mMenu.find(getForeground(), "RcsButtonMenu", kRows))
        return false;
    // The notices come from two other screens looked up by name, so those must be registered
    // before this can succeed.
    if (!mNotices.find(mScreenManager, "OSD_Legacy_OneBrandAway", "OSD_Legacy_OverBrandLimit",
                       "Legacy_BrandSelection"))
        return false;
    mMenu.resetFocus();
    return true;
}

void LegacyProgramRemoteScreen::screenEnabled()
{
    // Stepping back from here must not land on the IR/RF set-up again.
    if (mScreenManager)
        mScreenManager->removeScreen("Legacy_IRRFSetup", false);
}

void LegacyProgramRemoteScreen::screenDisabled()
{
    // A notice still up is taken down on leaving and the focus returns to the button grid, so the
    // screen does not come back with the notice in front.
    mNotices.hide(getForeground());
    if (getForeground())
        getForeground()->setFocus(mMenu.grid());
}

void LegacyProgramRemoteScreen::resetFocus()
{
    mMenu.resetFocus();
}

bool LegacyProgramRemoteScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released) {
        // Resetting the remote acts on the release, so the press that chose
        // it is not taken by the reset screen as well.
        if (event.key == Keys::kKeySelect && mMenu.focusedRow() == kReset && !mNotices.shown() && mScreenManager)
            mScreenManager->pushScreen("Legacy_ResetRemote", false);
        return true;
    }
    if (mNotices.shown() && mNotices.handleKey(event.key, getForeground(), mMenu))
        return true;
    // While a notice is still up, a key it did not take goes to the base class and cannot move or
    // trigger the menu behind it.
    if (mNotices.shown())
        return LocalUIScreen::handleUIKey(event, flag);
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (mMenu.focusedRow()) {
    case kMultiBox:
        if (mScreenManager)
            mScreenManager->pushScreen("Legacy_MultiBoxConfirm", false);
        break;
    case kTV:
        // Setting TV mode also selects the TV device in the provider, so this row can go straight
        // to the brand check. The AV rows still need a device, which the next screen asks for.
        mRCSProvider->setRemoteMode("TV");
        mNotices.showOrOpenBrands(programState(), getForeground(), 6);
        break;
    case kAV1:
    case kAV2:
        mRCSProvider->setRemoteMode(mMenu.focusedRow() == kAV1 ? "AV1" : "AV2");
        if (mScreenManager)
            mScreenManager->pushScreen("Legacy_DeviceSelection", false);
        break;
    // Listed so that the press is not logged as an invalid focus; the release does the work.
    case kReset:
        break;
    default: {
        kz_widgets::Widget* focused = mMenu.grid() ? mMenu.grid()->getCurrentFocus() : nullptr;
        KZ_LOG(2, "Invalid focus on Program Remote Screen: [%s]", focused ? focused->getName().c_str() : "");
        break;
    }
    }
    return true;
}

} // namespace pavo_localui
