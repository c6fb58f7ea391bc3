/*
 * Puts the box back to single-box use on entry and then just waits for a key to leave.
 */
#include "LegacyResetReceiverModeScreen.h"

#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"

#include "InputEventEnums.h"

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

LegacyResetReceiverModeScreen::LegacyResetReceiverModeScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyResetReceiverModeScreen::~LegacyResetReceiverModeScreen() = default;

void LegacyResetReceiverModeScreen::screenEnabled()
{
    // The reset runs before any key is read, so leaving with Back does not cancel it. It also runs
    // again whenever the screen is enabled again.
    mRCSProvider->resetMultiBoxMode();
    // The provider's reset is called even without a service; the remote type is then left as it
    // is.
    if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
        rcs->setRemoteType("IR");
}

bool LegacyResetReceiverModeScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // All three keys do the same, as there is nothing left to choose.
    if (event.key == Keys::kKeyBack || event.key == Keys::kKeyLeft || event.key == Keys::kKeySelect) {
        mLastKey = event;
        Back();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
