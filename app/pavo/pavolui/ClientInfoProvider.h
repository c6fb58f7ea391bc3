#pragma once

#include "ComponentProvider.h"

#include "IInputDispatcherListener.h"
#include "InputEvent.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <string>
#include <vector>

namespace pavo_localui {

class LocalUIScreen;

// The installer's view of the box's connections ("InstallerInfo") and,
// behind it, the detailed client information ("DebugInfo"). Besides being
// started as its element it watches every key: "Select" held for 8 s with
// no other key event in between (its release included) opens the installer
// screen from anywhere, unless a settings refresh is running. It needs no
// server.
//
// Threads: the local UI's thread; the local UI offers us its keys there as
// one of its input handlers, before its screens.
class ClientInfoProvider final : public ComponentProvider, public pavo_rendering::IInputDispatcherListener
{
public:
    static constexpr const char* kClientInfo_ProviderName = "ClientInfoProvider";
    static constexpr const char* kClientInfo_ProviderHandle = "org.rvualliance.Info";
    static constexpr const char* kInstallerInfo_ScreenName = "InstallerInfo";
    static constexpr const char* kDebugInfo_ScreenName = "DebugInfo";
    static constexpr unsigned kLongPressMs = 8000;

    explicit ClientInfoProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isScreensaverDismissable(const std::string& element) override;

    // Always false: the key goes on to the other handlers and the screens.
    // LUI thread.
    bool handleEvent(pavo_rendering::InputEvent event) override;

    // Whether the screen of that name was made (its description was whole).
    bool hasScreen(const std::string& name) const;

    // Leaves the local UI's input handlers; the local UI offers us no key
    // afterwards.
    void shutdown();

protected:
    ~ClientInfoProvider() override;

    void createScreens() override;

private:
    void startInstallerInfoScreen();
    bool settingRefreshInProgress() const;

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ClientInfoProvider>> mLongPressTimer;
    bool mHandlingKeys;
    std::vector<Tolvane::SmartPtr<LocalUIScreen>> mScreens;
};

} // namespace pavo_localui
