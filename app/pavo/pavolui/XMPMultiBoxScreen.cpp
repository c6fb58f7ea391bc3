#include "XMPMultiBoxScreen.h"

#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// The first is the default.
const RCSDropDown::Choice kCodes[] = {
    {"0x0C", "RCS.MultiBox.ReceiverCode.0x0C"}, {"0x0D", "RCS.MultiBox.ReceiverCode.0x0D"},
    {"0x02", "RCS.MultiBox.ReceiverCode.0x02"}, {"0x03", "RCS.MultiBox.ReceiverCode.0x03"},
    {"0x08", "RCS.MultiBox.ReceiverCode.0x08"}, {"0x09", "RCS.MultiBox.ReceiverCode.0x09"},
    {"0x01", "RCS.MultiBox.ReceiverCode.0x01"}, {"0x00", "RCS.MultiBox.ReceiverCode.0x00"},
};

} // namespace

XMPMultiBoxScreen::XMPMultiBoxScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mWaitingForResult(false)
{
}

XMPMultiBoxScreen::~XMPMultiBoxScreen() = default;

std::string XMPMultiBoxScreen::receiverCodeToTextValue(const std::string& code)
{
    return RCSDropDown::textFor(kCodes, code, "receiver code");
}

std::string XMPMultiBoxScreen::textValueToReceiverCode(const std::string& value)
{
    return RCSDropDown::codeFor(kCodes, value, "receiver code");
}

bool XMPMultiBoxScreen::storeForegroundRefs()
{
    return mDropDown.find(mForeground.get());
}

void XMPMultiBoxScreen::screenEnabled()
{
    mDropDown.collapse();
    mWaitingForResult = false;
    const std::string shown = receiverCodeToTextValue(mXMPProvider->getMultiBoxMode());
    // A code outside the list shows as the default: Continue must send the
    // code the user sees, not one without a code to enter on the remote.
    mReceiverCode = textValueToReceiverCode(shown);
    mDropDown.show(shown);
    mDropDown.focusContinue();
}

void XMPMultiBoxScreen::revertDropDownSetting()
{
    mDropDown.show(receiverCodeToTextValue(mReceiverCode));
}

void XMPMultiBoxScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    if (event == XMPRCSProvider::kMultiboxResultSuccess) {
        KZ_LOG(5, "Multbox configuration was successful");
        mScreenManager->replaceScreen(XMPRCSProvider::kReceiverCodes_ScreenName, false);
    } else if (event == XMPRCSProvider::kMultiboxResultFailure) {
        KZ_LOG(5, "Multbox configuration was unsuccessful");
        mScreenManager->replaceScreen(XMPRCSProvider::kCodeTransmitResult_ScreenName, false);
    }
}

bool XMPMultiBoxScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (mWaitingForResult) {
        // A result that never comes must not trap the user: Exit still
        // leaves. Anything else, a second Continue included, would send the
        // code again and bring a second result after the first one has
        // replaced this screen.
        if (!event.released && event.key == Keys::kKeyExit)
            return LocalUIScreen::handleUIKey(event, flag);
        if (!event.released)
            KZ_LOG(5, "Ignoring keypresses while waiting for RCS multibox reponse");
        return true;
    }
    if (event.key == Keys::kKeySelect) {
        if (!event.released && mDropDown.dropDownFocused()) {
            mLastKey = event;
            mDropDown.toggle();
            if (!mDropDown.isExpanded())
                mReceiverCode = textValueToReceiverCode(mDropDown.chosen());
            redraw();
        } else if (event.released && mDropDown.continueFocused()) {
            mXMPProvider->setMultiBoxMode(mReceiverCode);
            mWaitingForResult = true;
        }
        return true;
    }
    if (event.released)
        return true;
    mLastKey = event;
    switch (mDropDown.handleKey(event.key, receiverCodeToTextValue(mReceiverCode), mScreenManager)) {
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
