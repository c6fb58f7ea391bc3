/*
 * Shows how a code transmission to the remote ended and lets the user retry, try the next code, go
 * back or finish. screenEnabled() derives mMode from the provider's last operation and result, and
 * updateTransmitResultOptions() turns the mode into texts, visible rows and focus. Select on a
 * retry row runs startAttempt(), which lays the waiting notice over the menu and hands the attempt
 * to the provider. While the notice is up, keys are swallowed, until handleScreenEvent() receives
 * the result, sets the new mode and clears the notice.
 */
#include "RF4CECodeTransmitResultScreen.h"

#include "FillText.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

namespace {

const char kNoticeName[] = "OSD_RF4CE_AcquireCode";
const size_t kTextBytes = 255;   // what a 256-byte buffer holds

// What one mode looks like: its log line, which of the six menu rows are visible, and the row that
// gets the focus. That row must be one of the visible ones.
struct ModeLayout {
    const char* line;
    bool rows[6];
    int focusedRow;
};

// Indexed by mMode, so the entries must stand in the order of the mode values. MODEL FAILURE, for
// instance, shows rows 0, 3 and 5 and focuses row 0. What a row does is decided in handleUIKey().
const ModeLayout kModes[] = {
    {"COPY FAILURE", {true, false, false, false, false, true}, 0},
    {"VOLUME LOCK FAILURE", {true, false, false, false, false, true}, 0},
    {"MODEL FAILURE", {true, false, false, true, false, true}, 0},
    {"MODEL SUCCESS", {false, true, false, true, true, false}, 1},
    {"BRAND FAILURE", {true, false, true, false, false, true}, 0},
    {"BRAND SUCCESS", {false, true, true, false, true, false}, 1},
};

} // namespace

RF4CECodeTransmitResultScreen::RF4CECodeTransmitResultScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider), mMode(kModelFailure)
{
}

RF4CECodeTransmitResultScreen::~RF4CECodeTransmitResultScreen() = default;

bool RF4CECodeTransmitResultScreen::storeForegroundRefs()
{
    mHeader = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsHeader");
    mDirections = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsDirections");
    mMenu = findRCSWidget<kz_widgets::DynamicGridContainer>(mForeground.get(), "RcsDynamicButtonMenu");
    if (!mHeader || !mDirections || !mMenu)
        return false;
    // The handlers use mRows without checks, so a cell that is missing or isn't a Button fails the
    // whole setup here.
    for (uint32_t row = 0; row < 6; ++row) {
        mRows[row] = dynamic_cast<kz_widgets::Button*>(mMenu->getWidgetAtRowColumn(row, 0));
        if (!mRows[row]) {
            logMissingRCSCell(row, 0);
            return false;
        }
    }
    kz_widgets::Container* notice = mScreenManager ? mScreenManager->getScreenForeground(kNoticeName) : nullptr;
    if (!notice)
        KZ_LOG(1, "Failed to find %s OSD", kNoticeName);
    // A null notice fails here as well, after the log above.
    if (!mNotice.attach(notice, true))
        return false;
    mMenu->setAutoCollapseAlignment(GridContainer::kBottom);
    mMenu->selectAndFocusWidget(mRows[0].get());
    mFocused = mRows[0].get();
    return true;
}

void RF4CECodeTransmitResultScreen::screenEnabled()
{
    // Copy and volume lock are tested first because they decide the mode alone; isSequence() and
    // the last result count just for the other operations. A sequence with a good result gives
    // kBrandSuccess, and a single attempt with a bad one gives kModelFailure.
    const RF4CERCSProvider::LastOperation last = mRCSProvider->getLastOperation();
    if (last == RF4CERCSProvider::kOperationCopy)
        mMode = kCopyFailure;
    else if (last == RF4CERCSProvider::kOperationVolumeLockTV || last == RF4CERCSProvider::kOperationVolumeLockAV)
        mMode = kVolumeLockFailure;
    else if (mRCSProvider->isSequence())
        mMode = mRCSProvider->getLastResult() ? kBrandSuccess : kBrandFailure;
    else
        mMode = mRCSProvider->getLastResult() ? kModelSuccess : kModelFailure;
    KZ_LOG(6, "%s", kModes[mMode].line);
    updateTransmitResultOptions();
}

void RF4CECodeTransmitResultScreen::screenDisabled()
{
    // Leaving the screen during an attempt must not leave the notice and its animation behind;
    // without a notice this does nothing.
    clearAcquireCodeOsd();
}

