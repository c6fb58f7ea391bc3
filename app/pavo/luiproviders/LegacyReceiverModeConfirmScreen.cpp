/*
 * Waits for the Dash key, echoes it in the confirmation box and hands over to the reset screen;
 * other keys go to the base class.
 */
#include "LegacyReceiverModeConfirmScreen.h"

#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"

namespace pavo_localui {

LegacyReceiverModeConfirmScreen::LegacyReceiverModeConfirmScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyReceiverModeConfirmScreen::~LegacyReceiverModeConfirmScreen() = default;

bool LegacyReceiverModeConfirmScreen::storeForegroundRefs()
{
    mConfirmationBox = findRCSWidget<kz_widgets::Button>(mForeground.get(), "RcsConfirmationBox");
    // False reports a missing box; the methods below use the pointer unchecked and rely on it
    // being found.
    return mConfirmationBox != nullptr;
}

void LegacyReceiverModeConfirmScreen::screenEnabled()
{
    LocalUIScreen::screenEnabled();
    // Clears the dash a former visit may have left.
    mConfirmationBox->setText("");
}

bool LegacyReceiverModeConfirmScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (event.key != pavo_rendering::InputEventEnums::kKeyDash)
        return LocalUIScreen::handleUIKey(event, flag);
    mLastKey = event;
    mConfirmationBox->setText("-");
    if (mScreenManager) {
        // The update comes before the replacement, while the box with the dash is still on the
        // current screen.
        mScreenManager->update();
        mScreenManager->replaceScreen("Legacy_ResetReceiverMode", false);
    }
    return true;
}

} // namespace pavo_localui
