/*
 * Offers two receiver modes in a drop-down, translating between the codes the service takes and
 * the string keys the list shows. Enabling the screen reads the mode in force from the client
 * status into mReceiverMode. A choice goes to the service when a Select release closes the list,
 * and replaces mReceiverMode only once the service accepts it, so a refusal can put the old entry
 * back.
 */
#include "XMPReceiverModeScreen.h"

#include "RCS.h"
#include "StatusManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kModeStatus[] = "RCS.ReceiverMode.Option";
// The first is the default.
const RCSDropDown::Choice kModes[] = {
    {"0x0C", "RCS.ReceiverMode.Option.0x0C"},
    {"0x02", "RCS.ReceiverMode.Option.0x02"},
};

} // namespace

XMPReceiverModeScreen::XMPReceiverModeScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPReceiverModeScreen::~XMPReceiverModeScreen() = default;

std::string XMPReceiverModeScreen::receiverModeToTextValue(const std::string& mode)
{
    return RCSDropDown::textFor(kModes, mode, "receiver mode");
}

std::string XMPReceiverModeScreen::textValueToReceiverMode(const std::string& value)
{
    return RCSDropDown::codeFor(kModes, value, "receiver mode");
}

bool XMPReceiverModeScreen::storeForegroundRefs()
{
    return mDropDown.find(mForeground.get());
}

void XMPReceiverModeScreen::screenEnabled()
{
    mDropDown.collapse();
    // Without a status manager the mode is empty, which counts as unknown, so the list shows
    // "RCS.ReceiverMode.Option.0x0C".
    mReceiverMode = mStatusManager ? mStatusManager->getClientInfoValue(kModeStatus) : std::string();
    mDropDown.show(receiverModeToTextValue(mReceiverMode));
    mDropDown.focusContinue();
}

void XMPReceiverModeScreen::revertDropDownSetting()
{
    mDropDown.show(receiverModeToTextValue(mReceiverMode));
}

void XMPReceiverModeScreen::applyChoice()
{
    // The list deals in string keys: "RCS.ReceiverMode.Option.0x02" becomes "0x02" for the
    // service.
    const std::string chosen = textValueToReceiverMode(mDropDown.chosen());
    pavo_rcs::RCS* service = rcs();
    if (!service)
        return;
    if (!service->setReceiverMode(chosen)) {
        // The key input still takes the old code: showing the refused one
        // as set would leave the user with a remote the box ignores.
        KZ_LOG(2, "Receiver mode [%s] refused, keeping [%s]", chosen.c_str(), mReceiverMode.c_str());
        revertDropDownSetting();
        redraw();
        return;
    }
    mReceiverMode = chosen;
}

bool XMPReceiverModeScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    if (event.key == Keys::kKeySelect) {
        if (!event.released) {
            mLastKey = event;
            // Continue acts on the press, while a press on the list is only noted here and takes
            // effect on its release.
            if (mDropDown.continueFocused())
                Back();
            return true;
        }
        // On the release, so that the key still held does not reach the
        // list the press opened.
        if (mDropDown.dropDownFocused()) {
            mDropDown.toggle();
            redraw();
            // The same key opens and closes the list: the first Select leaves it expanded and
            // applies nothing, the second collapses it and sends the choice, even an unchanged
            // one.
            if (!mDropDown.isExpanded())
                applyChoice();
        }
        return true;
    }
    if (event.released)
        return true;
    mLastKey = event;
    switch (mDropDown.handleKey(event.key, receiverModeToTextValue(mReceiverMode), mScreenManager)) {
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
