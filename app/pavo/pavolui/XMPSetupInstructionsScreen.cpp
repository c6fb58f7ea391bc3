#include "XMPSetupInstructionsScreen.h"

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

namespace {

// The texts' room, the terminating byte of the formatting buffers left out.
constexpr size_t kDirectionsBytes = 399;
constexpr size_t kNoticeBytes = 255;

} // namespace

XMPSetupInstructionsScreen::XMPSetupInstructionsScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mAcquireActive(false), mProgramTarget(kProgramCode)
{
}

XMPSetupInstructionsScreen::~XMPSetupInstructionsScreen() = default;

bool XMPSetupInstructionsScreen::storeForegroundRefs()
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
    mProgramTarget = kProgramCode;
    return true;
}

void XMPSetupInstructionsScreen::resetFocus()
{
    if (mFocus)
        mFocus->deselect();
    mButtonMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

void XMPSetupInstructionsScreen::screenDisabled()
{
    LocalUIScreen::screenDisabled();
    if (!mAcquireActive)
        return;
    mAcquireActive = false;
    mForeground->removeWidget(mAcquireOsd.get());
    mForeground->setFocus(mButtonMenu.get());
}

bool XMPSetupInstructionsScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    kz_widgets::TextBox* directions = findNamed<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    auto localised = [this](const char* key) {
        return mStringManager ? mStringManager->requestString(key) : std::string();
    };
    switch (mXMPProvider->mSetupState) {
    case XMPRCSProvider::kSetupTVCode: {
        mProgramTarget = kProgramCode;
        header->setLabel("RCS.SI.Title", "", "");
        pavo_rcs::RCS* service = rcs();
        const std::string brand = service ? service->getSelectedBrandName() : std::string();
        const std::string device = service ? service->getSelectedDeviceType() : std::string();
        directions->setText(
            fillText(localised("RCS.SI.Directions"), {brand, device, mXMPProvider->getRemoteMode()}, kDirectionsBytes));
        return true;
    }
    case XMPRCSProvider::kSetupVolumeLock: {
        mProgramTarget = kProgramVolumeLock;
        const std::string& device = mXMPProvider->getVolumeLockDevice();
        if (device == "Disable") {
            header->setLabel("RCS.SetupInstructionsVolumeLock.Disable.Title", "", "");
            directions->setLabel("RCS.SetupInstructionsVolumeLock.Disable.Directions", "", "");
            return true;
        }
        const std::string* brand = nullptr;
        const std::string* name = nullptr;
        if (device == "TV") {
            brand = &mXMPProvider->mProgrammedTVBrand;
            name = &mXMPProvider->mProgrammedTVDevice;
        } else if (device == "AV1") {
            brand = &mXMPProvider->mProgrammedAV1Brand;
            name = &mXMPProvider->mProgrammedAV1Device;
        } else if (device == "AV2") {
            brand = &mXMPProvider->mProgrammedAV2Brand;
            name = &mXMPProvider->mProgrammedAV2Device;
        } else {
            KZ_LOG(0, "Invalid volume lock device [%s], can't populate setup instructions for Volume Lock!",
                   device.c_str());
            directions->setText("");
            return false;
        }
        header->setLabel("RCS.SetupInstructionsVolumeLock.Title", "", "");
        directions->setText(
            fillText(localised("RCS.SetupInstructionsVolumeLock.Directions"), {*brand, *name}, kDirectionsBytes));
        return true;
    }
    default:
        KZ_LOG(0, "Invalid state [%d] to display Setup Instructions Screen!", mXMPProvider->mSetupState);
        mProgramTarget = kProgramNothing;
        return true;
    }
}

void XMPSetupInstructionsScreen::updateAcquireCodeLabel()
{
    const std::string text = mStringManager ? mStringManager->requestString("RCS.SI.CodeBlast") : std::string();
    mAcquireText->setText(fillText(text, {pavo_util::toString(1), pavo_util::toString(1)}, kNoticeBytes));
}

void XMPSetupInstructionsScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    if (event == XMPRCSProvider::kVolumeLockResultSuccess) {
        KZ_LOG(5, "Volume lock programming was successful");
        mScreenManager->replaceScreen(XMPRCSProvider::kVolumeLockAssigned_ScreenName, false);
    } else if (event == XMPRCSProvider::kVolumeLockResultFailure) {
        KZ_LOG(5, "Volume lock programming was unsuccessful");
        mScreenManager->replaceScreen(XMPRCSProvider::kCodeTransmitResult_ScreenName, false);
    } else if (event == XMPRCSProvider::kCodesetAttemptSuccess) {
        KZ_LOG(5, "Codeset programming was successful");
        mScreenManager->pushScreen(XMPRCSProvider::kCodeTransmitResult_ScreenName, false);
    } else if (event == XMPRCSProvider::kCodesetAttemptFailure) {
        KZ_LOG(5, "Codeset programming was unsuccessful");
        mScreenManager->pushScreen(XMPRCSProvider::kCodeTransmitResult_ScreenName, false);
    }
}

bool XMPSetupInstructionsScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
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
        if (mFocus && mFocus.get() == mFirstButton.get()) {
            if (mProgramTarget == kProgramNothing) {
                // Nothing was prepared: a notice now would wait for a result
                // that no request brings.
                KZ_LOG(2, "No programming prepared in state [%d], nothing to start", mXMPProvider->mSetupState);
                return true;
            }
            mForeground->addWidget(mAcquireOsd.get());
            mForeground->setFocus(mAcquireOsd.get());
            mAcquireActive = true;
            updateAcquireCodeLabel();
            redraw();
            if (mProgramTarget == kProgramCode)
                mXMPProvider->programRemote();
            else
                mXMPProvider->programVolumeLock();
        } else if (mFocus && mFocus.get() == mSecondButton.get()) {
            Back();
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
