#pragma once

#include "RF4CEScreen.h"

#include "Icon.h"

namespace pavo_localui {

// Waits while the service pairs a remote that holds its pairing keys, and
// goes on to the success or failure screen when the service answers.
// Select gives up: the remote stays an IR remote.
class RF4CESimplePairingAttemptScreen final : public RF4CEScreen
{
public:
    RF4CESimplePairingAttemptScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    // Pairs anew every time the screen comes on top.
    void screenEnabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~RF4CESimplePairingAttemptScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::Icon> mThinkBar;
    pavo_rendering::PointI mThinkBarOrigin{0, 0};
};

} // namespace pavo_localui
