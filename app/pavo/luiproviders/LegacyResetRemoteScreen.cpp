/*
 * Resets the remote's settings when the screen is enabled, then waits for a key that leads back.
 * The provider ends multi-box mode, and the remote control service, reached through the local UI,
 * takes the remote type; the key handling changes no remote setting.
 */
#include "LegacyResetRemoteScreen.h"

#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kResetRemoteType[] = "IR";

} // namespace

LegacyResetRemoteScreen::LegacyResetRemoteScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyResetRemoteScreen::~LegacyResetRemoteScreen() = default;

void LegacyResetRemoteScreen::screenEnabled()
{
    mRCSProvider->resetMultiBoxMode();
    // Without a local UI or a remote control service the type stays as it was, though the
    // multi-box reset has already run.
    if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
        rcs->setRemoteType(kResetRemoteType);
    KZ_LOG(5, "Remote reset: receiver code [%s], remote type [%s]", mRCSProvider->getReceiverCode().c_str(),
           kResetRemoteType);
}

bool LegacyResetRemoteScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released) {
        if (event.key == Keys::kKeySelect)
            Back();
        return true;
    }
    mLastKey = event;
    if (event.key == Keys::kKeyBack || event.key == Keys::kKeyLeft) {
        Back();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
