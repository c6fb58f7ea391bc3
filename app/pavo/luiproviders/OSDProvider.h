#pragma once

#include "ITempExceededListener.h"
#include "IUPnPErrorHandler.h"
#include "LocalUI.h"
#include "LocalUIProvider.h"

namespace pavo_localui {

// The on-screen notices in their least form: their handles, the rendering
// service's temperature reports and the UPnP controller's errors, which are
// logged until the notices themselves are drawn.
//
// Threads: the reports come on the rendering and UPnP threads.
class OSDProvider final : public LocalUIProvider,
                          public pavo_rendering::ITempExceededListener,
                          public pavo_upnp::IUPnPErrorHandler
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

private:
    ~OSDProvider() override = default;

    LocalUI* mLocalUI;
};

} // namespace pavo_localui
