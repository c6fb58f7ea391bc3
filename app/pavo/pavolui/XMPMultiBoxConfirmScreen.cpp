/*
 * Ties the shared confirm screen to the receiver code screen, which it is given as its
 * destination.
 */
#include "XMPMultiBoxConfirmScreen.h"

#include "XMPRCSProvider.h"

namespace pavo_localui {

XMPMultiBoxConfirmScreen::XMPMultiBoxConfirmScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPDashConfirmScreen(std::move(screenName), provider, XMPRCSProvider::kMultiBox_ScreenName)
{
}

XMPMultiBoxConfirmScreen::~XMPMultiBoxConfirmScreen() = default;

} // namespace pavo_localui
