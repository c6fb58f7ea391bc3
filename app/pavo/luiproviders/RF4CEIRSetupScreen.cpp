/*
 * Confirms the move to IR. Back, Left and Select drop the IR/RF choice from the stack and go back,
 * while Exit leaves without removing it; these four keys are reported to the provider first, and
 * others go to the base screen.
 */
#include "RF4CEIRSetupScreen.h"

#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CEIRSetupScreen::RF4CEIRSetupScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEIRSetupScreen::~RF4CEIRSetupScreen() = default;

void RF4CEIRSetupScreen::screenEnabled()
{
    // The mode changes on enabling, not on Select, so the keys below confirm a change already
    // made.
    mRCSProvider->setInputTypeToIR();
}

bool RF4CEIRSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        // The confirming key tells the provider which remote is in use.
        mRCSProvider->loadInputKeyState(event);
        if (mScreenManager)
            mScreenManager->removeScreen("RF4CE_IRRFSetup", false);
        Back();
        return true;
    case Keys::kKeyExit:
        mRCSProvider->loadInputKeyState(event);
        Exit();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
