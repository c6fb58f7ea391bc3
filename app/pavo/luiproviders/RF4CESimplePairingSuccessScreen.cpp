/*
 * Handles one key of its own: a press of Select is recorded in mLastKey and exits, while
 * everything else, the release of Select included, goes to LocalUIScreen.
 */
#include "RF4CESimplePairingSuccessScreen.h"

#include "InputEventEnums.h"

namespace pavo_localui {

RF4CESimplePairingSuccessScreen::RF4CESimplePairingSuccessScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CESimplePairingSuccessScreen::~RF4CESimplePairingSuccessScreen() = default;

bool RF4CESimplePairingSuccessScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (!event.released && event.key == pavo_rendering::InputEventEnums::kKeySelect) {
        mLastKey = event;
        Exit();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
