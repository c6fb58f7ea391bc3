#pragma once

#include "IStatusUpdateListener.h"
#include "ITempExceededListener.h"
#include "IUPnPErrorHandler.h"
#include "LocalUI.h"
#include "LocalUIProvider.h"

namespace pavo_localui {

// The on-screen notices in their least form: their handles, the rendering
// service's temperature reports and the UPnP controller's errors, which are
// logged until the notices themselves are drawn, and the settings-refresh
// notice's part in a refresh the diagnostics side pushes: the local UI
// holds the power key while the notice is up, applies the settings when
// told to and reports them applied; the notice then goes.
//
// Threads: the reports come on the rendering and UPnP threads; the refresh
// events on the LUI thread.
class OSDProvider final : public LocalUIProvider,
                          public pavo_rendering::ITempExceededListener,
                          public pavo_upnp::IUPnPErrorHandler,
                          public IStatusUpdateListener
{
public:
    static constexpr const char* kTooManyClientsActiveOSD_ProviderHandle = "org.rvualliance.OSDTooManyClientsActive";
    static constexpr const char* kHDMIRequiredOSD_ProviderHandle = "com.vexacom.OSDHDMIRequired";
    static constexpr const char* kUpdateAvailableOSD_ProviderHandle = "com.vexacom.OSDUpdateAvailable";
    static constexpr const char* kUrgentUpdateAvailableOSD_ProviderHandle = "com.vexacom.OSDUrgentUpdateAvailable";
    // The over-temperature notice; other screens test for it as the current element.
    static constexpr const char* kTempExceededOSD_ProviderHandle = "com.vexacom.OSDTempExceeded";

    explicit OSDProvider(LocalUI* localUI);   // borrowed

    void handleTempExceeded() override;
    void handleSafeTemp() override;
    void handleWarnTemp() override;
    void handleShutdownTemp() override;
    void handleUPnPError(uint32_t code) override;

    void notifyEventPosted(std::string name, std::string value) override;

private:
    ~OSDProvider() override;

    LocalUI* mLocalUI;
    bool mListening;   // to the refresh events
};

} // namespace pavo_localui
