/*
 * Switches the service to IR on opening and then waits for a key that leads back.
 */
#include "LegacyIRSetupScreen.h"

#include "LegacyRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

LegacyIRSetupScreen::LegacyIRSetupScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyIRSetupScreen::~LegacyIRSetupScreen() = default;

void LegacyIRSetupScreen::screenEnabled()
{
    // The type is set before the user goes back, so the IR/RF screen, which reads it again when
    // enabled, can show the new one.
    mRCSProvider->setRFMode(false);
}

bool LegacyIRSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    mLastKey = event;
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
