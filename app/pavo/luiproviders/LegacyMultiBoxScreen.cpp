/*
 * Lets the user choose a receiver code, sends it through the provider and moves on when the answer
 * comes. The drop-down works in string keys while the provider works in codes, so values are
 * converted on the way in and out. mCurrentValue holds the accepted code, and mWaiting blocks the
 * keys from sending until the screen is enabled again. The answer arrives as a screen event that
 * the provider raises.
 */
#include "LegacyMultiBoxScreen.h"

#include "LegacyRCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kDefaultCode[] = "0x0C";
const char kDefaultText[] = "RCS.MultiBox.ReceiverCode.0x0C";
const char* const kCodes[] = {"0x0C", "0x0D", "0x02", "0x03", "0x08", "0x09", "0x01", "0x00"};
const char kTextPrefix[] = "RCS.MultiBox.ReceiverCode.";

} // namespace

LegacyMultiBoxScreen::LegacyMultiBoxScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider), mWaiting(false)
{
}

LegacyMultiBoxScreen::~LegacyMultiBoxScreen() = default;

std::string LegacyMultiBoxScreen::receiverCodeToTextValue(const std::string& code)
{
    // The text key is the prefix plus the code, so "0x02" gives "RCS.MultiBox.ReceiverCode.0x02".
    // The match is exact, letter case included; a code outside kCodes is logged and shown as the
    // default.
    for (const char* known : kCodes)
        if (code == known)
            return kTextPrefix + code;
    KZ_LOG(2, "Unrecognised receiver code [%s], returning default text value [%s]", code.c_str(), kDefaultText);
    return kDefaultText;
}

std::string LegacyMultiBoxScreen::textValueToReceiverCode(const std::string& text)
{
    // Reverses receiverCodeToTextValue() by building each known key and comparing, which keeps
    // anything but a listed code from reaching the provider.
    for (const char* known : kCodes)
        if (text == kTextPrefix + std::string(known))
            return known;
    KZ_LOG(2, "Unrecognised text value [%s], returning default receiver code [%s]", text.c_str(), kDefaultCode);
    return kDefaultCode;
}

bool LegacyMultiBoxScreen::storeForegroundRefs()
{
    return mDropDown.find(mForeground.get());
}

void LegacyMultiBoxScreen::screenEnabled()
{
    mDropDown.collapse();
    mWaiting = false;
    mCurrentValue = mRCSProvider->getReceiverCode();
    mDropDown.show(receiverCodeToTextValue(mCurrentValue));
    // With the focus on Continue, Select accepts the code shown without opening the list.
    mDropDown.focusContinue();
}

void LegacyMultiBoxScreen::revertDropDownSetting()
{
    mDropDown.show(receiverCodeToTextValue(mCurrentValue));
}

void LegacyMultiBoxScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    // These strings must match the ones LegacyRCSProvider passes to notifyScreenEvent(); any other
    // event is ignored. Both outcomes replace this screen, so going back does not return to a
    // finished request.
    if (event == "Multibox Result Success") {
        KZ_LOG(5, "Multbox configuration was successful");
        mScreenManager->replaceScreen("Legacy_ReceiverCodes", false);
    } else if (event == "Multibox Result Failure") {
        KZ_LOG(5, "Multbox configuration was unsuccessful");
        mScreenManager->replaceScreen("Legacy_OperationFailed", false);
    }
}

bool LegacyMultiBoxScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (mWaiting) {
        // A second Continue would send the code again and bring a second
        // answer after the first one replaced this screen.
        if (!event.released)
            KZ_LOG(5, "Ignoring keypresses while waiting for RCS multibox reponse");
        return true;
    }
    if (event.key == Keys::kKeySelect) {
        // The press works the list and the release works Continue. The code is taken when the
        // toggle leaves the list closed: closing on the key ending in 0x03 stores "0x03", while
        // opening it changes nothing.
        if (!event.released && mDropDown.dropDownFocused()) {
            mDropDown.toggle();
            if (!mDropDown.isExpanded())
                mCurrentValue = textValueToReceiverCode(mDropDown.chosen());
            if (mScreenManager)
                mScreenManager->update();
        } else if (event.released && mDropDown.continueFocused()) {
            mRCSProvider->setMultiBoxMode(mCurrentValue);
            mWaiting = true;
        }
        return true;
    }
    if (event.released)
        return true;
    mLastKey = event;
    switch (mDropDown.handleKey(event.key, receiverCodeToTextValue(mCurrentValue), mScreenManager)) {
    case RCSDropDown::kHandled:
        return true;
    case RCSDropDown::kGoBack:
        Back();
        return true;
    case RCSDropDown::kNotMine:
        break;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

} // namespace pavo_localui
