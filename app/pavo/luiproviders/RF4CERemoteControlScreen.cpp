/*
 * Carries a Select from the menu to the next screen, with a detour by way of the remote's battery.
 * On RF, handleUIKey parks the row in mAwaitedRow and asks; handleScreenEvent takes the answer,
 * batteryAnswered turns it into mShowLowBattery, and selectRow opens either the entry or the
 * notice. The notice takes the place of the menu grid until a delayed event, mPendingClose, puts
 * the grid back. Showing and hiding the screen both clear mAwaitedRow and mShowLowBattery, so
 * neither outlives a showing.
 */
#include "RF4CERemoteControlScreen.h"

#include "RCS.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;

namespace {

const unsigned kNoticeCloseMs = 500;
const pavo_rendering::Color kGreyedText{255, 48, 48, 48};
const pavo_rendering::Color kMenuText{255, 235, 235, 235};

// These are button positions in the menu and also indexes into kDirections, so the three orders
// must change together.
enum Row { kProgramRow = 0, kIRRFRow = 1, kCopyRow = 2, kResetRow = 3 };

bool lowBatteryFeature()
{
    return Tolvane::Q600BcmPlatformSettings().hasRF4CELowBattery();
}

} // namespace

RF4CERemoteControlScreen::RF4CERemoteControlScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider),
      mAwaitedRow(-1),
      mCopyAvailable(false),
      mShowLowBattery(false)
{
}

RF4CERemoteControlScreen::~RF4CERemoteControlScreen()
{
    forgetPendingClose();
}

void RF4CERemoteControlScreen::forgetPendingClose()
{
    if (mPendingClose && mLuiThread)
        mPendingClose->remove(mLuiThread);
    // Null also lets handleLowBatteryUIKeys queue a new close.
    mPendingClose = nullptr;
}

bool RF4CERemoteControlScreen::storeForegroundRefs()
{
    if (!mMenu.find(mForeground.get(), "RcsButtonMenu", 4))
        return false;
    mDirections = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsDirections");
    mBottomDirections = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsBottomDirections");
    if (!mDirections || !mBottomDirections)
        return false;
    if (!mNotice.find(mScreenManager))
        return false;
    if (lowBatteryFeature()) {
        for (uint32_t row = 0; row < 4; ++row)
            mMenu.button(row)->setWidth(438);
        mMenu.button(kProgramRow)->setLabel("RCS.RemoteControl.Program2", "", "");
        mDirections->setLabel("RCS.RemoteControlScreen.ProgramRemote.Directions", "", "");
    } else {
        mBottomDirections->hide();
    }
    mMenu.resetFocus();
    return true;
}

bool RF4CERemoteControlScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* header = findRCSWidget<kz_widgets::TextBox>(background, "RcsHeader");
    if (!header)
        return false;
    if (lowBatteryFeature())
        header->setLabel("RCS.RemoteControl.Title2", "", "");
    return true;
}

void RF4CERemoteControlScreen::resetFocus()
{
    mMenu.resetFocus();
}

void RF4CERemoteControlScreen::screenEnabled()
{
    mShowLowBattery = false;
    mAwaitedRow = -1;
    mMenu.grid()->expose();
    kz_widgets::Button* copy = mMenu.button(kCopyRow);
    // Copy needs both a first remote already programmed and RF mode; with either missing the
    // button is greyed and disabled. Decided at each showing, since either may have changed in
    // between.
    if (!mRCSProvider->isFirstRemoteProgrammed() || !mRCSProvider->isRF()) {
        mCopyAvailable = false;
        copy->setFontColor(kGreyedText);
        copy->setHighlightFontColor(kGreyedText);
        copy->disableWidget();
        // Focus may still be on Copy from an earlier showing; it moves down off the disabled
        // button and the directions follow.
        if (mMenu.focusedRow() == kCopyRow) {
            mMenu.setFocused(mMenu.grid()->selectAndGetNextWidget(GridContainer::kDown, true, false));
            displayDirectionsForCurrentFocus();
        }
    } else {
        mCopyAvailable = true;
        copy->setFontColor(kMenuText);
        copy->setHighlightFontColor(kMenuText);
        copy->enableWidget();
    }
    if (lowBatteryFeature())
        mBottomDirections->setText(mStringManager->requestString(
            mRCSProvider->isRF() ? "RCS.RemoteControlScreen.RFBottomDirections"
                                 : "RCS.RemoteControlScreen.IRBottomDirections"));
}

void RF4CERemoteControlScreen::screenDisabled()
{
    // Done first, so the close cannot fire on a screen that is no longer shown.
    forgetPendingClose();
    if (mNotice.isShown() || mNotice.isOn(mForeground.get())) {
        mNotice.remove(mForeground.get());
        mMenu.grid()->expose();
    }
    mShowLowBattery = false;
    mAwaitedRow = -1;
}

void RF4CERemoteControlScreen::displayDirectionsForCurrentFocus()
{
    if (!lowBatteryFeature())
        return;
    static const char* const kDirections[] = {
        "RCS.RemoteControlScreen.ProgramRemote.Directions", "RCS.RemoteControlScreen.IRRF.Directions",
        "RCS.RemoteControlScreen.Copy.Directions", "RCS.RemoteControlScreen.Reset.Directions"};
    const int row = mMenu.focusedRow();
    // A negative row has no entry in the table.
    if (row >= 0)
        mDirections->setText(mStringManager->requestString(kDirections[row]));
}

bool RF4CERemoteControlScreen::isBatteryRelevant(int row) const
{
    // Reset is left out, so row 3 goes straight to selectRow without a query or a notice. Copy
    // counts just while it can be used.
    return row == kProgramRow || row == kIRRFRow || (row == kCopyRow && mCopyAvailable);
}

