/*
 * Lets the user pick IR or RF from a drop-down and acts on the pick only through Continue. The
 * provider's mode is the reference throughout: it is shown on enabling and compared with the pick
 * at the end. This screen doesn't change the mode itself but opens the screen for the change.
 */
#include "RF4CEIRRFSetupScreen.h"

#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// These string keys double as the values of the choice: currentChoice() passes them to the
// drop-down, and continueReleased() compares the pick with the IR one.
const char kOptionIR[] = "RCS.IRRFSetup.OptionItem.IR";
const char kOptionRF[] = "RCS.IRRFSetup.OptionItem.RF";

} // namespace

RF4CEIRRFSetupScreen::RF4CEIRRFSetupScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEIRRFSetupScreen::~RF4CEIRRFSetupScreen() = default;

bool RF4CEIRRFSetupScreen::storeForegroundRefs()
{
    return mDropDown.find(mForeground.get(), "RcsLabelButtonDropdownMenu");
}

std::string RF4CEIRRFSetupScreen::currentChoice() const
{
    return mRCSProvider->isRF() ? kOptionRF : kOptionIR;
}

void RF4CEIRRFSetupScreen::refreshIRRFSetting()
{
    mDropDown.show(currentChoice());
}

void RF4CEIRRFSetupScreen::screenEnabled()
{
    mDropDown.collapse();
    refreshIRRFSetting();
    mDropDown.focusDropDown();
}

bool RF4CEIRRFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released) {
        // A Select release left over from the screen before finds the drop-down focused, as
        // screenEnabled() leaves it, and so doesn't trigger Continue.
        if (event.key == Keys::kKeySelect && mDropDown.continueFocused())
            continueReleased();
        return true;
    }
    mLastKey = event;
    if (event.key == Keys::kKeySelect) {
        if (mDropDown.dropDownFocused()) {
            mDropDown.toggle();
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    }
    switch (mDropDown.handleKey(event.key, currentChoice(), mScreenManager)) {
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

void RF4CEIRRFSetupScreen::continueReleased()
{
    if (!mScreenManager)
        return;
    // Picking IR while in RF opens the confirmation, and RF while in IR opens pairing. The two
    // unchanged cases differ: IR while in IR goes back, RF while in RF pops to the remote-control
    // screen.
    const bool rf = mRCSProvider->isRF();
    if (mDropDown.chosen() == kOptionIR) {
        if (rf)
            mScreenManager->pushScreen("RF4CE_IRSetup", false);
        else
            Back();
    } else if (!rf) {
        mScreenManager->pushScreen("RF4CE_RFSetup", false);
    } else {
        mScreenManager->popToScreen("RF4CE_RemoteControl", false);
    }
}

} // namespace pavo_localui
