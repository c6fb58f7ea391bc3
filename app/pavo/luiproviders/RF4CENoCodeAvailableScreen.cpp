/*
 * Returns to the program-remote screen on a Select press by popping to it, which drops the screens
 * stacked above it, and leaves releases and other keys to the base screen.
 */
#include "RF4CENoCodeAvailableScreen.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

RF4CENoCodeAvailableScreen::RF4CENoCodeAvailableScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CENoCodeAvailableScreen::~RF4CENoCodeAvailableScreen() = default;

bool RF4CENoCodeAvailableScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (!event.released && event.key == pavo_rendering::InputEventEnums::kKeySelect) {
        mLastKey = event;
        if (mScreenManager)
            mScreenManager->popToScreen("RF4CE_ProgramRemote", false);
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
