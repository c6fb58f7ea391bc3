/*
 * Starts a settings copy from the first button and learns the outcome later as a screen event; the
 * second button goes back. Success replaces this screen, so Back does not return to it, while
 * failure is pushed on top and Back leads here again.
 */
#include "XMPCopySettingsScreen.h"

#include "RCS.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

XMPCopySettingsScreen::XMPCopySettingsScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPAcquireCodeScreen(std::move(screenName), provider)
{
}

XMPCopySettingsScreen::~XMPCopySettingsScreen() = default;

void XMPCopySettingsScreen::screenEnabled()
{
    mAcquireActive = false;
    resetFocus();
}

void XMPCopySettingsScreen::screenDisabled()
{
    // The screen can be left while a copy is still under way, and the notice must not outlast it.
    hideAcquireNotice();
}

void XMPCopySettingsScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    if (event == XMPRCSProvider::kCopySettingsResultSuccess) {
        KZ_LOG(5, "Copy settings was successful");
        mScreenManager->replaceScreen(XMPRCSProvider::kSettingsCopied_ScreenName, false);
    } else if (event == XMPRCSProvider::kCopySettingsResultFailure) {
        KZ_LOG(5, "Copy settings was unsuccessful");
        mScreenManager->pushScreen(XMPRCSProvider::kCodeTransmitResult_ScreenName, false);
    }
}

void XMPCopySettingsScreen::selectPressed()
{
    if (mFirstButton->isFocused()) {
        showAcquireNotice();
        // The result screen tells a failed copy by the provider's
        // operation: without this it would report the code or volume
        // lock programmed earlier in the run.
        mXMPProvider->mSetupState = XMPRCSProvider::kSetupNone;
        // The copy is started last, with the notice up and the state set, so even a failure
        // reported at once is shown as a failed copy.
        if (pavo_rcs::RCS* service = rcs())
            service->copyPrograms();
    } else if (mSecondButton->isFocused()) {
        Back();
    }
}

} // namespace pavo_localui
