/*
 * Lets the user pick the receiver mode from a drop-down and sends it to the remote-control service
 * when the list closes. mCurrentValue holds the mode in force, read from the status manager on
 * entry and changed once the service accepts a new one; the drop-down's text is derived from it,
 * which is how a refused choice is undone. Text and code are translated through the one kModes
 * table, in both directions.
 */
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

// The first is the default.
const RCSDropDown::Choice kModes[] = {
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
    return RCSDropDown::textFor(kModes, mode, "receiver mode");
}

std::string LegacyReceiverModeScreen::textValueToReceiverMode(const std::string& text)
{
    return RCSDropDown::codeFor(kModes, text, "receiver mode");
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
    // Read again on each entry, so the screen shows the stored mode and not one left from an
    // earlier visit.
    mCurrentValue = mStatusManager ? mStatusManager->getClientInfoValue("RCS.ReceiverMode.Option") : std::string();
    mDropDown.show(receiverModeToTextValue(mCurrentValue));
    mDropDown.focusContinue();
}

void LegacyReceiverModeScreen::revertDropDownSetting()
{
    // Changes what is shown and nothing else, since mCurrentValue still holds the mode in force.
    mDropDown.show(receiverModeToTextValue(mCurrentValue));
}

void LegacyReceiverModeScreen::applyChoice()
{
    const std::string chosen = textValueToReceiverMode(mDropDown.chosen());
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    if (!rcs)
        return;
    // The settings are stored after the service accepts the mode. With "0x0C" in force and "0x02"
    // chosen, acceptance makes mCurrentValue "0x02"; refusal leaves "0x0C" and shows its text
    // again.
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
    // Select is split between its two edges: Continue acts on the press, the drop-down on the
    // release. It must therefore be handled before the general rule below that drops releases.
    if (event.key == Keys::kKeySelect) {
        if (!event.released) {
            if (mDropDown.continueFocused())
                Back();
            return true;
        }
        if (mDropDown.dropDownFocused()) {
            mDropDown.toggle();
            // The first toggle opens the list and the second closes it, so the choice is applied
            // on closing.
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
    // The text of the mode in force goes along with the key, and the result tells whether the key
    // was used, means leaving, or belongs to the base class.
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