std::string RF4CECodeTransmitResultScreen::failureDirections(const std::string& first, const std::string& second)
{
    return fillText(mStringManager->requestString("RCS.RF4CECTF.Directions"), {first, second}, kTextBytes);
}

void RF4CECodeTransmitResultScreen::updateTransmitResultOptions()
{
    KZ_LOG(7, "UPDATING TEXT FOR %s", kModes[mMode].line);
    const std::string brand = mRCSProvider->getSelectedBrand();
    std::string title;
    std::string directions;
    switch (mMode) {
    case kCopyFailure:
        title = mStringManager->requestString("RCS.CTF.Title");
        directions = failureDirections(mRCSProvider->mProgrammedTVBrand,
                                       mStringManager->requestString("Common.Television"));
        break;
    case kVolumeLockFailure:
        title = mStringManager->requestString("RCS.CTF.Title");
        // TV and AV volume lock share one mode, so the last operation is asked again to choose
        // between the television and the audio brand.
        if (mRCSProvider->getLastOperation() == RF4CERCSProvider::kOperationVolumeLockTV)
            directions = failureDirections(mRCSProvider->mProgrammedTVBrand,
                                           mStringManager->requestString("Common.Television"));
        else
            directions = failureDirections(mRCSProvider->mProgrammedAudioBrand,
                                           mStringManager->requestString("RCS.DeviceSelection.AudioDevice"));
        break;
    case kModelFailure:
    case kBrandFailure:
        title = mStringManager->requestString("RCS.CTF.Title");
        directions = failureDirections(brand, mRCSProvider->getModeTypeString());
        break;
    case kModelSuccess:
        title = fillText(mStringManager->requestString("RCS.MCT.Title"),
                         {brand, mRCSProvider->getModeTypeString()}, kTextBytes);
        directions = mStringManager->requestString("RCS.MCT.Directions");
        break;
    case kBrandSuccess:
        title = fillText(mStringManager->requestString("RCS.BCT.Title"),
                         {brand, mRCSProvider->getModeTypeString()}, kTextBytes);
        directions = mStringManager->requestString("RCS.BCT.Directions");
        break;
    }
    KZ_LOG(7, "Title: %s", title.c_str());
    KZ_LOG(7, "Directions: %s", directions.c_str());
    mHeader->setText(title);
    mDirections->setText(directions);
    // Rows are shown and hidden before the focus moves, so the focus lands on a row that is
    // already visible.
    for (uint32_t row = 0; row < 6; ++row)
        mMenu->setRowVisibility(row, kModes[mMode].rows[row]);
    // The old row may be hidden in the new mode, so its highlight is taken off before another row
    // gets one.
    if (mFocused)
        mFocused->deselect();
    kz_widgets::Button* focus = mRows[kModes[mMode].focusedRow].get();
    mMenu->selectAndFocusWidget(focus);
    mFocused = focus;
}

// Receives the outcome of an attempt as an event name; other names return without touching the
// notice or the mode.
void RF4CECodeTransmitResultScreen::handleScreenEvent(const std::string& event)
{
    const bool sequence = mRCSProvider->isSequence();
    if (event == "Codeset Attempt Success") {
        KZ_LOG(5, "Codeset programming was successful");
        mMode = sequence ? kBrandSuccess : kModelSuccess;
    } else if (event == "Codeset Attempt Failure") {
        KZ_LOG(5, "Codeset programming was unsuccessful");
        mMode = sequence ? kBrandFailure : kModelFailure;
    } else {
        return;
    }
    // The menu is brought up to date while the notice still covers it; clearing the notice then
    // returns the focus to the menu.
    updateTransmitResultOptions();
    clearAcquireCodeOsd();
    if (mScreenManager)
        mScreenManager->update();
}

