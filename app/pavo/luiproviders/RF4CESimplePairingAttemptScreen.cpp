/*
 * Asks for pairing as soon as the screen is shown, with no key press, then waits for the service's
 * result to arrive as a screen event and swaps itself for the success or failure screen. It sets
 * no time-out of its own: without a result the screen stays until a key leaves it. Select gives up
 * on RF by choosing IR and exiting.
 */
#include "RF4CESimplePairingAttemptScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CESimplePairingAttemptScreen::RF4CESimplePairingAttemptScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CESimplePairingAttemptScreen::~RF4CESimplePairingAttemptScreen() = default;

bool RF4CESimplePairingAttemptScreen::storeForegroundRefs()
{
    mThinkBar = findRCSWidget<kz_widgets::Icon>(mForeground.get(), "SmallOSDThinkBar");
    if (!mThinkBar)
        return false;
    // Read once, here, so that each showing starts the bar from the same place.
    mThinkBarOrigin = mThinkBar->getParentOrigin();
    return true;
}

void RF4CESimplePairingAttemptScreen::screenEnabled()
{
    startRCSThinkBar(mScreenManager, mThinkBar.get(), mThinkBarOrigin);
    KZ_LOG(6, "QUICK PAIRING STARTED!");
    if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
        rcs->pairRemote();
}

void RF4CESimplePairingAttemptScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    // The texts must match exactly; other events leave the screen waiting.
    if (event == "Pairing Result Success") {
        KZ_LOG(5, "Pairing was successful");
        mScreenManager->replaceScreen("RF4CE_SimplePairingSuccess", false);
    } else if (event == "Pairing Result Failure") {
        KZ_LOG(5, "Pairing was unsuccessful");
        mScreenManager->replaceScreen("RF4CE_SimplePairingFail", false);
    }
}

bool RF4CESimplePairingAttemptScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    switch (event.key) {
    case Keys::kKeySelect:
        if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
            rcs->setRemoteType("IR");
        Exit();
        return true;
    // Consumed here so they do not reach LocalUIScreen's own handling.
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
