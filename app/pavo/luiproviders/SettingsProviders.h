#pragma once

// The settings screens' providers in their least form: each registers the
// handles of its elements with the local UI, which keeps it. Their screens
// come with the local UI's settings subsystem.

#include "LocalUI.h"
#include "LocalUIProvider.h"

#include "ClientInfoProvider.h"
#include "LanguageOSDProvider.h"

#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo_localui {

class DolbyProvider final : public LocalUIProvider
{
public:
    explicit DolbyProvider(LocalUI* localUI) : LocalUIProvider(localUI, "DolbyProvider", {}) {}
};

class CCProvider final : public LocalUIProvider
{
public:
    explicit CCProvider(LocalUI* localUI) : LocalUIProvider(localUI, "CCProvider", {}) {}
};

class HDTVProvider final : public LocalUIProvider
{
public:
    // Not registered as an element yet: its screen comes with the settings
    // screens, and a screen nobody can dismiss would hold the connection
    // attempt that waits for it. Until then starting it fails and the
    // attempt goes on.
    static constexpr const char* kRVUTVDetect_ProviderHandle = "com.vexacom.rvu.Detect";
    explicit HDTVProvider(LocalUI* localUI) : LocalUIProvider(localUI, "HDTVProvider", {}) {}
};

class ResetProvider final : public LocalUIProvider
{
public:
    explicit ResetProvider(LocalUI* localUI) : LocalUIProvider(localUI, "ResetProvider", {}) {}
};

class PowerSavingProvider final : public LocalUIProvider
{
public:
    static constexpr const char* kExitStandby_ProviderHandle = "com.vexacom.rvu.ExitStandby";
    explicit PowerSavingProvider(LocalUI* localUI) : LocalUIProvider(localUI, "PowerSavingProvider", {kExitStandby_ProviderHandle}) {}
};

class WifiProvider final : public LocalUIProvider
{
public:
    static constexpr const char* kWirelessVideoSignalLost_ProviderHandle = "org.rvualliance.WirelessVideoSignalLost";
    static constexpr const char* kWirelessTNQSurveyMode_ProviderHandle = "org.rvualliance.WirelessTNQSurveyMode";
    WifiProvider(LocalUI* localUI, pavo::net::INetworkInterfaceMonitor* monitor, bool forceSurvey)
        : LocalUIProvider(localUI, "WifiProvider",
                          {kWirelessVideoSignalLost_ProviderHandle, kWirelessTNQSurveyMode_ProviderHandle}),
          mMonitor(monitor),
          mForceSurvey(forceSurvey)
    {
    }
    bool forcesSurvey() const { return mForceSurvey; }

private:
    Tolvane::SmartPtr<pavo::net::INetworkInterfaceMonitor> mMonitor;
    bool mForceSurvey;
};

// The remote-control setup screens.
class RCSProvider final : public LocalUIProvider
{
public:
    explicit RCSProvider(LocalUI* localUI) : LocalUIProvider(localUI, "RCSProvider", {}) {}
};

class LegacyRCSProvider final : public LocalUIProvider
{
public:
    explicit LegacyRCSProvider(LocalUI* localUI) : LocalUIProvider(localUI, "LegacyRCSProvider", {}) {}
};

class RF4CERCSProvider final : public LocalUIProvider
{
public:
    explicit RF4CERCSProvider(LocalUI* localUI) : LocalUIProvider(localUI, "RF4CERCSProvider", {}) {}
};

} // namespace pavo_localui