bool RF4CERemoteControlScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // Presses are dropped, Back and Exit included, until the answer clears mAwaitedRow or the
    // screen is disabled.
    if (mAwaitedRow >= 0) {
        KZ_LOG(5, "Waiting for the remote's battery status, ignoring input");
        return true;
    }
    if (mNotice.isShown())
        return handleLowBatteryUIKeys(event, flag);
    mLastKey = event;
    if (mMenu.navigate(event.key, nullptr)) {
        displayDirectionsForCurrentFocus();
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    if (event.key == Keys::kKeyLowBattery) {
        if (lowBatteryFeature()) {
            // Nothing is drawn yet: the flag is kept for the next Select, where selectRow may turn
            // it into the notice.
            mShowLowBattery = true;
            return true;
        }
        KZ_LOG(5, "Low Battery feature not supported");
        return LocalUIScreen::handleUIKey(event, flag);
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);

    mRCSProvider->loadInputKeyState(event);
    const int row = mMenu.focusedRow();
    // In IR mode nothing is asked, and the flag left by the low-battery key decides about the
    // notice. On RF the row is stored before the request, so an answer given from inside the call
    // would find it.
    if (mRCSProvider->isRF() && isBatteryRelevant(row)) {
        // The remote may take seconds to answer: the answer comes back as a
        // screen event and the Select goes on from there.
        mAwaitedRow = row;
        mRCSProvider->requestBatteryStatus();
        return true;
    }
    selectRow(row);
    return true;
}

void RF4CERemoteControlScreen::handleScreenEvent(const std::string& event)
{
    if (event != RF4CERCSProvider::kBatteryStatusResult || mAwaitedRow < 0)
        return;
    // Cleared before selectRow, so keys work again once the notice is up. For example, Select on
    // row 1 with answer 1: mAwaitedRow goes from 1 to -1, mShowLowBattery becomes true and
    // selectRow(1) shows the notice on a low-battery platform.
    const int row = mAwaitedRow;
    mAwaitedRow = -1;
    batteryAnswered(mRCSProvider->getBatteryStatus());
    selectRow(row);
}

void RF4CERemoteControlScreen::batteryAnswered(int status)
{
    switch (status) {
    case 0:
        KZ_LOG(6, "Battery Status is Ok");
        mShowLowBattery = false;
        break;
    case 1:
        KZ_LOG(5, "Battery Status is Warning");
        mShowLowBattery = true;
        break;
    case 2:
        KZ_LOG(5, "Battery Status is Critical");
        mShowLowBattery = true;
        break;
    // Without a usable answer mShowLowBattery keeps its value, so a low-battery key pressed
    // earlier still counts.
    case pavo_rcs::RCS::kBatteryQueryFailed:
        KZ_LOG(2, "Battery Status is Unknown");
        break;
    default:
        KZ_LOG(2, "Unspecified battery status: %i", status);
        break;
    }
}

void RF4CERemoteControlScreen::selectRow(int row)
{
    // The notice replaces the chosen entry rather than delaying it: after it closes, the user has
    // to press Select again.
    if (lowBatteryFeature() && mShowLowBattery && isBatteryRelevant(row)) {
        showNotice();
        return;
    }
    if (!mScreenManager)
        return;
    switch (row) {
    case kProgramRow:
        mScreenManager->pushScreen(mRCSProvider->isRF() ? "RF4CE_ProgramRemote" : "RF4CE_RFSetup");
        break;
    case kIRRFRow:
        mScreenManager->pushScreen("RF4CE_IRRFSetup");
        break;
    case kCopyRow:
        if (mCopyAvailable)
            mScreenManager->pushScreen("RF4CE_CopySettings");
        break;
    case kResetRow:
        mRCSProvider->unpairRemote();
        mScreenManager->pushScreen("RF4CE_ResetRemote");
        break;
    default:
        break;
    }
}

void RF4CERemoteControlScreen::showNotice()
{
    // Undone by handleLowBatteryOSDClose, or by screenDisabled if the screen goes first.
    mMenu.grid()->hide();
    mNotice.show(mForeground.get());
    if (mScreenManager)
        mScreenManager->update();
}

bool RF4CERemoteControlScreen::handleLowBatteryUIKeys(InputEvent event, bool flag)
{
    mLastKey = event;
    // A closing key has already cleared the flag; a low-battery key within the 500 ms before the
    // close raises it again for the next Select.
    if (event.key == Keys::kKeyLowBattery && mPendingClose)
        mShowLowBattery = true;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
    case Keys::kKeyExit:
        mShowLowBattery = false;
        // The first closing key decides: with Select at 0 ms and Back at 200 ms, the event still
        // carries Select and fires at about 500 ms.
        if (!mPendingClose && mLuiThread) {
            mPendingClose = new CloseEvent(this, &RF4CERemoteControlScreen::handleLowBatteryOSDClose, event, false);
            mPendingClose->sendTimed(mLuiThread, kNoticeCloseMs);
        }
        return true;
    default:
        if (!mNotice.move(event.key))
            return LocalUIScreen::handleUIKey(event, flag);
        break;
    }
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

void RF4CERemoteControlScreen::handleLowBatteryOSDClose(InputEvent event, bool)
{
    mNotice.remove(mForeground.get());
    mMenu.grid()->expose();
    // Back, Left and Exit, like Select on row 0, just bring the menu back.
    const bool moreInfo = event.key == Keys::kKeySelect && mNotice.focusedRow() == 1;
    // Forgotten before the push: the push disables this screen, which would
    // otherwise try to take the running close off the queue.
    mPendingClose = nullptr;
    if (!mScreenManager)
        return;
    if (moreInfo)
        mScreenManager->pushScreen("RF4CE_MoreBatteryInfo");
    else
        mScreenManager->update();
}

} // namespace pavo_localui
