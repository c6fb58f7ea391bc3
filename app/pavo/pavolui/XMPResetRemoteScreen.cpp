/*
 * Sorts the keys of the confirmation: the low-battery key first, then releases, of which Select's
 * goes back, then presses, where Back and Left leave at once and the rest fall to the base screen.
 */
#include "XMPResetRemoteScreen.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPResetRemoteScreen::XMPResetRemoteScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPResetRemoteScreen::~XMPResetRemoteScreen() = default;

bool XMPResetRemoteScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    if (event.released) {
        if (event.key == Keys::kKeySelect)
            Back();
        // Other releases are consumed here, so the base handler below sees presses only.
        return true;
    }
    if (event.key == Keys::kKeyBack || event.key == Keys::kKeyLeft) {
        Back();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
