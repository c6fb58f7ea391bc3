/*
 * Adds nothing to the shared Dash confirmation but its target, the receiver-mode reset screen,
 * handed over in the constructor.
 */
#include "XMPReceiverModeConfirmScreen.h"

#include "XMPRCSProvider.h"

namespace pavo_localui {

XMPReceiverModeConfirmScreen::XMPReceiverModeConfirmScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPDashConfirmScreen(std::move(screenName), provider, XMPRCSProvider::kResetReceiverMode_ScreenName)
{
}

XMPReceiverModeConfirmScreen::~XMPReceiverModeConfirmScreen() = default;

} // namespace pavo_localui
