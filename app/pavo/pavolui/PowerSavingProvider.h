#pragma once

#include "ComponentProvider.h"

#include "IInputDispatcherListener.h"
#include "InputEvent.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace pavo_localui {

class LocalUI;

// Automatic standby after a long time without a key: 238 minutes after the
// last key press the standby warning is shown (when "PowerSaving.Enabled"
// is on), and two minutes later the box goes into standby as if the power
// key had been pressed, noting "PowerSaving.OSD.Standby" so that the
// exit-standby notice is shown after the restart. Also the power-saving
// settings screen and both notices.
//
// Threads: the timers, their agents and the warning flag live on the
// provider's own "pavo::PowerSavingsTimer" thread; resetStandbyTimers and
// stopExitStandbyOsdTimer re-post themselves there from any thread. Keys
// come to us as one of the local UI's input handlers, on the LUI thread,
// where the screens and the provider's element calls run too. The
// power-saving state is atomic, read on every thread.
class PowerSavingProvider : public ComponentProvider, public pavo_rendering::IInputDispatcherListener
{
public:
    static const char kPowerSaving_ProviderName[];        // "PowerSavingProvider"
    static const char kPowerSaving_ProviderHandle[];      // "com.vexacom.rvu.PowerSaving"
    static const char kEnterStandby_ProviderHandle[];     // "com.vexacom.rvu.EnterStandbyWarning"
    static const char kExitStandby_ProviderHandle[];      // "com.vexacom.rvu.ExitStandby"
    static const char kPowerSavingSettings_ScreenName[];  // "PowerSavingSettings"
    static const char kEnterStandby_ScreenName[];         // "EnterStandby"
    static const char kExitStandby_ScreenName[];          // "ExitStandby"

    static const unsigned kInactivityMs = 14280000;       // 238 minutes to the warning
    static const unsigned kStandbyMs = 120000;            // 2 minutes from the warning to standby
    static const unsigned kRefreshRetryMs = 300000;       // while a settings refresh runs
    static const unsigned kExitNoticeMs = 20000;          // the exit-standby notice stays this long

    explicit PowerSavingProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    // Not while a notice is the top screen.
    bool isStackable() override;
    void RefreshSettings(bool afterReset) override;

    // Every key press is activity; never consumed.
    bool handleEvent(pavo_rendering::InputEvent event) override;

    // Set and Save; false (logged) when either was refused, and the held
    // state stays as it was.
    bool SetPowerSaving(bool on);
    bool GetPowerSaving() const { return mPowerSavingOn.load(); }   // the value held

    void resetStandbyTimers();
    void stopExitStandbyOsdTimer();

    Tolvane::EventThread* getTimerThread() const { return mTimerThread.get(); }

protected:
    ~PowerSavingProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    // Whether the controller applies a pushed settings refresh now; the
    // timers wait for it to end.
    bool settingRefreshInProgress() const;
    // The timers, on the timer thread.
    void standbyWarningOSD();
    void enterStandby();
    void exitStandbyOSDStop();
    void queueExitStandbyOsdTimer();
    static pavo_rendering::InputEvent elementEvent();

    using Timer = Tolvane::AsyncEventAgent0<PowerSavingProvider>;

    bool mWarningShown;                              // timer thread only
    std::unique_ptr<Tolvane::EventThread> mTimerThread;
    std::atomic<bool> mPowerSavingOn;
    Tolvane::SmartPtr<Timer> mWarningTimer;
    Tolvane::SmartPtr<Timer> mStandbyTimer;
    Tolvane::SmartPtr<Timer> mExitNoticeTimer;
    uint64_t mLastActivityMs;                        // monotonic; timer thread only after construction
};

} // namespace pavo_localui
