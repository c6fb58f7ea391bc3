/*
 * Shows that RF pairing failed and offers a two-row menu whose meaning depends on the provider's
 * mode: try RF again, or go on without it. A low-battery notice can be laid over the screen, and
 * while it is up it gets the key presses before the menu does. The screen keeps no flow state of
 * its own: it asks the provider for the mode and the RF flag each time a row is selected.
 */
#include "RF4CERFSetupFailScreen.h"

#include "RCSPairingBackground.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

bool lowBatteryFeature()
{
    return Tolvane::Q600BcmPlatformSettings().hasRF4CELowBattery();
}

} // namespace

RF4CERFSetupFailScreen::RF4CERFSetupFailScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CERFSetupFailScreen::~RF4CERFSetupFailScreen() = default;

bool RF4CERFSetupFailScreen::modifyBackground(kz_widgets::Container* background)
{
    return modifyRCSPairingBackground(background, "RCS.RemoteSetup.RFSetupFail.Title",
                                      "RCS.RemoteSetup.RFSetupFailMsg2");
}

bool RF4CERFSetupFailScreen::storeForegroundRefs()
{
    // Both the two-row menu and the notice layout must be found, or the screen reports failure.
    // The menu is looked up first, and the notice isn't tried without it.
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 2) || !mNotice.find(mScreenManager))
        return false;
    mMenu.resetFocus();
    return true;
}

void RF4CERFSetupFailScreen::screenEnabled()
{
    // Set on each showing, since the mode can differ from one to the next. The label has to agree
    // with what selectRow() does for row 1.
    mMenu.button(1)->setLabel(mRCSProvider->isGuided() ? "RCS.RemoteSetup.IRSetup" : "Common.Continue", "", "");
    resetFocus();
}

void RF4CERFSetupFailScreen::resetFocus()
{
    mMenu.resetFocus();
}

void RF4CERFSetupFailScreen::screenDisabled()
{
    // Keeps the notice from still lying over the foreground when the screen is shown again.
    if (mNotice.isShown())
        mNotice.remove(mForeground.get());
}

void RF4CERFSetupFailScreen::handleScreenEvent(const std::string& event)
{
    // Only the event is ignored. The provider has already updated its RF flag by then, so after a
    // late success isRF() is true and selectRow() takes its other path for row 0.
    if (event == "Pairing Result Success" || event == "Pairing Result Failure")
        KZ_LOG(5, "Pairing result [%s] after the attempt ended, ignored", event.c_str());
}

bool RF4CERFSetupFailScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Key releases are swallowed, so one press acts once.
    if (event.released)
        return true;
    if (mNotice.isShown()) {
        KZ_LOG(5, "Key is handled by Low Battery OSD");
        return handleLowBatteryUIKeys(event, flag);
    }
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    switch (event.key) {
    case Keys::kKeyLowBatteryPairing:
        // The key counts as handled even when the feature is off; it then just does nothing.
        if (lowBatteryFeature()) {
            mNotice.show(mForeground.get());
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    case Keys::kKeyRF4CEProgram:
        // With the feature on, RF setup is pushed on top of this screen; without it the key gets
        // LocalUIScreen's default handling.
        if (!lowBatteryFeature())
            return LocalUIScreen::handleUIKey(event, flag);
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_RFSetup", false);
        return true;
    case Keys::kKeySelect:
        selectRow(mMenu.focusedRow());
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

void RF4CERFSetupFailScreen::selectRow(int row)
{
    if (!mScreenManager)
        return;
    const bool guided = mRCSProvider->isGuided();
    if (row == 0) {
        // Outside guided mode, a remote already flagged as RF has nothing to retry, so the flow
        // returns to the remote-control screen.
        if (!mRCSProvider->isRF() || guided) {
            mScreenManager->replaceScreen("RF4CE_RFSetup", false);
        } else {
            KZ_LOG(1, "Remote RF even though RF Pairing failed!");
            mScreenManager->popToScreen("RF4CE_RemoteControl", false);
        }
    } else if (row == 1) {
        // Guided setup walks on to IR setup. A normal flow returns to the remote-control screen,
        // while program and simple-pairing flows, which Start() opens on other screens, leave
        // altogether.
        if (guided)
            mScreenManager->replaceScreen("RF4CE_IRSetup", false);
        else if (!mRCSProvider->isProgram() && !mRCSProvider->isSimplePairing())
            mScreenManager->popToScreen("RF4CE_RemoteControl", false);
        else
            Exit();
    }
}

bool RF4CERFSetupFailScreen::handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag)
{
    mLastKey = event;
    if (mNotice.move(event.key)) {
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeyExit:
        // Only the notice closes: the failure screen stays.
        mNotice.remove(mForeground.get());
        break;
    case Keys::kKeySelect: {
        // Read before the notice is removed, because the choice is made on its focused row. Row 1
        // opens the battery information; any other row just closes the notice and redraws.
        const int row = mNotice.focusedRow();
        mNotice.remove(mForeground.get());
        if (row == 1 && mScreenManager) {
            mScreenManager->pushScreen("RF4CE_MoreBatteryInfo", false);
            return true;
        }
        break;
    }
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

} // namespace pavo_localui
