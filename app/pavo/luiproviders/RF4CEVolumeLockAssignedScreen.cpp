/*
 * Names the volume lock's device in the background text and goes back when Select is pressed.
 * modifyBackground reads the target and the programmed brands from the provider and puts them into
 * the localized directions.
 */
#include "RF4CEVolumeLockAssignedScreen.h"

#include "FillText.h"
#include "RCSButtonMenu.h"
#include "RF4CERCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

RF4CEVolumeLockAssignedScreen::RF4CEVolumeLockAssignedScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEVolumeLockAssignedScreen::~RF4CEVolumeLockAssignedScreen() = default;

bool RF4CEVolumeLockAssignedScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions = findRCSWidget<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    std::string brand;
    std::string device;
    const std::string& target = mRCSProvider->getVolumeLockTarget();
    // The target picks brand and device together: "TV" takes the TV brand and the television
    // string, "AV1" the audio brand and the audio device string. Any other target is logged and
    // leaves both empty, and the directions are still set.
    if (target == "TV") {
        brand = mRCSProvider->mProgrammedTVBrand;
        device = mStringManager->requestString("Common.Television");
    } else if (target == "AV1") {
        brand = mRCSProvider->mProgrammedAudioBrand;
        device = mStringManager->requestString("RCS.DeviceSelection.AudioDevice");
    } else {
        KZ_LOG(0, "Volume Lock device not set!");
    }
    directions->setText(
        fillText(mStringManager->requestString("RCS.VolumeLockAssigned.Directions"), {brand, device}, 255));
    return true;
}

bool RF4CEVolumeLockAssignedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // A release of Select does not match here and goes to the base with the other keys.
    if (!event.released && event.key == pavo_rendering::InputEventEnums::kKeySelect) {
        mLastKey = event;
        Back();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
