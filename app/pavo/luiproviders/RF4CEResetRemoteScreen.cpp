/*
 * Dismisses itself on a key press and does no unpairing; RF4CERemoteControlScreen requests that
 * before it pushes this screen.
 */
#include "RF4CEResetRemoteScreen.h"

#include "RF4CERCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

RF4CEResetRemoteScreen::RF4CEResetRemoteScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEResetRemoteScreen::~RF4CEResetRemoteScreen() = default;

bool RF4CEResetRemoteScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // The release of the Select that opened this screen may arrive here and must not count as a
    // key.
    if (event.released)
        return true;
    mLastKey = event;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        mRCSProvider->loadInputKeyState(event);
        Back();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
