/*
 * Shows the programming directions for the provider's setup state and, on Select, starts the
 * matching request. modifyBackground reads mSetupState, fills the texts and records the target in
 * mProgramTarget; selectPressed acts on that recorded target, so the request follows what was
 * prepared at drawing time. Results come back as named events to handleScreenEvent, which moves on
 * to the next screen.
 */
#include "XMPSetupInstructionsScreen.h"

#include "FillText.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// The directions' room, the terminating byte of the formatting buffer left out.
constexpr size_t kDirectionsBytes = 399;

} // namespace

XMPSetupInstructionsScreen::XMPSetupInstructionsScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPAcquireCodeScreen(std::move(screenName), provider), mProgramTarget(kProgramCode)
{
}

XMPSetupInstructionsScreen::~XMPSetupInstructionsScreen() = default;

bool XMPSetupInstructionsScreen::storeForegroundRefs()
{
    if (!XMPAcquireCodeScreen::storeForegroundRefs())
        return false;
    // The target goes back to a code each time the references are stored, so modifyBackground has
    // to run after this for a volume lock or an invalid state to keep its own target.
    mProgramTarget = kProgramCode;
    return true;
}

void XMPSetupInstructionsScreen::screenDisabled()
{
    LocalUIScreen::screenDisabled();
    // The acquire notice comes down here; handleScreenEvent switches screens without hiding it
    // itself.
    hideAcquireNotice();
}

bool XMPSetupInstructionsScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    kz_widgets::TextBox* directions = findNamed<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    // Gives an empty string when there is no string manager, so fillText still receives a valid
    // format.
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
        // The arguments are brand, device and remote mode, an order the localised string has to
        // expect. Without a service the first two are empty, while the mode still comes from the
        // provider.
        directions->setText(
            fillText(localised("RCS.SI.Directions"), {brand, device, mXMPProvider->getRemoteMode()}, kDirectionsBytes));
        return true;
    }
    case XMPRCSProvider::kSetupVolumeLock: {
        mProgramTarget = kProgramVolumeLock;
        const std::string& device = mXMPProvider->getVolumeLockDevice();
        // Disable has no brand or name to show, so fixed labels are used and the lookup below is
        // skipped. The target is already the volume lock, so Select still sends the request that
        // turns it off.
        if (device == "Disable") {
            header->setLabel("RCS.SetupInstructionsVolumeLock.Disable.Title", "", "");
            directions->setLabel("RCS.SetupInstructionsVolumeLock.Disable.Directions", "", "");
            return true;
        }
        // These point at the provider's own strings and are set as a pair: AV1, for example, gives
        // mProgrammedAV1Brand and mProgrammedAV1Device. The one branch that leaves them null
        // returns before they are dereferenced.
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
        // The texts stay as they were and the call still reports success; this target is what
        // keeps selectPressed from starting a request.
        mProgramTarget = kProgramNothing;
        return true;
    }
}

void XMPSetupInstructionsScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    // Only a volume-lock success has a screen of its own; the other three results share the code
    // result screen. An event with any other name is ignored.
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
    return XMPAcquireCodeScreen::handleUIKey(event, flag);
}

void XMPSetupInstructionsScreen::selectPressed()
{
    // The focused widget decides the action, so without a focus, or with it elsewhere, Select does
    // nothing here.
    if (mFocus && mFocus.get() == mFirstButton.get()) {
        if (mProgramTarget == kProgramNothing) {
            // Nothing was prepared: a notice now would wait for a result
            // that no request brings.
            KZ_LOG(2, "No programming prepared in state [%d], nothing to start", mXMPProvider->mSetupState);
            return;
        }
        // The notice goes up before the request, so that a result delivered during the call would
        // not be followed by a fresh notice.
        showAcquireNotice();
        if (mProgramTarget == kProgramCode)
            mXMPProvider->programRemote();
        else
            mXMPProvider->programVolumeLock();
    } else if (mFocus && mFocus.get() == mSecondButton.get()) {
        Back();
    }
}

} // namespace pavo_localui
