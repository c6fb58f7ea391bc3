#pragma once

#include "ComponentProvider.h"

#include <string>

namespace pavo_localui {

class LocalUI;

// The two elements through which a server asks the client to put its
// settings back to their defaults ("org.rvualliance.Reset") or to restart
// ("org.rvualliance.Restart"). Neither shows a screen: the start does the
// work and the element stops itself right after.
//
// Threads: the LUI thread, as every provider.
class ResetProvider final : public ComponentProvider
{
public:
    static const char* const kReset_ProviderName;
    static const char* const kReset_ProviderHandle;
    static const char* const kRestart_ProviderHandle;
    static const char* const kReset_ScreenName;
    static const char* const kRestart_ScreenName;

    explicit ResetProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;

    // Ends the element once its start has returned.
    void asyncStopProvider(std::string element);

    // The local time as the restart stamp stores it: "YYYY/MM/DD hh:mm:ss".
    static std::string restartStamp(time_t when);

private:
    ~ResetProvider() override;   // only Release() deletes
};

} // namespace pavo_localui
