/*
 * Handles a page whose own keys only leave it: Back, Left and Select do the same thing, and other
 * presses go to the base screen.
 */
#include "XMPIRSetupScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPIRSetupScreen::XMPIRSetupScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPIRSetupScreen::~XMPIRSetupScreen() = default;

void XMPIRSetupScreen::screenEnabled()
{
    if (mScreenManager)
        mScreenManager->removeScreen(XMPRCSProvider::kRFSetup_ScreenName, false);
}

bool XMPIRSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Releases stop here, so one stroke of a key leaves the page once, on its press.
    if (passLowBatteryKey(event) || event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        Back();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
