/*
 * Draws the outcome of a volume-lock assignment and waits for Back or Select. modifyBackground
 * asks the provider for the lock's device, picks the brand and name stored for that device and
 * fills the directions with them; a null brand stands for the case without a device. The key
 * handler acts on presses and leaves everything else to the base screen.
 */
#include "XMPVolumeLockAssignedScreen.h"

#include "FillText.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "TextBox.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

XMPVolumeLockAssignedScreen::XMPVolumeLockAssignedScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPVolumeLockAssignedScreen::~XMPVolumeLockAssignedScreen() = default;

void XMPVolumeLockAssignedScreen::screenEnabled() {}

bool XMPVolumeLockAssignedScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* header = findNamed<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    kz_widgets::TextBox* directions = findNamed<kz_widgets::TextBox>(background, "RcsDirections");
    if (!directions)
        return false;
    const std::string& device = mXMPProvider->getVolumeLockDevice();
    // Both stay null together for any device other than the three below, so testing brand alone is
    // enough before both are dereferenced. AV2, for example, sets both and gets the assigned
    // texts, while Disable leaves both null and gets the texts for a lock that is off.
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
    }
    const char* format = brand ? "RCS.VolumeLockAssigned.Directions" : "RCS.VolumeLockAssigned.Disable.Directions";
    // Without a string manager the format is empty, and fillText still receives a valid string.
    const std::string text = mStringManager ? mStringManager->requestString(format) : std::string();
    if (brand) {
        header->setLabel("RCS.VolumeLockAssigned.Title", "", "");
        directions->setText(fillText(text, {*brand, *name}, 255));
    } else {
        // No device to name: the text says the lock is off.
        KZ_LOG(6, "Volume Lock disabled!");
        header->setLabel("RCS.VolumeLockAssigned.Disable.Title", "", "");
        directions->setText(fillText(text, {}, 255));
    }
    return true;
}

bool XMPVolumeLockAssignedScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (!event.released && (event.key == Keys::kKeyBack || event.key == Keys::kKeySelect)) {
        mLastKey = event;
        Back();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
