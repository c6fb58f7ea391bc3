#pragma once

#include "RCSLowBatteryNotice.h"
#include "RF4CEScreen.h"

#include "Icon.h"
#include "TextBox.h"

#include "kz/EventAgent.h"

namespace pavo_localui {

// Pairs an RF4CE remote for RF: the user presses the remote's program key
// and the box waits up to 120 s for the service's pairing result, then
// shows the success or failure screen. On low-battery platforms a countdown
// runs and key 1044 lays the low-battery notice over the screen.
//
// Threads: the LUI thread; the time-out and the countdown are events on it,
// taken off when the screen goes.
class RF4CERFSetupScreen final : public RF4CEScreen
{
public:
    static constexpr unsigned kAttemptMs = 120000;
    static constexpr int kCountdownStart = 119;

    RF4CERFSetupScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;
    // The countdown, not the time of day: a second passed when update is
    // true.
    void clockUpdate(bool update) override;

    void handleRFTimeout();
    bool handleLowBatteryUIKeys(pavo_rendering::InputEvent event, bool flag);

    int countdown() const { return mCountdown; }

protected:
    ~RF4CERFSetupScreen() override;

private:
    typedef Tolvane::AsyncEventAgent0<RF4CERFSetupScreen> TimeoutEvent;
    typedef Tolvane::AsyncEventAgent1<RF4CERFSetupScreen, bool> CountdownEvent;

    void endAttempt(const char* nextScreen);
    void dropCountdown();

    RCSLowBatteryNotice mNotice;
    Tolvane::SmartPtr<kz_widgets::TextBox> mTimer;
    Tolvane::SmartPtr<TimeoutEvent> mTimeout;
    Tolvane::SmartPtr<CountdownEvent> mCountdownEvent;   // only while shown, on low-battery platforms
    int mCountdown;
    bool mPairing;
    // The attempt ended (result or time-out) and the next screen is on its
    // way: anything later in the same showing is late and ignored.
    bool mEnded;
};

} // namespace pavo_localui
