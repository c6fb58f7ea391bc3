#pragma once

// The settings screens' providers in their least form: each registers the
// handles of its elements with the local UI, which keeps it. Their screens
// come with the local UI's settings subsystem.

#include "LocalUI.h"
#include "LocalUIProvider.h"

#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo_localui {

class DolbyProvider final : public LocalUIProvider
{
public:
    explicit DolbyProvider(LocalUI*) : LocalUIProvider("DolbyProvider", {}) {}
};

class CCProvider final : public LocalUIProvider
{
public:
    explicit CCProvider(LocalUI*) : LocalUIProvider("CCProvider", {}) {}
};

class LanguageOSDProvider final : public LocalUIProvider
{
public:
    explicit LanguageOSDProvider(LocalUI*) : LocalUIProvider("LanguageOSDProvider", {}) {}
};

class ClientInfoProvider final : public LocalUIProvider
{
public:
    static constexpr const char* kInstallerInfo_ScreenName = "InstallerInfo";
    static constexpr const char* kClientInfo_ProviderHandle = "org.rvualliance.Info";
    explicit ClientInfoProvider(LocalUI*)
        : LocalUIProvider("ClientInfoProvider", {kInstallerInfo_ScreenName, kClientInfo_ProviderHandle})
    {
    }
};

class HDTVProvider final : public LocalUIProvider
{
public:
    explicit HDTVProvider(LocalUI*) : LocalUIProvider("HDTVProvider", {}) {}
};

class ResetProvider final : public LocalUIProvider
{
public:
    explicit ResetProvider(LocalUI*) : LocalUIProvider("ResetProvider", {}) {}
};

class PowerSavingProvider final : public LocalUIProvider
{
public:
    static constexpr const char* kExitStandby_ProviderHandle = "com.vexacom.rvu.ExitStandby";
    explicit PowerSavingProvider(LocalUI*) : LocalUIProvider("PowerSavingProvider", {kExitStandby_ProviderHandle}) {}
};

class WifiProvider final : public LocalUIProvider
{
public:
    static constexpr const char* kWirelessVideoSignalLost_ProviderHandle = "org.rvualliance.WirelessVideoSignalLost";
    static constexpr const char* kWirelessTNQSurveyMode_ProviderHandle = "org.rvualliance.WirelessTNQSurveyMode";
    WifiProvider(LocalUI*, pavo::net::INetworkInterfaceMonitor* monitor, bool forceSurvey)
        : LocalUIProvider("WifiProvider",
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
    explicit RCSProvider(LocalUI*) : LocalUIProvider("RCSProvider", {}) {}
};

class LegacyRCSProvider final : public LocalUIProvider
{
public:
    explicit LegacyRCSProvider(LocalUI*) : LocalUIProvider("LegacyRCSProvider", {}) {}
};

class RF4CERCSProvider final : public LocalUIProvider
{
public:
    explicit RF4CERCSProvider(LocalUI*) : LocalUIProvider("RF4CERCSProvider", {}) {}
};

} // namespace pavo_localui
