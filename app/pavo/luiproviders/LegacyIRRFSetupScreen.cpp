/*
 * Lets the user pick IR or RF and turns that pick, together with the remote type the service
 * reports, into the next screen. Opening the screen collapses the list, loads the service's type
 * into the drop-down and focuses it. Presses then work the list, and releasing Select on Continue
 * hands over to continueReleased(). The type is read on opening and again on Continue, but it is
 * not changed here.
 */
#include "LegacyIRRFSetupScreen.h"

#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kOptionIR[] = "RCS.IRRFSetup.OptionItem.IR";
const char kOptionRF[] = "RCS.IRRFSetup.OptionItem.RF";

} // namespace

LegacyIRRFSetupScreen::LegacyIRRFSetupScreen(std::string screenName, LegacyRCSProvider* provider)
    : LegacyRCSScreen(std::move(screenName), provider)
{
}

LegacyIRRFSetupScreen::~LegacyIRRFSetupScreen() = default;

bool LegacyIRRFSetupScreen::storeForegroundRefs()
{
    return mDropDown.find(mForeground.get(), "RcsLabelButtonDropdownMenu");
}

bool LegacyIRRFSetupScreen::serviceInRF() const
{
    // With no local UI, no service, or a type other than exactly "RF", the remote counts as being
    // in IR.
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    return rcs && rcs->getRemoteType() == "RF";
}

void LegacyIRRFSetupScreen::refreshIRRFSetting()
{
    mShown = serviceInRF() ? kOptionRF : kOptionIR;
    mDropDown.show(mShown);
}

void LegacyIRRFSetupScreen::screenEnabled()
{
    mDropDown.collapse();
    refreshIRRFSetting();
    mDropDown.focusDropDown();
}

bool LegacyIRRFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released) {
        if (event.key == Keys::kKeySelect && mDropDown.continueFocused())
            continueReleased();
        return true;
    }
    mLastKey = event;
    if (kz_widgets::Widget* focused = mForeground ? mForeground->getCurrentFocus() : nullptr)
        KZ_LOG(5, "Current Foreground focus is [%s]", focused->getName().c_str());
    // A Select press ends here whatever has the focus; on Continue the action waits for the
    // release handled above.
    if (event.key == Keys::kKeySelect) {
        if (mDropDown.dropDownFocused()) {
            mDropDown.toggle();
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    }
    if (event.key == Keys::kKeyBack) {
        Back();
        return true;
    }
    switch (mDropDown.handleKey(event.key, mShown, mScreenManager)) {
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

void LegacyIRRFSetupScreen::continueReleased()
{
    if (!mScreenManager)
        return;
    // Asked again: the decision follows the type in force now.
    const bool rf = serviceInRF();
    // Picking the type already in force needs no setup: IR while in IR goes back, RF while in RF
    // pops to the remote-control screen. A change, such as RF picked while the service says IR,
    // pushes the matching setup screen.
    if (mDropDown.chosen() == kOptionIR) {
        if (rf)
            mScreenManager->pushScreen("Legacy_IRSetup", false);
        else
            Back();
    } else if (!rf) {
        mScreenManager->pushScreen("Legacy_RFSetup", false);
    } else {
        mScreenManager->popToScreen("Legacy_RemoteControl", false);
    }
}

} // namespace pavo_localui
