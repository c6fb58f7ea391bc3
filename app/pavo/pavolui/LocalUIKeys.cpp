// The controller's key path, standby, hibernation and the reboot request.

#include "LocalUI.h"

#include "IOutputService.h"
#include "ScreenManager.h"

#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

KZ_LOG_MODULE()

#define PAVO_ASSERT_LUI_THREAD() assert(!mLuiThread || mLuiThread->isThreadCurrent())

namespace pavo_localui {

using pavo_rendering::InputEvent;
namespace InputEventEnums = pavo_rendering::InputEventEnums;

namespace {

// A front-panel power key held this long clears the box rather than
// putting it to sleep.
constexpr uint64_t kFactoryResetHoldMs = 5000;
// A held navigation or channel key repeats after this, then at the period.
constexpr unsigned kRepeatDelayMs = 500;
constexpr unsigned kRepeatPeriodMs = 100;

const char kPowerSavingEnabled[] = "PowerSaving.Enabled";
const char kPowerSavingOn[] = "PowerSaving.Enabled.On";

bool isPowerKey(InputEventEnums::Keys key)
{
    return key == InputEventEnums::kKeyPowerOff || key == InputEventEnums::kKeyPower;
}

} // namespace

std::vector<InputEvent> LocalUI::wakeKeys()
{
    std::vector<InputEvent> keys;
    for (int key : {1031, 1033, 1027, 1029, 1020, 1021, 1013, 1014}) {
        InputEvent event;
        event.key = static_cast<InputEventEnums::Keys>(key);
        keys.push_back(event);
    }
    return keys;
}

bool LocalUI::isWakeKey(InputEventEnums::Keys key)
{
    static const std::vector<InputEvent> keys = wakeKeys();
    return std::any_of(keys.begin(), keys.end(), [&](const InputEvent& wake) { return wake.key == key; });
}

std::string LocalUI::hibernationMarkerPath()
{
    std::string path = pavo_common::PavoAssets::getSingleton()->getStoragePath();
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "hibernate";
}

// ---------------------------------------------------------------------------
// Keys

bool LocalUI::handleEvent(InputEvent event)
{
    if (mShutDown)
        return false;
    if (powerModeAndKeyCheck(event))
        return true;
    if (!mLuiThread)
        return false;
    if (mLuiThread->isThreadCurrent())
        return handleNonPowerKeyEvent(event);
    return (new Tolvane::SyncRetEventAgent1<LocalUI, bool, InputEvent>(this, &LocalUI::handleNonPowerKeyEvent,
                                                                       event))
        ->send(mLuiThread);
}

bool LocalUI::powerModeAndKeyCheck(const InputEvent& event)
{
    {
        std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
        const bool wakes = !event.released &&
                           std::any_of(mWakeKeys.begin(), mWakeKeys.end(),
                                       [&](const InputEvent& wake) { return wake.key == event.key; });
        if (isInHibernate()) {
            if (wakes) {
                KZ_LOG(4, "LocalUI: key %d wakes the box from hibernation", int(event.key));
                mSwallowWakeKeyRelease = true;
                exitHibernationMode();
            }
            return true;   // while hibernating every key is ours
        }
        if (wakes && wakeFromLastRunLocked(event.key)) {
            mSwallowWakeKeyRelease = true;
            return true;
        }
        if (mSwallowWakeKeyRelease) {
            mSwallowWakeKeyRelease = false;
            // The release of the key that woke the box goes nowhere.
            if (event.released)
                return true;
        }
    }
    bool closing;
    {
        std::lock_guard<std::mutex> guard(mInfoLock);
        closing = mWantsToClose && !mWantsToReboot && !mHibernation;
    }
    if (closing && (isWakeKey(event.key) || isPowerKey(event.key))) {
        // On the way to low power the updater is not listening yet: a wake
        // key now would reach nobody, so it is kept and passed on.
        if (!event.released && isWakeKey(event.key) && !mWokenWhileClosing.exchange(true))
            KZ_LOG(2, "LocalUI: key %d pressed on the way to low power: the box comes back", int(event.key));
        return true;
    }
    if (!isPowerKey(event.key))
        return false;
    if (isSettingRefreshInProgress()) {
        KZ_LOG(2, "Ignoring power key press as client is currently refreshing settings");
        return true;
    }
    if (!event.released) {
        // Acts on release only; a front-panel press is timed for the long hold.
        mPowerKeyPressed = true;
        if (event.source == InputEventEnums::kInputSourceFrontPanel) {
            mPowerKeyPressMs = Tolvane::Clock::nowMs();
            mPowerKeyDown = true;
        }
        return true;
    }
    if (!mPowerKeyPressed.exchange(false)) {
        // The release of a press that went elsewhere: the updater's wake
        // key, let go once this application was reading the remote again.
        KZ_LOG(4, "LocalUI: release of power key %d without its press: not a standby", int(event.key));
        return true;
    }
    if (mPowerKeyDown.exchange(false)) {
        const uint64_t held = Tolvane::Clock::nowMs() - mPowerKeyPressMs.load();
        if (held >= kFactoryResetHoldMs) {
            KZ_LOG(2, "power key held for [%d] seconds, clear settings", int(held / 1000));
            // Clearing waits for the updater's answer and the providers'
            // reset runs on the LUI thread: the dispatcher goes on meanwhile.
            (new Tolvane::AsyncEventAgent0<LocalUI>(this, &LocalUI::clearSettingsAndReboot))
                ->send(mRebootThread.get());
            return true;
        }
    }
    KZ_LOG(2, "Power Key pressed. Entering Standby.");
    // The shut-down lets go of the settings manager on the LUI thread: our
    // own reference, taken while it cannot have begun, keeps this one.
    Tolvane::SmartPtr<ISettingsManager> settings;
    {
        std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
        if (stopBegunLocked("the power key's standby"))
            return true;
        settings = mSettingsManager;
    }
    std::string powerSaving;
    if (settings)
        settings->Get(kPowerSavingEnabled, powerSaving);
    standby(event, powerSaving != kPowerSavingOn);
    return true;
}

void LocalUI::clearSettingsAndReboot()
{
    // An updater that does not answer leaves its count as it is; the box is
    // reset all the same.
    clearDownloadCount();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(mInfoLock);
        hook = mFactoryResetHook;
    }
    if (hook)
        hook();
    // A shut-down that came while we waited for the updater has cleared
    // what the reset works with: the reset is refused whole then, and a box
    // that was not reset is not rebooted for it.
    if (!resetToFactoryDefaults()) {
        KZ_LOG(2, "LocalUI: the local UI shut down before the factory reset began: nothing reset, no reboot asked");
        return;
    }
    requestReboot();
}

