#include "XMPReceiverModeConfirmScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPReceiverModeConfirmScreen::XMPReceiverModeConfirmScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPReceiverModeConfirmScreen::~XMPReceiverModeConfirmScreen() = default;

bool XMPReceiverModeConfirmScreen::storeForegroundRefs()
{
    mConfirmationBox = findNamed<kz_widgets::Button>(mForeground.get(), "RcsConfirmationBox");
    return mConfirmationBox.get() != nullptr;
}

void XMPReceiverModeConfirmScreen::screenEnabled()
{
    mConfirmationBox->setText("");
}

bool XMPReceiverModeConfirmScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (event.key != Keys::kKeyDash)
        return LocalUIScreen::handleUIKey(event, flag);
    mLastKey = event;
    // The dash shows in the box before the next screen covers it.
    mConfirmationBox->setText("-");
    redraw();
    if (mScreenManager)
        mScreenManager->replaceScreen(XMPRCSProvider::kResetReceiverMode_ScreenName, false);
    return true;
}

} // namespace pavo_localui
