/*
 * Replaces itself with the programming screen on a Select press and leaves other keys to
 * LocalUIScreen.
 */
#include "RF4CESettingsCopiedScreen.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

RF4CESettingsCopiedScreen::RF4CESettingsCopiedScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CESettingsCopiedScreen::~RF4CESettingsCopiedScreen() = default;

bool RF4CESettingsCopiedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Unlike on the sibling screens here, releases are not swallowed but passed on to
    // LocalUIScreen.
    if (!event.released && event.key == pavo_rendering::InputEventEnums::kKeySelect) {
        mLastKey = event;
        if (mScreenManager)
            mScreenManager->replaceScreen("RF4CE_ProgramRemote", false);
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
