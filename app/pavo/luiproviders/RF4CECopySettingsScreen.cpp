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
    : RF4CEScreen(std::move(screenName), provider), mWaiting(false)
{
}

RF4CECopySettingsScreen::~RF4CECopySettingsScreen() = default;

bool RF4CECopySettingsScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 2))
        return false;
    mNotice = mScreenManager ? mScreenManager->getScreenForeground(kNoticeName) : nullptr;
    if (!mNotice) {
        KZ_LOG(1, "Failed to find %s OSD!", kNoticeName);
        return false;
    }
    mNoticeText = findRCSWidget<kz_widgets::TextBox>(mNotice.get(), "SmallOptionOSDDirections");
    mThinkBar = findRCSWidget<kz_widgets::Icon>(mNotice.get(), "SmallOSDThinkBar");
    if (!mNoticeText || !mThinkBar)
        return false;
    mThinkBarOrigin = mThinkBar->getParentOrigin();
    mMenu.resetFocus();
    return true;
}

void RF4CECopySettingsScreen::screenEnabled()
{
    mWaiting = false;
    resetFocus();
}

void RF4CECopySettingsScreen::resetFocus()
{
    mMenu.resetFocus();
}

void RF4CECopySettingsScreen::screenDisabled()
{
    if (!mWaiting)
        return;
    if (mScreenManager)
        mScreenManager->stopAllAnimations();
    mWaiting = false;
    mForeground->removeWidget(mNotice.get());
    mForeground->setFocus(mMenu.grid());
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
    if (mWaiting) {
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
        mForeground->addWidget(mNotice.get());
        mForeground->setFocus(mNotice.get());
        mWaiting = true;
        mNoticeText->setText(fillText(mStringManager->requestString("AcquireCode.Textbox"),
                                      {mRCSProvider->mProgrammedTVBrand,
                                       mStringManager->requestString("Common.Television"), "1", "1"},
                                      255));
        startRCSThinkBar(mScreenManager, mThinkBar.get(), mThinkBarOrigin);
        mRCSProvider->loadInputKeyState(event);
        if (mRCSProvider->isRF()) {
            if (rcs)
                rcs->copyPrograms();
        } else {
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
