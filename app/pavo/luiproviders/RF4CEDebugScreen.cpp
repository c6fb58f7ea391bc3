/*
 * Handles each press in a fixed order: it is stored, handed to the provider if it is the first
 * since the screen was enabled, offered to the menu, and then matched against the program key and
 * Select. Setup and pairing modes are forced on the provider before the matching screen is pushed,
 * so that screen opens with the mode already set.
 */
#include "RF4CEDebugScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CEDebugScreen::RF4CEDebugScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider), mKeyStateLoaded(false), mPairingStarted(false)
{
}

RF4CEDebugScreen::~RF4CEDebugScreen() = default;

bool RF4CEDebugScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 3))
        return false;
    mMenu.resetFocus();
    return true;
}

void RF4CEDebugScreen::screenEnabled()
{
    // Both flags are per visit: clearing them allows one more pairing start and has the next press
    // reported to the provider again.
    mPairingStarted = false;
    mKeyStateLoaded = false;
}

bool RF4CEDebugScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    // Comes before the menu sees the key, so even an arrow press counts as the first key.
    if (!mKeyStateLoaded) {
        mRCSProvider->loadInputKeyState(event);
        mKeyStateLoaded = true;
    }
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key == Keys::kKeyRF4CEProgram) {
        if (!mPairingStarted) {
            KZ_LOG(5, "Starting simple pairing mode!");
            mRCSProvider->forceSimplePairingMode();
            if (mScreenManager)
                mScreenManager->pushScreen("RF4CE_SimplePairingAttempt", false);
            // Further presses of the program key are consumed without effect until screenEnabled()
            // clears this.
            mPairingStarted = true;
        }
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (mMenu.focusedRow()) {
    case 0:
        KZ_LOG(5, "Starting normal setup mode!");
        mRCSProvider->forceNormalSetupMode();
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_RemoteControl", false);
        break;
    case 1:
        KZ_LOG(5, "Starting guided setup mode!");
        mRCSProvider->forceGuidedSetupMode();
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_GuidedIRRFSetup", false);
        break;
    case 2:
        KZ_LOG(5, "Running factory reset on RCS");
        // The reset needs both the local UI and its service; without either the row does nothing.
        // No screen follows.
        if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
            rcs->resetRemote(1);
        break;
    default:
        break;
    }
    return true;
}

} // namespace pavo_localui
