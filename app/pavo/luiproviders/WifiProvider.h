#pragma once

#include "ComponentProvider.h"
#include "IStatusUpdateListener.h"
#include "StatusTypes.h"

#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

#include <string>

namespace pavo { namespace net { class WirelessManager; } }

namespace pavo_localui {

class LocalUI;

// The client's side of its wireless link to the operator's video bridge:
// the survey that looks for a bridge and shows its signal, WPS pairing with
// its countdown, the failure and instruction screens, the notice that the
// video signal was lost, and the reset of the link. It drives the wireless
// manager and follows the statuses through which that manager reports.
//
// Threads: everything on the local UI's thread, status notifications
// included. The wireless manager runs on its own threads and answers only
// through statuses.
class WifiProvider final : public ComponentProvider, public IStatusUpdateListener
{
public:
    static constexpr const char* kWifi_ProviderName = "WifiProvider";

    static constexpr const char* kWirelessTNQSurveyMode_ProviderHandle = "org.rvualliance.WirelessTNQSurveyMode";
    static constexpr const char* kWirelessSetupInstructions_ProviderHandle =
        "org.rvualliance.WirelessSetupInstructions";
    static constexpr const char* kWirelessTNQWPSMode_ProviderHandle = "org.rvualliance.WirelessTNQWPSMode";
    static constexpr const char* kTNQConnectionFailed_ProviderHandle = "org.rvualliance.TNQConnectionFailed";
    static constexpr const char* kWirelessVideoSignalLost_ProviderHandle = "org.rvualliance.WirelessVideoSignalLost";
    static constexpr const char* kWirelessVideoSignalLostMoreInfo_ProviderHandle =
        "org.rvualliance.WirelessVideoSignalLostMoreInfo";
    static constexpr const char* kResetWirelessConnection_ProviderHandle = "org.rvualliance.ResetWirelessConnection";

    static constexpr const char* kWirelessTNQSurveyMode_ScreenName = "WirelessTNQSurveyMode";
    static constexpr const char* kWirelessSetupInstructions_ScreenName = "WirelessSetupInstructions";
    static constexpr const char* kWirelessTNQWPSMode_ScreenName = "WirelessTNQWPSMode";
    static constexpr const char* kTNQConnectionFailed_ScreenName = "TNQConnectionFailed";
    static constexpr const char* kWirelessVideoSignalLost_ScreenName = "WirelessVideoSignalLost";
    static constexpr const char* kWirelessVideoSignalLostMoreInfo_ScreenName = "WirelessVideoSignalLostMoreInfo";
    static constexpr const char* kResetWirelessConnection_ScreenName = "ResetWirelessConnection";

    // Screen events the provider sends.
    static constexpr const char* kWifiConnectedEvent = "Wifi Connected";
    static constexpr const char* kWifiScanUpdateEvent = "Wifi Scan Update";
    static constexpr const char* kWifiConnectAttemptEvent = "Wifi Connect Attempt";

    // monitor: the wireless network's monitor, held; anything but a
    // wireless manager leaves the wireless operations doing nothing.
    // setupForced: the user asked for the survey at start.
    WifiProvider(LocalUI* localUI, pavo::net::INetworkInterfaceMonitor* monitor, bool setupForced);

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isStackable() override { return mStackable; }
    bool isScreensaverDismissable(const std::string&) override { return false; }

    void notifyStatusChanged(StatusMap changes) override;

    // For the screens.
    int getCurrentRSSI() const { return mCurrentRSSI; }
    bool getSetupForced() const { return mSetupForced; }
    void resetSetupForced() { mSetupForced = false; }
    void connectToNetwork();
    bool cancelConnection();
    void startSurvey();
    // Leaves survey mode and closes the survey (or the current element).
    bool exitSurvey();
    void resetWirelessConnection();

protected:
    ~WifiProvider() override;   // only Release() deletes

    void createScreens() override;

private:
    void connect();
    void disconnect();
    std::string topElement() const;

    Tolvane::SmartPtr<pavo::net::WirelessManager> mWirelessManager;   // null: not a wireless manager
    bool mSetupForced;
    bool mStackable;
    int mCurrentRSSI;   // 0 none yet, 1 poor .. 4 excellent
    bool mListening;    // registered with the status manager
};

} // namespace pavo_localui
