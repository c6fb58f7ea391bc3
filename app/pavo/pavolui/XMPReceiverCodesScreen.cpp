/*
 * Builds its directions from a localised lead-in and the code the provider finds for the current
 * multi-box mode. Select then unwinds the screen stack to the remote-control menu instead of
 * pushing a new screen.
 */
#include "XMPReceiverCodesScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "TextBox.h"
#include "pavocommon/StringManager.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPReceiverCodesScreen::XMPReceiverCodesScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPReceiverCodesScreen::~XMPReceiverCodesScreen() = default;

bool XMPReceiverCodesScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions = findNamed<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    const std::string useCode = mStringManager ? mStringManager->requestString("RCS.ProgramRemote.UseCode") : "";
    // A multi-box code outside the provider's table gives "", and the text then ends after the
    // space.
    directions->setText(useCode + " " + mXMPProvider->getReceiverModeRemoteCode());
    return true;
}

bool XMPReceiverCodesScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Select acts on its press; its release goes to the base class like the other keys.
    if (!event.released && event.key == Keys::kKeySelect) {
        mLastKey = event;
        if (mScreenManager)
            mScreenManager->popToScreen(XMPRCSProvider::kRemoteControl_ScreenName, false);
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
