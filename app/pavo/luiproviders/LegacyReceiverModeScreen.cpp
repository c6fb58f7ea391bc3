#include "LegacyReceiverModeScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kDefaultMode[] = "0x0C";
const char kDefaultText[] = "RCS.ReceiverMode.Option.0x0C";

const struct {
    const char* mode;
    const char* text;
} kModes[] = {
    {"0x0C", "RCS.ReceiverMode.Option.0x0C"},
    {"0x02", "RCS.ReceiverMode.Option.0x02"},
};

} // namespace

LegacyReceiverModeScreen::LegacyReceiverModeScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyReceiverModeScreen::~LegacyReceiverModeScreen() = default;

std::string LegacyReceiverModeScreen::receiverModeToTextValue(const std::string& mode)
{
    for (const auto& entry : kModes)
        if (mode == entry.mode)
            return entry.text;
    KZ_LOG(2, "Unrecognised receiver mode [%s], returning default text value [%s]", mode.c_str(), kDefaultText);
    return kDefaultText;
}

std::string LegacyReceiverModeScreen::textValueToReceiverMode(const std::string& text)
{
    for (const auto& entry : kModes)
        if (text == entry.text)
            return entry.mode;
    KZ_LOG(2, "Unrecognised text value [%s], returning default receiver mode [%s]", text.c_str(), kDefaultMode);
    return kDefaultMode;
}

bool LegacyReceiverModeScreen::storeForegroundRefs()
{
    return mDropDown.find(mForeground.get());
}

void LegacyReceiverModeScreen::screenEnabled()
{
    resetFocus();
}

void LegacyReceiverModeScreen::resetFocus()
{
    mDropDown.collapse();
    mCurrentValue = mStatusManager ? mStatusManager->getClientInfoValue("RCS.ReceiverMode.Option") : std::string();
    mDropDown.show(receiverModeToTextValue(mCurrentValue));
    mDropDown.focusContinue();
}

void LegacyReceiverModeScreen::revertDropDownSetting()
{
    mDropDown.show(receiverModeToTextValue(mCurrentValue));
}

void LegacyReceiverModeScreen::applyChoice()
{
    const std::string chosen = textValueToReceiverMode(mDropDown.chosen());
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    if (!rcs)
        return;
    if (!rcs->setReceiverMode(chosen)) {
        // The remote keeps sending the old code: showing the refused one
        // as set would leave the user with a remote the box ignores.
        KZ_LOG(2, "Receiver mode [%s] refused, keeping [%s]", chosen.c_str(), mCurrentValue.c_str());
        revertDropDownSetting();
        return;
    }
    mCurrentValue = chosen;
    rcs->storeSettings();
}

bool LegacyReceiverModeScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.key == Keys::kKeySelect) {
        if (!event.released) {
            if (mDropDown.continueFocused())
                Back();
            return true;
        }
        if (mDropDown.dropDownFocused()) {
            mDropDown.toggle();
            if (!mDropDown.isExpanded())
                applyChoice();
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    }
    if (event.released)
        return true;
    mLastKey = event;
    switch (mDropDown.handleKey(event.key, receiverModeToTextValue(mCurrentValue), mScreenManager)) {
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
