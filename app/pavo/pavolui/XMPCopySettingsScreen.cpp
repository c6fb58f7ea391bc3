#include "XMPCopySettingsScreen.h"

#include "FillText.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

XMPCopySettingsScreen::XMPCopySettingsScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mAcquireActive(false)
{
}

XMPCopySettingsScreen::~XMPCopySettingsScreen() = default;

bool XMPCopySettingsScreen::storeForegroundRefs()
{
    mButtonMenu = findNamed<GridContainer>(mForeground.get(), "RcsButtonMenu");
    if (!mButtonMenu)
        return false;
    mFirstButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 0, 0);
    if (!mFirstButton)
        return false;
    mSecondButton = findCell<kz_widgets::Button>(mButtonMenu.get(), 1, 0);
    if (!mSecondButton)
        return false;
    mAcquireOsd = findNotice(XMPRCSProvider::kAcquireCode_OsdName);
    if (!mAcquireOsd)
        return false;
    mAcquireText = findNamed<kz_widgets::TextBox>(mAcquireOsd.get(), "SmallOptionOSDDirections");
    if (!mAcquireText)
        return false;
    mDefaultFocus = mFirstButton.get();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

void XMPCopySettingsScreen::screenEnabled()
{
    mAcquireActive = false;
    resetFocus();
}

void XMPCopySettingsScreen::resetFocus()
{
    if (mFocus)
        mFocus->deselect();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

void XMPCopySettingsScreen::screenDisabled()
{
    if (!mAcquireActive)
        return;
    mAcquireActive = false;
    mForeground->removeWidget(mAcquireOsd.get());
    mForeground->setFocus(mButtonMenu.get());
}

void XMPCopySettingsScreen::updateAcquireCodeLabel()
{
    const std::string text = mStringManager ? mStringManager->requestString("RCS.SI.CodeBlast") : std::string();
    mAcquireText->setText(fillText(text, {pavo_util::toString(1), pavo_util::toString(1)}, 255));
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

bool XMPCopySettingsScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (mAcquireActive) {
        // A result that never comes must not trap the user: Exit still leaves.
        if (event.key == Keys::kKeyExit)
            return LocalUIScreen::handleUIKey(event, flag);
        KZ_LOG(6, "Acquire Code active, ignoring input!");
        return true;
    }
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        mLastKey = event;
        mFocus = moveFocus(mButtonMenu.get(), event.key);
        return true;
    case Keys::kKeySelect:
        mLastKey = event;
        if (mFirstButton->isFocused()) {
            mForeground->addWidget(mAcquireOsd.get());
            mForeground->setFocus(mAcquireOsd.get());
            mAcquireActive = true;
            updateAcquireCodeLabel();
            redraw();
            // The result screen tells a failed copy by the provider's
            // operation: without this it would report the code or volume
            // lock programmed earlier in the run.
            mXMPProvider->mSetupState = XMPRCSProvider::kSetupNone;
            if (pavo_rcs::RCS* service = rcs())
                service->copyPrograms();
        } else if (mSecondButton->isFocused()) {
            Back();
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