bool RF4CECodeTransmitResultScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    // Releases are consumed, so one key press acts once.
    if (event.released)
        return true;
    // An attempt is still running; a second Select here would start another on top of it.
    if (mNotice.shown()) {
        KZ_LOG(2, "Acquire Code active, ignoring input!");
        return true;
    }
    mLastKey = event;
    GridContainer::GridDirection direction;
    if (RCSButtonMenu::direction(event.key, direction)) {
        // The menu chooses the next row, and mFocused follows it so that the next mode change
        // deselects the right button.
        mFocused = mMenu->selectAndGetNextWidget(direction, true, false);
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);

    // The row is found by comparing the menu's current focus with the stored buttons; no match
    // leaves -1, which ends in the default case.
    kz_widgets::Widget* focused = mMenu->getCurrentFocus();
    int row = -1;
    for (int r = 0; r < 6; ++r)
        if (focused && focused == mRows[r].get())
            row = r;
    switch (row) {
    case 0:
        // Row 0 means retry, but what is retried depends on the mode: model and brand failures
        // send the code again, a copy failure reopens the copy settings, and a volume-lock failure
        // goes back a screen.
        if (mMode == kModelFailure || mMode == kBrandFailure)
            startAttempt(event, false);
        else if (mMode == kCopyFailure && mScreenManager)
            mScreenManager->replaceScreen("RF4CE_CopySettings", false);
        else if (mMode == kVolumeLockFailure)
            Back();
        break;
    case 2:
        // With an index of 5 and a size of 5 there is no next code, so the no-code screen replaces
        // this one; with 4 of 5 one more attempt starts. An empty set with index 0 also counts as
        // used up.
        if (int64_t(mRCSProvider->getCodeSetIndex()) >= mRCSProvider->getCodeSetSize()) {
            KZ_LOG(6, "Out of codes to program!");
            if (mScreenManager)
                mScreenManager->replaceScreen("RF4CE_NoCodeAvailable", false);
        } else {
            KZ_LOG(6, "Trying next code");
            startAttempt(event, true);
        }
        break;
    case 1:
    case 4:
    case 5:
        // Rows 1, 4 and 5 share one way out, back to the program screen; the modes differ in which
        // of them they show.
        if (mScreenManager)
            mScreenManager->popToScreen("RF4CE_ProgramRemote", false);
        break;
    case 3:
        Back();
        break;
    default:
        KZ_LOG(2, "Unknown last focus: %s", mFocused ? mFocused->getName().c_str() : "");
        break;
    }
    if (mScreenManager)
        mScreenManager->update();
    return true;
}

void RF4CECodeTransmitResultScreen::startAttempt(const pavo_rendering::InputEvent& event, bool nextCode)
{
    if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr)
        rcs->enableAutoPoll();
    // The text is set before the notice appears, and the notice is up before the provider starts,
    // so a result that arrives at once finds a notice to clear.
    updateAcquireCodeLabel(nextCode);
    mNotice.show(mScreenManager, mForeground.get());
    mRCSProvider->loadInputKeyState(event);
    if (nextCode)
        mRCSProvider->tryNextCode();
    else
        mRCSProvider->tryCodeAgain();
}

void RF4CECodeTransmitResultScreen::updateAcquireCodeLabel(bool nextCode)
{
    // Outside the brand modes the text counts a single code, so the total stays 1.
    int total = 1;
    if (mMode == kBrandFailure || mMode == kBrandSuccess) {
        total = mRCSProvider->getCodeSetSize();
        // Returns before the text is set, so the notice keeps the text it had.
        if (total < 1) {
            KZ_LOG(0, "No remote code found for selected brand!");
            return;
        }
    }
    int index = 1;
    std::string first;
    std::string second;
    if (mMode == kCopyFailure) {
        first = mRCSProvider->mProgrammedTVBrand;
        second = mStringManager->requestString("Common.Television");
    } else if (mMode == kVolumeLockFailure) {
        const bool tv = mRCSProvider->getLastOperation() == RF4CERCSProvider::kOperationVolumeLockTV;
        first = tv ? mRCSProvider->mProgrammedTVBrand : mRCSProvider->mProgrammedAudioBrand;
        second = mStringManager->requestString(tv ? "Common.Television" : "RCS.DeviceSelection.AudioDevice");
    } else {
        // The label is worked out before tryNextCode() is called, so it adds the step itself: with
        // index 3 and a size of 5, a next attempt reads 4 of 5 and a retry 3 of 5.
        index = int(mRCSProvider->getCodeSetIndex()) + (nextCode ? 1 : 0);
        // Without the service the brand and device names stay empty, and the text is filled in all
        // the same.
        if (pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr) {
            first = rcs->getSelectedBrandName();
            second = rcs->getSelectedDeviceType();
        }
    }
    mNotice.text()->setText(fillText(mStringManager->requestString("AcquireCode.Textbox"),
                                     {first, second, std::to_string(index), std::to_string(total)}, kTextBytes));
}

void RF4CECodeTransmitResultScreen::clearAcquireCodeOsd()
{
    // The menu gets the focus back, but just when a notice was up; otherwise the focus isn't
    // touched.
    mNotice.hide(mScreenManager, mForeground.get(), mMenu.get());
}

} // namespace pavo_localui