bool LocalUI::handleNonPowerKeyEvent(InputEvent event)
{
    PAVO_ASSERT_LUI_THREAD();
    // A handler may add or remove handlers while it handles the key: walk a
    // copy, unlocked, and skip one that an earlier handler removed, so that
    // a removal never makes the next handler miss the key.
    std::vector<pavo_rendering::IInputDispatcherListener*> handlers;
    {
        std::lock_guard<std::mutex> hold(mInputHandlerLock);
        handlers = mInputHandlers;
    }
    for (pavo_rendering::IInputDispatcherListener* handler : handlers) {
        {
            std::lock_guard<std::mutex> hold(mInputHandlerLock);
            if (std::find(mInputHandlers.begin(), mInputHandlers.end(), handler) == mInputHandlers.end())
                continue;
        }
        if (handler->handleEvent(event))
            return true;
    }
    cancelKeyRepeat();
    const bool consumed = syncUpdate(event);
    if (!event.released && isRepeatKey(event.key)) {
        mPendingRepeat = new RepeatAgent(this, &LocalUI::handleRepeatEvent, event);
        mPendingRepeat->sendTimed(mLuiThread, kRepeatDelayMs);
    }
    return consumed;
}

bool LocalUI::syncUpdate(const InputEvent& event)
{
    ElementHold hold(*this);
    if (mCurrentElement.empty())
        return false;
    if (!mCurrentProvider) {
        KZ_LOG(0, "The current provider is unexpectedly NULL");
        return false;
    }
    return mScreenManager && mScreenManager->handleEvent(event);
}

void LocalUI::handleRepeatEvent(InputEvent event)
{
    PAVO_ASSERT_LUI_THREAD();
    mPendingRepeat = nullptr;
    ElementHold hold(*this);
    if (mCurrentElement.empty())
        return;
    if (!mCurrentProvider) {
        KZ_LOG(0, "The current provider is unexpectedly NULL");
        return;
    }
    if (mScreenManager)
        mScreenManager->handleEvent(event);
    mPendingRepeat = new RepeatAgent(this, &LocalUI::handleRepeatEvent, event);
    mPendingRepeat->sendTimed(mLuiThread, kRepeatPeriodMs);
}

