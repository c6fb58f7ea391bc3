#pragma once

#include "LegacyRCSScreen.h"

#include "kz/EventAgent.h"

namespace pavo_localui {

// A legacy remote tries RF: the service switches to RF for the attempt
// without storing it, and after 120 s the screen hands over to the IR
// confirmation. The directions tell the user how to set the remote up and
// how to return it to IR.
//
// Threads: the LUI thread; the time-out is an event on it, taken off when
// the screen goes.
class LegacyRFSetupScreen final : public LegacyRCSScreen
{
public:
    static constexpr unsigned kAttemptMs = 120000;

    LegacyRFSetupScreen(std::string screenName, LegacyRCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void handleRFTimeout();

    // The directions from their localised parts, one blank between each.
    static std::string directionsText(pavo_common::StringManager* strings);

protected:
    ~LegacyRFSetupScreen() override;

private:
    typedef Tolvane::AsyncEventAgent0<LegacyRFSetupScreen> TimeoutEvent;

    void endAttempt(const char* nextScreen);

    Tolvane::SmartPtr<TimeoutEvent> mTimeout;
    bool mEnded;   // the next screen is on its way: later results are ignored
};

} // namespace pavo_localui
