#pragma once

#include "ComponentProvider.h"

#include "InputEvent.h"

#include <string>

namespace pavo_localui {

class LocalUI;

// The caption settings element: one screen, a drop-down menu whose rows
// pair a caption setting with its value. A confirmed choice is written
// through the settings manager and saved at once; the caption subsystem
// reads the same settings whenever it applies them, so nothing here calls
// or tells it.
//
// Threads: the LUI thread, like every provider.
class CCProvider final : public ComponentProvider
{
public:
    static const char kCC_ProviderName[];        // "CCProvider", also its description's name
    static const char kCC_ProviderHandle[];      // "org.rvualliance.CC"
    static const char kCCSettings_ScreenName[];  // "CCSettings"

    explicit CCProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    // The handle starts the settings screen, a screen name that screen.
    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;

    // Set and Save; false (logged) when either was refused, so the screen
    // can show the stored value again.
    bool SetCCSetting(const std::string& key, const std::string& value);
    // The stored value; "" when the settings hold no such key.
    std::string GetCCSetting(const std::string& key);

protected:
    ~CCProvider() override;   // only Release() deletes

    void createScreens() override;
};

} // namespace pavo_localui
