/*
 * Lets the user browse IR and RF in a drop-down and leads to the screen that fits the choice.
 * screenEnabled reads the type in force into mIsRF and shows it; handleUIKey parts releases from
 * presses, handlePress moves the focus and opens or closes the list, and applyChoice compares the
 * text shown with the type the service reports. Nothing here changes the remote type itself.
 * mFocus tells the two widgets apart, so a focus change must update it together with the widgets'
 * own selection.
 */
#include "XMPIRRFSetupScreen.h"

#include "RCS.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

const char XMPIRRFSetupScreen::kIRValue[] = "RCS.IRRFSetup.OptionItem.IR";
const char XMPIRRFSetupScreen::kRFValue[] = "RCS.IRRFSetup.OptionItem.RF";

XMPIRRFSetupScreen::XMPIRRFSetupScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider), mIsRF(false)
{
}

XMPIRRFSetupScreen::~XMPIRRFSetupScreen() = default;

// Both widgets must be found, since the other methods use them without a null check; false reports
// a foreground that lacks either one.
bool XMPIRRFSetupScreen::storeForegroundRefs()
{
    mDropDownMenu = findNamed<kz_widgets::TextMenu>(mForeground.get(), "RcsLabelButtonDropdownMenu");
    if (!mDropDownMenu)
        return false;
    mContinueButton = findNamed<kz_widgets::Button>(mForeground.get(), "InfoScreenButton");
    return mContinueButton != nullptr;
}

void XMPIRRFSetupScreen::screenEnabled()
{
    // A list left open by an earlier visit is closed before the type in force is written and
    // focused.
    if (mDropDownMenu->isExpanded())
        mDropDownMenu->toggleExpandCollapseCell();
    pavo_rcs::RCS* service = rcs();
    // Without a service mIsRF is false, so the screen shows IR.
    mIsRF = service && service->getRemoteType() == "RF";
    refreshIRRFSetting();
    mDropDownMenu->selectAndFocusWidget(mDropDownMenu->getCurrentFocus());
    mContinueButton->deselect();
    mFocus = mDropDownMenu.get();
}

void XMPIRRFSetupScreen::refreshIRRFSetting()
{
    mDropDownMenu->setTextValue(0, 1, mIsRF ? kRFValue : kIRValue, true, "", "");
}

void XMPIRRFSetupScreen::focusDropDown()
{
    mContinueButton->deselect();
    mDropDownMenu->selectAndFocusWidget(mDropDownMenu->getCurrentFocus());
    mFocus = mDropDownMenu.get();
}

void XMPIRRFSetupScreen::focusContinue()
{
    // The current cell may be null, hence the check. It is deselected before the button is
    // selected, so that the two do not look focused together.
    if (kz_widgets::Widget* cell = mDropDownMenu->getCurrentFocus())
        cell->deselect();
    mForeground->selectAndFocusWidget(mContinueButton.get());
    mFocus = mContinueButton.get();
}

bool XMPIRRFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    // Every release ends here. Select acts on release only away from the drop-down, so the release
    // that follows opening or closing the list does nothing.
    if (event.released) {
        if (event.key == Keys::kKeySelect && mFocus.get() != mDropDownMenu.get())
            applyChoice();
        return true;
    }
    KZ_LOG(2, "Keypress on focus [%s]", mFocus ? mFocus->getName().c_str() : "");
    return handlePress(event, flag);
}

bool XMPIRRFSetupScreen::handlePress(pavo_rendering::InputEvent event, bool flag)
{
    // Both states are taken before the switch because the cases change focus and expansion. Cases
    // that alter the picture break to the redraw at the end; those that change nothing or leave
    // the screen return early.
    const bool onDropDown = mFocus.get() == mDropDownMenu.get();
    const bool open = onDropDown && mDropDownMenu->isExpanded();
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyUp:
        if (open) {
            KZ_LOG(6, "Dropdown expanded, select next item");
            mDropDownMenu->selectAndGetNextWidget(GridContainer::kUp, true);
        } else if (onDropDown) {
            KZ_LOG(6, "Dropdown is closed, do nothing");
            return true;
        } else {
            KZ_LOG(6, "Continue is focus, select dropdown");
            focusDropDown();
        }
        break;
    case Keys::kKeyChannelDown:
    case Keys::kKeyDown:
        if (open) {
            KZ_LOG(6, "Dropdown expanded, select next item");
            mDropDownMenu->selectAndGetNextWidget(GridContainer::kDown, true);
        } else if (onDropDown) {
            KZ_LOG(6, "Dropdown is closed, focus continue");
            focusContinue();
        } else {
            KZ_LOG(6, "Continue is focus, do nothing");
            return true;
        }
        break;
    case Keys::kKeyRight:
        if (open) {
            KZ_LOG(6, "Dropdown expanded, closing and refreshing");
            // The value browsed is dropped: the refresh writes the text for mIsRF back over it.
            mDropDownMenu->toggleExpandCollapseCell();
            refreshIRRFSetting();
        } else if (onDropDown) {
            KZ_LOG(6, "Dropdown is closed, focus continue");
            focusContinue();
        } else {
            KZ_LOG(6, "Continue is focus, do nothing");
            return true;
        }
        break;
    case Keys::kKeyLeft:
        if (open) {
            KZ_LOG(6, "Dropdown expanded, closing and refreshing");
            mDropDownMenu->toggleExpandCollapseCell();
            refreshIRRFSetting();
        } else if (onDropDown) {
            KZ_LOG(6, "Dropdown not expanded, exiting provider");
            Back();
            return true;
        } else {
            focusDropDown();
        }
        break;
    case Keys::kKeyBack:
        Back();
        return true;
    case Keys::kKeySelect:
        if (!onDropDown)
            return true;   // Continue acts on the release
        // No refresh follows here, unlike Left and Right, so the value browsed stays in the cell
        // for applyChoice to read.
        mDropDownMenu->toggleExpandCollapseCell();
        break;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
    redraw();
    return true;
}

void XMPIRRFSetupScreen::applyChoice()
{
    // The cell text is compared as a string key. RF chosen with "IR" in force pushes the RF
    // directions, and IR with "RF" in force pushes the IR ones. Without a service the type is
    // empty and counts as unchanged: IR goes back, RF pops to the remote control screen.
    const std::string chosen =
        mDropDownMenu->getTextValue(mDropDownMenu->getFocusedRow(), mDropDownMenu->getFocusedColumn());
    pavo_rcs::RCS* service = rcs();
    const std::string current = service ? service->getRemoteType() : std::string();
    if (chosen == kIRValue) {
        if (current == "RF")
            push(XMPRCSProvider::kIRSetup_ScreenName);
        else
            Back();
    } else if (current == "IR") {
        push(XMPRCSProvider::kRFSetup_ScreenName);
    } else if (mScreenManager) {
        mScreenManager->popToScreen(XMPRCSProvider::kRemoteControl_ScreenName, false);
    }
}

} // namespace pavo_localui
