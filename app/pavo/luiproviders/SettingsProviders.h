#pragma once

// The settings screens' providers in their least form: each registers the
// handles of its elements with the local UI, which keeps it. Their screens
// come with the local UI's settings subsystem.

#include "CCProvider.h"
#include "ClientInfoProvider.h"
#include "DolbyProvider.h"
#include "HDTVProvider.h"
#include "LanguageOSDProvider.h"
#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "LocalUIProvider.h"
#include "PowerSavingProvider.h"
#include "RCSProvider.h"
#include "RF4CERCSProvider.h"
#include "ResetProvider.h"

#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo_localui {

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

} // namespace pavo_localui
