/*
 * Runs one pairing attempt per showing. screenEnabled clears mPairing and mEnded and queues the
 * time-out, the program key asks the service to pair, and the attempt ends through endAttempt,
 * reached from either handleScreenEvent or handleRFTimeout. mPairing keeps out results that come
 * before the request, and mEnded keeps out whatever comes second. The countdown is display alone:
 * clockUpdate queues itself again each second, and reaching 0 does not end the attempt.
 * storeForegroundRefs has to run first, as it finds the widgets and creates the time-out event.
 */
#include "RF4CERFSetupScreen.h"

#include "FillText.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "RCSPairingBackground.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const unsigned kTickMs = 1000;
const size_t kTimerTextBytes = 63;

bool lowBatteryFeature()
{
    return Tolvane::Q600BcmPlatformSettings().hasRF4CELowBattery();
}

} // namespace

RF4CERFSetupScreen::RF4CERFSetupScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider), mCountdown(kCountdownStart), mPairing(false), mEnded(false)
{
}

RF4CERFSetupScreen::~RF4CERFSetupScreen()
{
    // Both queued events call back into this object, so they must be off the LUI thread before it
    // goes.
    dropCountdown();
    if (mTimeout && mLuiThread)
        mTimeout->remove(mLuiThread);
}

bool RF4CERFSetupScreen::modifyBackground(kz_widgets::Container* background)
{
    return modifyRCSPairingBackground(background, "RCS.RFSetup.Title2", "RCS.RFSetup.Directions");
}

bool RF4CERFSetupScreen::storeForegroundRefs()
{
    mTimer = findRCSWidget<kz_widgets::TextBox>(mForeground.get(), "RcsSetupTimer");
    if (!mTimer || !mNotice.find(mScreenManager))
        return false;
    // The countdown event is created just on low-battery platforms, so elsewhere the timer text
    // would stand still.
    if (!lowBatteryFeature())
        mTimer->hide();
    mTimeout = new TimeoutEvent(this, &RF4CERFSetupScreen::handleRFTimeout);
    return true;
}

void RF4CERFSetupScreen::screenEnabled()
{
    mNotice.remove(mForeground.get());
    mEnded = false;
    // Taken off before it is queued, so showing the screen again gives the new attempt its full
    // 120 s instead of leaving an older time-out to cut it short.
    if (mTimeout && mLuiThread) {
        mTimeout->remove(mLuiThread);
        mTimeout->sendTimed(mLuiThread, kAttemptMs);
    }
    mPairing = false;
    if (lowBatteryFeature()) {
        // A null event means no countdown is running, so it starts from 119. It must exist before
        // clockUpdate(false), which draws the first value and queues the first tick.
        if (!mCountdownEvent) {
            mCountdownEvent = new CountdownEvent(this, &RF4CERFSetupScreen::clockUpdate, true);
            mCountdown = kCountdownStart;
        }
        clockUpdate(false);
    }
}

void RF4CERFSetupScreen::dropCountdown()
{
    if (mCountdownEvent && mLuiThread)
        mCountdownEvent->remove(mLuiThread);
    // Null tells screenEnabled to start afresh and keeps clockUpdate from queueing another tick.
    mCountdownEvent = nullptr;
}

void RF4CERFSetupScreen::screenDisabled()
{
    if (lowBatteryFeature()) {
        dropCountdown();
        mNotice.remove(mForeground.get());
    }
    if (mTimeout && mLuiThread)
        mTimeout->remove(mLuiThread);
}

void RF4CERFSetupScreen::clockUpdate(bool update)
{
    // The first call draws 119 without counting; after 119 ticks the text is at 0, about a second
    // before the 120 s time-out, and it stays there rather than going negative.
    if (update && mCountdown > 0)
        --mCountdown;
    if (mTimer && mStringManager)
        mTimer->setText(fillText(mStringManager->requestString("RCS.RFSetup.Timer"), {std::to_string(mCountdown)},
                                 kTimerTextBytes));
    // Drawn after the text changed, so the screen never lags a second behind.
    if (update && mScreenManager)
        mScreenManager->update();
    if (mCountdownEvent && mLuiThread) {
        // Removed first so that at most one tick is queued, whoever called.
        mCountdownEvent->remove(mLuiThread);
        mCountdownEvent->sendTimed(mLuiThread, kTickMs);
    }
}

void RF4CERFSetupScreen::endAttempt(const char* nextScreen)
{
    // Set before the screen change, so a result or time-out arriving during it is already late.
    mEnded = true;
    if (mTimeout && mLuiThread)
        mTimeout->remove(mLuiThread);
    if (mScreenManager)
        mScreenManager->replaceScreen(nextScreen, false);
}

void RF4CERFSetupScreen::handleRFTimeout()
{
    if (mEnded)
        return;
    KZ_LOG(5, "No pairing result within %u s, giving up", kAttemptMs / 1000);
    endAttempt("RF4CE_RFSetupFail");
}

void RF4CERFSetupScreen::handleScreenEvent(const std::string& event)
{
    const bool success = event == "Pairing Result Success";
    if (!success && event != "Pairing Result Failure")
        return;
    // Checked before mPairing, which stays true after the attempt ends.
    if (mEnded) {
        // The screen is already on its way out: one screen change per attempt.
        KZ_LOG(5, "Pairing result [%s] after the attempt ended, ignored", event.c_str());
        return;
    }
    if (!mPairing) {
        // The answer to an earlier attempt's request, come after a retry
        // opened this one: it says nothing about this attempt.
        KZ_LOG(5, "Pairing result [%s] before this attempt asked for one, ignored", event.c_str());
        return;
    }
    KZ_LOG(5, "%s", success ? "Pairing was successful" : "Pairing was unsuccessful");
    endAttempt(success ? "RF4CE_RFSetupSuccess" : "RF4CE_RFSetupFail");
}

bool RF4CERFSetupScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // While the notice is up it takes the keys; the time-out and the countdown run on beneath it.
    if (mNotice.isShown())
        return handleLowBatteryUIKeys(event, flag);
    mLastKey = event;
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
    case Keys::kKeySelect:
        if (rcs)
            rcs->setRemoteType("IR");
        Back();
        return true;
    case Keys::kKeyLowBatteryPairing:
        if (lowBatteryFeature()) {
            mNotice.show(mForeground.get());
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    case Keys::kKeyRF4CEProgram:
        if (!mPairing) {
            // Set before the call, so a result delivered from inside it would count. Further
            // presses in the same showing send no second request.
            mPairing = true;
            KZ_LOG(6, "PAIRING STARTED!");
            if (rcs)
                rcs->pairRemote();
        }
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

bool RF4CERFSetupScreen::handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag)
{
    mLastKey = event;
    if (mNotice.move(event.key)) {
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    switch (event.key) {
    case Keys::kKeyBack:
    case Keys::kKeyLeft:
        mNotice.remove(mForeground.get());
        Back();
        return true;
    case Keys::kKeySelect: {
        const int row = mNotice.focusedRow();
        if (row == 0) {
            mNotice.remove(mForeground.get());
            if (mScreenManager)
                mScreenManager->update();
        } else if (row == 1 && mScreenManager) {
            mScreenManager->pushScreen("RF4CE_MoreBatteryInfo", false);
        }
        return true;
    }
    case Keys::kKeyExit:
        mNotice.remove(mForeground.get());
        Exit();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
