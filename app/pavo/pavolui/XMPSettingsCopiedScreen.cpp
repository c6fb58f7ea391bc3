/*
 * On the press of Select, swaps this screen for the programming menu; all other events, releases
 * included, go to the base screen.
 */
#include "XMPSettingsCopiedScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

XMPSettingsCopiedScreen::XMPSettingsCopiedScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPSettingsCopiedScreen::~XMPSettingsCopiedScreen() = default;

bool XMPSettingsCopiedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (!event.released && event.key == pavo_rendering::InputEventEnums::kKeySelect) {
        mLastKey = event;
        if (mScreenManager)
            mScreenManager->replaceScreen(XMPRCSProvider::kProgramRemote_ScreenName, false);
        // Consumed even when there is no screen manager to make the switch.
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
