/*
 * Redraws on a press of the up, down and channel keys, takes key releases without acting on them,
 * and leaves the other presses to the base screen.
 */
#include "XMPDebugScreen.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPDebugScreen::XMPDebugScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPDebugScreen::~XMPDebugScreen() = default;

bool XMPDebugScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Releases count as handled, so one keystroke redraws once.
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        redraw();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
