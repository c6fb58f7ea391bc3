#include "XMPMultiBoxConfirmScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPMultiBoxConfirmScreen::XMPMultiBoxConfirmScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPMultiBoxConfirmScreen::~XMPMultiBoxConfirmScreen() = default;

bool XMPMultiBoxConfirmScreen::storeForegroundRefs()
{
    mConfirmationBox = findNamed<kz_widgets::Button>(mForeground.get(), "RcsConfirmationBox");
    return mConfirmationBox.get() != nullptr;
}

void XMPMultiBoxConfirmScreen::screenEnabled()
{
    mConfirmationBox->setText("");
}

bool XMPMultiBoxConfirmScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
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
        mScreenManager->replaceScreen(XMPRCSProvider::kMultiBox_ScreenName, false);
    return true;
}

} // namespace pavo_localui
