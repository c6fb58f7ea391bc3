/*
 * Waits for the Dash key, echoes it in the confirmation box and moves on to the receiver-code
 * screen; other presses go to the base class.
 */
#include "LegacyMultiBoxConfirmScreen.h"

#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

LegacyMultiBoxConfirmScreen::LegacyMultiBoxConfirmScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyMultiBoxConfirmScreen::~LegacyMultiBoxConfirmScreen() = default;

bool LegacyMultiBoxConfirmScreen::storeForegroundRefs()
{
    // A missing box makes this return false; screenEnabled() and the key handler use the pointer
    // unchecked.
    mConfirmationBox = findRCSWidget<kz_widgets::Button>(mForeground.get(), "RcsConfirmationBox");
    return mConfirmationBox != nullptr;
}

void LegacyMultiBoxConfirmScreen::screenEnabled()
{
    mConfirmationBox->setText("");
}

bool LegacyMultiBoxConfirmScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (event.key != pavo_rendering::InputEventEnums::kKeyDash)
        return LocalUIScreen::handleUIKey(event, flag);
    mLastKey = event;
    mConfirmationBox->setText("-");
    if (mScreenManager) {
        mScreenManager->update();
        // Replaced, not pushed, so stepping back from the code choice does not ask for the dash
        // again.
        mScreenManager->replaceScreen("Legacy_MultiBox", false);
    }
    return true;
}

} // namespace pavo_localui
