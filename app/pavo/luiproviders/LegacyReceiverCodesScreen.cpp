/*
 * Shows the prompt followed by the provider's code for the current receiver code, and goes back on
 * Select.
 */
#include "LegacyReceiverCodesScreen.h"

#include "LegacyRCSProvider.h"
#include "RCSButtonMenu.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

namespace pavo_localui {

LegacyReceiverCodesScreen::LegacyReceiverCodesScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyReceiverCodesScreen::~LegacyReceiverCodesScreen() = default;

bool LegacyReceiverCodesScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* codes = findRCSWidget<kz_widgets::TextBox>(background, "RcsCodesList");
    if (!codes)
        return false;
    // The provider gives "" for a receiver code outside its table, and the line then ends after
    // the blank.
    codes->setText(mStringManager->requestString("RCS.ProgramRemote.UseCode") + " " +
                   mRCSProvider->getReceiverModeRemoteCode());
    return true;
}

bool LegacyReceiverCodesScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Releases are swallowed here, so one Select press goes back once and its release does not
    // reach the base class.
    if (event.released)
        return true;
    if (event.key == pavo_rendering::InputEventEnums::kKeySelect) {
        mLastKey = event;
        Back();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
