/*
 * Passes the first key press after each enabling to the provider, and on Select forces the normal
 * setup mode and pushes the setup screen.
 */
#include "LegacyDebugScreen.h"

#include "LegacyRCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

LegacyDebugScreen::LegacyDebugScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider), mKeyStateLoaded(false)
{
}

LegacyDebugScreen::~LegacyDebugScreen() = default;

void LegacyDebugScreen::screenEnabled()
{
    mKeyStateLoaded = false;
}

bool LegacyDebugScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Releases count as handled, so a press and its release act once.
    if (event.released)
        return true;
    mLastKey = event;
    // Comes before the Select test, so that a first press of Select also loads the key state
    // before the setup opens.
    if (!mKeyStateLoaded) {
        mRCSProvider->loadInputKeyState(event);
        mKeyStateLoaded = true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    KZ_LOG(5, "Starting normal setup mode!");
    mRCSProvider->forceNormalSetupMode();
    if (mScreenManager)
        mScreenManager->pushScreen("Legacy_RemoteControl", false);
    return true;
}

} // namespace pavo_localui
