/*
 * Turns a lack of key presses into a standby warning and then into standby, using timers on a
 * thread of its own. A key press arrives through handleEvent and restarts the long wait; when that
 * runs out, standbyWarningOSD shows the warning and arms the short wait, and enterStandby ends it
 * by sending a power key. The warning flag tells which of the two timers is pending, so it is
 * touched on the timer thread only, and calls from other threads post themselves there. A third
 * timer takes the exit-standby notice down, and the power-saving setting is held in an atomic for
 * every thread to read.
 */
#include "PowerSavingProvider.h"

#include "LocalUI.h"
#include "PowerSavingScreens.h"
#include "ScreenManager.h"
#include "SettingNames.h"

#include "kz/Clock.h"
#include "kz/Log.h"

#include <cassert>

KZ_LOG_MODULE()

#define PAVO_ASSERT_THREAD(d) assert(!(d) || (d)->isThreadCurrent())

namespace pavo_localui {

using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

const char PowerSavingProvider::kPowerSaving_ProviderName[] = "PowerSavingProvider";
const char PowerSavingProvider::kPowerSaving_ProviderHandle[] = "com.vexacom.rvu.PowerSaving";
const char PowerSavingProvider::kEnterStandby_ProviderHandle[] = "com.vexacom.rvu.EnterStandbyWarning";
const char PowerSavingProvider::kExitStandby_ProviderHandle[] = "com.vexacom.rvu.ExitStandby";
const char PowerSavingProvider::kPowerSavingSettings_ScreenName[] = "PowerSavingSettings";
const char PowerSavingProvider::kEnterStandby_ScreenName[] = "EnterStandby";
const char PowerSavingProvider::kExitStandby_ScreenName[] = "ExitStandby";

PowerSavingProvider::PowerSavingProvider(LocalUI* localUI)
    : ComponentProvider(kPowerSaving_ProviderName, localUI),
      mWarningShown(false),
      mTimerThread(new Tolvane::EventThread("pavo::PowerSavingsTimer", 0)),
      mPowerSavingOn(false),
      mLastActivityMs(Tolvane::Clock::nowMs())
{
    mProviderHandles.push_back(kPowerSaving_ProviderHandle);
    mProviderHandles.push_back(kEnterStandby_ProviderHandle);
    mProviderHandles.push_back(kExitStandby_ProviderHandle);
    mScreenNames.push_back(kPowerSavingSettings_ScreenName);
    mScreenNames.push_back(kEnterStandby_ScreenName);
    mScreenNames.push_back(kExitStandby_ScreenName);
    mWarningTimer = new Timer(this, &PowerSavingProvider::standbyWarningOSD);
    mStandbyTimer = new Timer(this, &PowerSavingProvider::enterStandby);
    mExitNoticeTimer = new Timer(this, &PowerSavingProvider::exitStandbyOSDStop);
    // The controller offers us every key but the power keys before its
    // screens and the remote UI, on the LUI thread.
    if (mLocalUI)
        mLocalUI->addInputEventHandler(this);
    else
        KZ_LOG(2, "PowerSavingProvider: no local UI, keys do not reset the standby timers");
    // Comes last because it starts the long wait, which needs the timer thread and the agents
    // created above.
    RefreshSettings(false);
}

PowerSavingProvider::~PowerSavingProvider()
{
    // Unregistering comes first, so that no further key can post a reset to the timer thread while
    // its agents are being removed.
    if (mLocalUI)
        mLocalUI->removeInputEventHandler(this);
    mWarningTimer->remove(mTimerThread.get());
    mTimerThread->removeAgentsByReceiver(this);
    // Joined on the LUI thread when the local UI shuts down: a timer calling
    // into the local UI right now is let go by it rather than served, so the
    // join cannot wait on the thread it runs on.
    mTimerThread.reset();
}

bool PowerSavingProvider::settingRefreshInProgress() const
{
    return mLocalUI && mLocalUI->isSettingRefreshInProgress();
}

InputEvent PowerSavingProvider::elementEvent()
{
    // A neutral event for starts and stops that no key caused; enterStandby fills in the power key
    // on top of it.
    InputEvent event;
    event.rawCode = 0;
    event.key = Keys::kKeyNone;
    event.released = 0;
    event.source = Keys::kInputSourceRemote;
    event.pairedDeviceId = -1;
    return event;
}

bool PowerSavingProvider::Start(const std::string& element, const InputEvent& event)
{
    // An element that is none of the three handles is passed on unchanged as the screen name.
    std::string screen = element;
    if (element == kPowerSaving_ProviderHandle) {
        screen = kPowerSavingSettings_ScreenName;
    } else if (element == kEnterStandby_ProviderHandle) {
        screen = kEnterStandby_ScreenName;
    } else if (element == kExitStandby_ProviderHandle) {
        queueExitStandbyOsdTimer();
        screen = kExitStandby_ScreenName;
    }
    const bool started = ComponentProvider::Start(screen, event);
    // Holds the element as the caller named it, not the screen name it was translated to, and only
    // after a successful start.
    if (started)
        mCurrentElement = element;
    return started;
}

bool PowerSavingProvider::Stop(const std::string& element, const InputEvent& event)
{
    // Whatever element is stopped, the pending removal is cancelled, so it cannot fire later
    // against a notice shown anew.
    stopExitStandbyOsdTimer();
    return ComponentProvider::Stop(element, event);
}

bool PowerSavingProvider::isStackable()
{
    if (!mScreenManager)
        return true;
    const std::string top = mScreenManager->getCurrentScreen();
    return top != kEnterStandby_ScreenName && top != kExitStandby_ScreenName;
}

void PowerSavingProvider::createScreens()
{
    Tolvane::SmartPtr<LocalUIScreen> screens[] = {
        new PowerSavingSettingsScreen(kPowerSavingSettings_ScreenName, this),
        new EnterStandbyOsd(kEnterStandby_ScreenName, this),
        new ExitStandbyOsd(kExitStandby_ScreenName, this),
    };
    for (Tolvane::SmartPtr<LocalUIScreen>& screen : screens)
        initAndRegister(screen.get());
}

bool PowerSavingProvider::handleEvent(InputEvent event)
{
    // Only presses count, so one keystroke resets the timers once, not again on its release.
    if (!event.released)
        resetStandbyTimers();
    return false;
}

bool PowerSavingProvider::SetPowerSaving(bool on)
{
    const char* value = on ? pavo_settings::kPowerSavingEnabledOn : pavo_settings::kPowerSavingEnabledOff;
    if (!mSettingsManager) {
        KZ_LOG(0, "PowerSavingProvider: no settings manager, power saving stays %s", GetPowerSaving() ? "on" : "off");
        return false;
    }
    std::string old;
    // Read before Set overwrites it, since a failed Save has to put this value back.
    const bool hadOld = mSettingsManager->Get(pavo_settings::kPowerSavingEnabled, old);
    if (!mSettingsManager->Set(pavo_settings::kPowerSavingEnabled, value)) {
        KZ_LOG(0, "PowerSavingProvider: setting %s to %s was refused; it stays %s",
               pavo_settings::kPowerSavingEnabled, value, GetPowerSaving() ? "on" : "off");
        return false;
    }
    if (!mSettingsManager->Save()) {
        KZ_LOG(0, "PowerSavingProvider: saving %s = %s failed; [%s] is put back", pavo_settings::kPowerSavingEnabled,
               value, old.c_str());
        if (hadOld)
            mSettingsManager->Set(pavo_settings::kPowerSavingEnabled, old);
        return false;
    }
    // Changed only after Save succeeded, so the timer thread never acts on a value that was
    // refused.
    mPowerSavingOn = on;
    return true;
}

void PowerSavingProvider::RefreshSettings(bool)
{
    std::string value;
    if (mSettingsManager)
        mSettingsManager->Get(pavo_settings::kPowerSavingEnabled, value);
    // A missing setting, or any text other than the "on" value, counts as off.
    mPowerSavingOn = value == pavo_settings::kPowerSavingEnabledOn;
    KZ_LOG(2, mPowerSavingOn ? "PowerSaving: ON. Starting LongTimer" : "PowerSaving: OFF. Starting LongTimer");
    // The long wait runs even with power saving off: standbyWarningOSD looks at the state when it
    // fires and, if off, just starts another round.
    resetStandbyTimers();
}

void PowerSavingProvider::resetStandbyTimers()
{
    Tolvane::EventThread* timers = mTimerThread.get();
    // Off the timer thread the method posts itself and returns, so the flag and timers below need
    // no lock. The reset then happens a little after the call.
    if (!timers->isThreadCurrent()) {
        (new Timer(this, &PowerSavingProvider::resetStandbyTimers))->send(timers);
        return;
    }
    // The flag selects the timer that is pending: the standby timer once the warning is up,
    // otherwise the warning timer. Removing it before the new send keeps a second expiry from
    // being queued.
    if (mWarningShown) {
        mStandbyTimer->remove(timers);
        mWarningShown = false;
    } else {
        mWarningTimer->remove(timers);
    }
    mLastActivityMs = Tolvane::Clock::nowMs();
    mWarningTimer->sendTimed(timers, kInactivityMs);
}

void PowerSavingProvider::standbyWarningOSD()
{
    Tolvane::EventThread* timers = mTimerThread.get();
    PAVO_ASSERT_THREAD(timers);
    KZ_LOG(2, "PowerSaving: LongTimer ending");
    // A running refresh delays the warning by five minutes at a time, and the flag stays false, so
    // a key press still removes the right timer.
    if (settingRefreshInProgress()) {
        KZ_LOG(2, "PowerSaving: settings refresh in progress, warning again in %u ms", kRefreshRetryMs);
        mWarningTimer->remove(timers);
        mWarningTimer->sendTimed(timers, kRefreshRetryMs);
        return;
    }
    mWarningTimer->remove(timers);
    if (mPowerSavingOn) {
        KZ_LOG(2, "PowerSaving: ON. Displaying PowerSaving Warning OSD. Starting ShortTimer.");
        if (mLocalUI)
            mLocalUI->startProvider(kEnterStandby_ProviderHandle, elementEvent());
        mStandbyTimer->remove(timers);
        mStandbyTimer->sendTimed(timers, kStandbyMs);
        // From here a key press cancels the standby timer instead of the warning timer.
        mWarningShown = true;
    } else {
        KZ_LOG(2, "PowerSaving: OFF. Restarting LongTimer.");
        mWarningTimer->sendTimed(timers, kInactivityMs);
    }
}

void PowerSavingProvider::enterStandby()
{
    Tolvane::EventThread* timers = mTimerThread.get();
    PAVO_ASSERT_THREAD(timers);
    mStandbyTimer->remove(timers);
    if (settingRefreshInProgress()) {
        KZ_LOG(2, "PowerSaving: settings refresh in progress, standby again in %u ms", kRefreshRetryMs);
        mStandbyTimer->sendTimed(timers, kRefreshRetryMs);
        return;
    }
    // Used for the log only. Without delays it is 14280000 + 120000 = 14400000 ms, logged as 240
    // minutes; each refresh retry adds five.
    const uint64_t idleMs = Tolvane::Clock::nowMs() - mLastActivityMs;
    KZ_LOG(2, "No user activity for the last %d minutes", static_cast<int>(idleMs / 1000 / 60));
    if (mSettingsManager) {
        // Stored and saved before standby is requested, because the notice after the restart
        // depends on it. A failed save is logged and does not hold standby back.
        mSettingsManager->Set(pavo_settings::kPowerSavingOSDStandby, pavo_settings::kCommonTrue);
        if (!mSettingsManager->Save())
            KZ_LOG(2, "Couldn't store new settings");
    }
    InputEvent power = elementEvent();
    power.key = Keys::kKeyPower;
    power.released = 1;
    if (mLocalUI)
        mLocalUI->standby(power, false);
}

void PowerSavingProvider::exitStandbyOSDStop()
{
    PAVO_ASSERT_THREAD(mTimerThread.get());
    KZ_LOG(5, "PowerSaving: exit-standby notice shown %u ms, removing it", kExitNoticeMs);
    if (mLocalUI)
        mLocalUI->stopProvider(kExitStandby_ProviderHandle, elementEvent());
}

void PowerSavingProvider::queueExitStandbyOsdTimer()
{
    Tolvane::EventThread* timers = mTimerThread.get();
    if (!timers->isThreadCurrent()) {
        (new Timer(this, &PowerSavingProvider::queueExitStandbyOsdTimer))->send(timers);
        return;
    }
    // Removing first restarts the 20 seconds when the notice is started again, so an earlier
    // expiry cannot cut the new showing short.
    mExitNoticeTimer->remove(timers);
    mExitNoticeTimer->sendTimed(timers, kExitNoticeMs);
}

void PowerSavingProvider::stopExitStandbyOsdTimer()
{
    Tolvane::EventThread* timers = mTimerThread.get();
    if (!timers->isThreadCurrent()) {
        (new Timer(this, &PowerSavingProvider::stopExitStandbyOsdTimer))->send(timers);
        return;
    }
    mExitNoticeTimer->remove(timers);
}

} // namespace pavo_localui
