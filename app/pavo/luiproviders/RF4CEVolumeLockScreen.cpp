/*
 * Lets the user pick a device and then waits for the service's answer. storeForegroundRefs gathers
 * the widgets, screenEnabled fills them from the provider's brands, and Select on row 0 or 1 shows
 * the notice and calls the provider. The answer comes back through handleScreenEvent, which
 * replaces this screen. While mNotice is shown, handleUIKey drops key presses.
 */
#include "RF4CEVolumeLockScreen.h"

#include "FillText.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kNoticeName[] = "OSD_RF4CE_UpdateRemoteSettings";

} // namespace

RF4CEVolumeLockScreen::RF4CEVolumeLockScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEVolumeLockScreen::~RF4CEVolumeLockScreen() = default;

bool RF4CEVolumeLockScreen::storeForegroundRefs()
{
    mDirections = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsDirections");
    if (!mDirections || !mMenu.find(mForeground.get(), "RcsLabelButtonMenu", 3, 1))
        return false;
    // Both cells must be text boxes, because screenEnabled writes to mLabels without checking them
    // again.
    for (uint32_t row = 0; row < 2; ++row) {
        mLabels[row] = dynamic_cast<kz_widgets::TextBox*>(mMenu.grid()->getWidgetAtRowColumn(row, 0));
        if (!mLabels[row]) {
            logMissingRCSCell(row, 0);
            return false;
        }
    }
    if (!mNotice.attach(findRCSNotice(mScreenManager, kNoticeName), false))
        return false;
    mMenu.resetFocus();
    return true;
}

void RF4CEVolumeLockScreen::screenEnabled()
{
    // The brands are read each time the screen is enabled, so a device programmed in the meantime
    // shows up in the texts.
    const std::string& tv = mRCSProvider->mProgrammedTVBrand;
    const std::string& audio = mRCSProvider->mProgrammedAudioBrand;
    mDirections->setText(fillText(mStringManager->requestString("RCS.RF4CEVolumeLock.Directions"),
                                  {tv, audio, audio, tv}, 511));
    mLabels[0]->setText(audio + " " + mStringManager->requestString("RCS.DeviceSelection.AudioDevice"));
    mLabels[1]->setText(tv + " " + mStringManager->requestString("Common.Television"));
    resetFocus();
}

void RF4CEVolumeLockScreen::resetFocus()
{
    mMenu.resetFocus();
}

void RF4CEVolumeLockScreen::screenDisabled()
{
    // The notice must not stay up once the screen is covered: as long as it counts as shown,
    // handleUIKey ignores presses.
    mNotice.hide(mScreenManager, mForeground.get(), mMenu.grid());
}

void RF4CEVolumeLockScreen::handleScreenEvent(const std::string& event)
{
    if (!mScreenManager)
        return;
    // Both results leave this screen, success for the confirmation and failure for the transmit
    // result; other events are ignored.
    if (event == "Volume Lock Result Success") {
        KZ_LOG(5, "Volume lock programming was successful");
        mScreenManager->replaceScreen("RF4CE_VolumeLockAssigned", false);
    } else if (event == "Volume Lock Result Failure") {
        KZ_LOG(5, "Volume lock programming was unsuccessful");
        mScreenManager->replaceScreen("RF4CE_CodeTransmitResult", false);
    }
}

bool RF4CEVolumeLockScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // A second Select during the wait would send another request, so presses stop here, before
    // mLastKey or the menu sees them.
    if (mNotice.shown()) {
        KZ_LOG(2, "Acquire Code active, ignoring input!");
        return true;
    }
    mLastKey = event;
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    const int row = mMenu.focusedRow();
    if (row == 0 || row == 1) {
        // The notice goes up before the provider is called, so it is already in place when the
        // answer arrives.
        mNotice.show(mScreenManager, mForeground.get());
        if (row == 0)
            mRCSProvider->setVolumeLockAV();
        else
            mRCSProvider->setVolumeLockTV();
    } else if (row == 2) {
        Back();
    }
    return true;
}

} // namespace pavo_localui