void LocalUI::cancelKeyRepeat()
{
    if (!mPendingRepeat)
        return;
    if (mLuiThread)
        mPendingRepeat->remove(mLuiThread);
    mPendingRepeat = nullptr;
}

bool LocalUI::isRepeatKey(uint32_t key) const
{
    return std::find(mRepeatKeys.begin(), mRepeatKeys.end(), key) != mRepeatKeys.end();
}

void LocalUI::addInputEventHandler(pavo_rendering::IInputDispatcherListener* handler)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> hold(mInputHandlerLock);
    mInputHandlers.push_back(handler);
}

void LocalUI::removeInputEventHandler(pavo_rendering::IInputDispatcherListener* handler)
{
    std::lock_guard<std::mutex> hold(mInputHandlerLock);
    mInputHandlers.erase(std::remove(mInputHandlers.begin(), mInputHandlers.end(), handler), mInputHandlers.end());
}

// ---------------------------------------------------------------------------
// Standby and hibernation

void LocalUI::standby(InputEvent, bool hibernate)
{
    const std::thread::id self = std::this_thread::get_id();
    // Only the flags under the lock: the steps below wait for the LUI
    // thread, which may itself ask whether we hibernate. Counted as under
    // way until its last step, so that a shut-down asked meanwhile waits.
    {
        std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
        if (stopBegunLocked(hibernate ? "standby into hibernation" : "standby"))
            return;
        KZ_LOG(5, "LocalUI: standby, %s", hibernate ? "hibernating" : "closing for low power");
        std::lock_guard<std::mutex> guard(mInfoLock);
        mHibernation = hibernate;
        mWantsToClose = !hibernate;
        mStandbys.push_back(self);
    }
    struct UnderWay {
        LocalUI& ui;
        std::thread::id self;
        ~UnderWay()
        {
            {
                std::lock_guard<std::recursive_mutex> hold(ui.mHibernationLock);
                ui.mStandbys.erase(std::find(ui.mStandbys.begin(), ui.mStandbys.end(), self));
            }
            ui.mStandbyEnded.notify_all();
        }
    } underWay{*this, self};
    stopScreenSaver();
    if (ILocalUICallback* callback = takeCallbackForShutdown()) {
        KZ_LOG(2, "Signaling RUI that client is entering standby/hibernation");
        shutdownRemoteUI(callback);
    } else {
        KZ_LOG(2, "No RUI callback handler registered");
    }
    if (!getElement().empty())
        StopAllProviders();
    if (hibernate)
        enterHibernationMode();
    else
        KZ_LOG(2, "PowerSaving: Entering Standby.");
}

void LocalUI::enterHibernationMode()
{
    std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
    // Only a shut-down asked on the LUI thread comes while a standby is
    // under way; the windows and outputs are gone with it.
    if (mShutDown) {
        KZ_LOG(2, "LocalUI: hibernation came after the shut-down began: nothing done");
        return;
    }
    // The standby raised the flag as it began; a wake key since then has
    // lowered it. The user wants the box, so it does not go to sleep now.
    if (!isInHibernate()) {
        KZ_LOG(2, "LocalUI: woken while the standby ran: hibernation not entered");
        return;
    }
    runHibernationHook(true);
    {
        std::lock_guard<std::mutex> guard(mInfoLock);
        mHibernation = true;
    }
    FILE* marker = fopen(mHibernationMarker.c_str(), "w");
    if (marker)
        fclose(marker);
    else
        KZ_LOG(0, "Could not open %s for writing", mHibernationMarker.c_str());
    if (mBackgroundWindow) {
        mBackgroundWindow->hide("");
        mBackgroundWindow->prepareLayer("");
    }
    if (mRenderingService && mRenderingService->getOutputService())
        mRenderingService->getOutputService()->blindAVOutputs();
    KZ_LOG(2, "Entering hibernation mode");
}

void LocalUI::exitHibernationMode()
{
    std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
    if (stopBegunLocked("the end of hibernation"))
        return;
    runHibernationHook(false);
    if (access(mHibernationMarker.c_str(), F_OK) == 0 && unlink(mHibernationMarker.c_str()) != 0)
        KZ_LOG(0, "LocalUI: could not remove the hibernation marker %s: %s", mHibernationMarker.c_str(),
               strerror(errno));
    setHibernation(false);
    KZ_LOG(2, "Exiting hibernation mode");
    if (mRenderingService && mRenderingService->getOutputService())
        mRenderingService->getOutputService()->unblindAVOutputs();
}

