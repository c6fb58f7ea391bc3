#pragma once

#include "ComponentProvider.h"

#include "IInputDispatcher.h"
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
// screen from anywhere. It needs no server.
//
// The local UI hands keys to nothing but its screens, so the provider
// listens to the input dispatcher itself, just ahead of the local UI, and
// carries each key to the local UI's thread.
//
// Threads: the local UI's thread; handleEvent may come from the input
// dispatcher's thread and is carried over.
class ClientInfoProvider final : public ComponentProvider, public pavo_rendering::IInputDispatcherListener
{
public:
    static constexpr const char* kClientInfo_ProviderName = "ClientInfoProvider";
    static constexpr const char* kClientInfo_ProviderHandle = "org.rvualliance.Info";
    static constexpr const char* kInstallerInfo_ScreenName = "InstallerInfo";
    static constexpr const char* kDebugInfo_ScreenName = "DebugInfo";
    static constexpr unsigned kLongPressMs = 8000;
    // Just ahead of the local UI's own listener (99), which consumes keys
    // while an element runs.
    static constexpr int kInputPriority = 98;

    explicit ClientInfoProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isScreensaverDismissable(const std::string& element) override;

    // Always false: the key goes on to the other listeners.
    bool handleEvent(pavo_rendering::InputEvent event) override;

    // Whether the screen of that name was made (its description was whole).
    bool hasScreen(const std::string& name) const;

    // Stops listening to keys; the local UI calls nothing here afterwards.
    void shutdown();

protected:
    ~ClientInfoProvider() override;

    void createScreens() override;

private:
    void handleKey(pavo_rendering::InputEvent event);
    void startInstallerInfoScreen();

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ClientInfoProvider>> mLongPressTimer;
    // Held while we listen, so that it outlives our removal from it.
    Tolvane::SmartPtr<pavo_rendering::IInputDispatcher> mKeySource;
    std::vector<Tolvane::SmartPtr<LocalUIScreen>> mScreens;
};

} // namespace pavo_localui
