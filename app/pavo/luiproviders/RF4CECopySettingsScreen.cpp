/*
 * Select on the first row fills and raises a waiting notice, then asks the remote service to copy;
 * the answer comes later as a screen event that replaces this screen with the success or the
 * result screen. The second row goes on to programming. While the notice is shown, presses are
 * consumed, so a second copy can't start on top of the first.
 */
#include "RF4CECopySettingsScreen.h"

#include "FillText.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kNoticeName[] = "OSD_RF4CE_AcquireCode";

} // namespace

RF4CECopySettingsScreen::RF4CECopySettingsScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CECopySettingsScreen::~RF4CECopySettingsScreen() = default;

bool RF4CECopySettingsScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 2))
        return false;
    // Select writes to the notice's text without checking for it, so setup fails when the notice
    // can't be attached.
    if (!mNotice.attach(findRCSNotice(mScreenManager, kNoticeName), true))
        return false;
    mMenu.resetFocus();
    return true;
}

void RF4CECopySettingsScreen::screenEnabled()
{
    resetFocus();
}

void RF4CECopySettingsScreen::resetFocus()
{
    mMenu.resetFocus();
}

void RF4CECopySettingsScreen::screenDisabled()
{
    // The result handlers replace the screen without touching the notice, so it is taken down
    // here.
    mNotice.hide(mScreenManager, mForeground.get(), mMenu.grid());
}

void RF4CECopySettingsScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    if (event == "Copy Settings Result Success") {
        KZ_LOG(5, "Copy settings was successful");
        mScreenManager->replaceScreen("RF4CE_SettingsCopied", false);
    } else if (event == "Copy Settings Result Failure") {
        KZ_LOG(5, "Copy settings was unsuccessful");
        mScreenManager->replaceScreen("RF4CE_CodeTransmitResult", false);
    }
}

bool RF4CECopySettingsScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // Tested before mLastKey is stored, so a key pressed during a copy leaves the last key as it
    // was.
    if (mNotice.shown()) {
        KZ_LOG(2, "Acquire Code active, ignoring input!");
        return true;
    }
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    const int row = mMenu.focusedRow();
    if (row == 0) {
        pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
        if (rcs)
            rcs->enableAutoPoll();
        mNotice.text()->setText(fillText(mStringManager->requestString("AcquireCode.Textbox"),
                                         {mRCSProvider->mProgrammedTVBrand,
                                          mStringManager->requestString("Common.Television"), "1", "1"},
                                         255));
        mNotice.show(mScreenManager, mForeground.get());
        // The provider gets the key before isRF() is asked, so the answer can take account of the
        // remote that sent it.
        mRCSProvider->loadInputKeyState(event);
        if (mRCSProvider->isRF()) {
            if (rcs)
                rcs->copyPrograms();
        } else {
            // No copy is requested outside RF, so no result event would follow. The auto poll
            // enabled above is switched off again and the result screen is opened directly.
            KZ_LOG(2, "Cannot copy settings because remote is not in RF mode!");
            if (rcs)
                rcs->disableAutoPoll();
            if (mScreenManager)
                mScreenManager->replaceScreen("RF4CE_CodeTransmitResult", false);
        }
    } else if (row == 1 && mScreenManager) {
        mScreenManager->replaceScreen("RF4CE_ProgramRemote", false);
    }
    return true;
}

} // namespace pavo_localui