bool LocalUI::inHibernation()
{
    {
        std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
        if (isInHibernate() || access(mHibernationMarker.c_str(), F_OK) != 0)
            return isInHibernate();
        if (stopBegunLocked("hibernating again for the marker"))
            return isInHibernate();
        std::lock_guard<std::mutex> guard(mInfoLock);
        mHibernation = true;
    }
    // The last run ended while hibernating: it goes on doing so.
    KZ_LOG(2, "LocalUI: found the hibernation marker %s, hibernating again", mHibernationMarker.c_str());
    InputEvent power;
    power.key = InputEventEnums::kKeyPower;
    power.released = 1;
    standby(power, true);
    return isInHibernate();
}

void LocalUI::wakeKeyBeforeListening(InputEventEnums::Keys key)
{
    std::lock_guard<std::recursive_mutex> hold(mHibernationLock);
    if (isInHibernate()) {
        KZ_LOG(4, "LocalUI: key %d wakes the box from hibernation", int(key));
        exitHibernationMode();
        return;
    }
    if (!wakeFromLastRunLocked(key))
        KZ_LOG(4, "LocalUI: key %d pressed before the local UI listened: nothing to wake from", int(key));
}

bool LocalUI::wakeFromLastRunLocked(InputEventEnums::Keys key)
{
    if (mStopAsked || mShutDown || access(mHibernationMarker.c_str(), F_OK) != 0)
        return false;
    // The last run ended hibernating and this one has not gone back to it
    // yet. The box kept what the user pressed while no one read the remote,
    // and a wake key among it answers that hibernation: the box stays up,
    // and the marker goes.
    KZ_LOG(2, "LocalUI: key %d pressed before the last run's hibernation was taken up: the box stays awake",
           int(key));
    exitHibernationMode();
    return true;
}

bool LocalUI::stopBegunLocked(const char* what)
{
    if (!mStopAsked && !mShutDown)
        return false;
    KZ_LOG(2, "LocalUI: %s came after the shut-down began: nothing done", what);
    return true;
}

void LocalUI::runHibernationHook(bool entering)
{
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> guard(mInfoLock);
        hook = mHibernationHook;
    }
    if (hook)
        hook(entering);
}

bool LocalUI::isInHibernate()
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    return mHibernation;
}

// ---------------------------------------------------------------------------
// Reboot

void LocalUI::requestReboot()
{
    if (mLuiThread && mLuiThread->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<LocalUI>(this, &LocalUI::rebootOffLuiThread))->send(mRebootThread.get());
        return;
    }
    rebootOffLuiThread();
}

void LocalUI::rebootOffLuiThread()
{
    {
        std::lock_guard<std::mutex> guard(mInfoLock);
        mWantsToReboot = true;
        mWantsToClose = true;
    }
    ILocalUICallback* callback = takeCallbackForShutdown();
    KZ_LOG(2, "LocalUI: the application is asked to close and reboot%s",
           callback ? ", the remote UI is told first" : "");
    if (callback)
        shutdownRemoteUI(callback);
}

// ---------------------------------------------------------------------------
// The remote UI's Shutdown

ILocalUICallback* LocalUI::takeCallbackForShutdown()
{
    Tolvane::AutoLock elements(mElementLock);
    ILocalUICallback* callback = mCallback;
    mCallback = nullptr;
    if (callback) {
        // Counted before the element lock goes: a clearing that finds the
        // callback gone already must still find the call it is about to get.
        std::lock_guard<std::mutex> calls(mShutdownCallLock);
        mShutdownCalls.push_back(ShutdownCall{std::this_thread::get_id(), mCallbackGeneration});
    }
    return callback;
}

void LocalUI::shutdownRemoteUI(ILocalUICallback* callback)
{
    callback->Shutdown();
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> calls(mShutdownCallLock);
        for (auto call = mShutdownCalls.end(); call != mShutdownCalls.begin();) {
            --call;
            if (call->thread == self) {
                mShutdownCalls.erase(call);
                break;
            }
        }
    }
    mShutdownCallEnded.notify_all();
}

void LocalUI::setCallbackWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> calls(mShutdownCallLock);
    mCallbackWaitHook = std::move(hook);
}

void LocalUI::setFactoryResetHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    mFactoryResetHook = std::move(hook);
}

void LocalUI::setHibernationHook(std::function<void(bool entering)> hook)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    mHibernationHook = std::move(hook);
}

void LocalUI::setStandbyWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(mInfoLock);
    mStandbyWaitHook = std::move(hook);
}

} // namespace pavo_localui
