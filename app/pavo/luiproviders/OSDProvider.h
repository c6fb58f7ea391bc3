#pragma once

#include "ComponentProvider.h"
#include "IProviderStackListener.h"
#include "IStatusUpdateListener.h"
#include "ITempExceededListener.h"
#include "IUPnPErrorHandler.h"
#include "LocalUI.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pavo_localui {

// The box's own notices, drawn over whatever the television shows: too
// many clients, update offers, replace HDMI, temperature, HDMI required,
// settings refresh and 4K content on a television without 4K. It decides
// when each one comes and goes, answers the updater's offer and turns the
// temperature sensor's alarms into a notice and, at the extreme, into low
// power.
//
// Whether a notice is up is the local UI's element stack: the provider asks
// it and keeps no flags of its own.
//
// Threads: status and event callbacks, the controller's calls, the screens'
// keys and the low-power watch run on the LUI thread. handleUPnPError runs
// on the UPnP stack's thread and waits there up to kNoticeStartWaitMs for
// the too-many-clients notice, unless the local UI starts nothing (it
// hibernates or closes); the temperature callbacks run on the rendering
// service's thread and return at once.
class OSDProvider final : public ComponentProvider,
                          public IStatusUpdateListener,
                          public pavo_rendering::ITempExceededListener,
                          public pavo_upnp::IUPnPErrorHandler,
                          public IProviderStackListener
{
public:
    static constexpr const char* kOSD_ProviderName = "OSDProvider";

    static constexpr const char* kTooManyClientsActiveOSD_ProviderHandle = "org.rvualliance.OSDTooManyClientsActive";
    static constexpr const char* kUpdateAvailableOSD_ProviderHandle = "org.rvualliance.OSDUpdateAvailable";
    static constexpr const char* kUrgentUpdateAvailableOSD_ProviderHandle = "org.rvualliance.OSDUrgentUpdateAvailable";
    static constexpr const char* kReplaceHDMIOSD_ProviderHandle = "com.vexacom.OSDReplaceHDMI";
    // Other screens test for it as the current element.
    static constexpr const char* kTempExceededOSD_ProviderHandle = "com.vexacom.OSDTempExceeded";
    static constexpr const char* kHDMIRequiredOSD_ProviderHandle = "com.vexacom.OSDHDMIRequired";
    static constexpr const char* kSettingRefresh_ProviderHandle = "SettingRefresh";
    static constexpr const char* kFourKContentOnNon4KTV_ProviderHandle = "com.vexacom.OSD4KContentOnNon4KTV";

    static constexpr const char* kTooManyClientsActiveOSD_ScreenName = "OSDTooManyClientsActive";
    static constexpr const char* kUpdateAvailableOSD_ScreenName = "OSDUpdateAvailable";
    static constexpr const char* kUrgentUpdateAvailableOSD_ScreenName = "OSDUrgentUpdateAvailable";
    static constexpr const char* kReplaceHDMIOSD_ScreenName = "OSDReplaceHDMI";
    static constexpr const char* kTempExceededOSD_ScreenName = "OSDTempExceeded";
    static constexpr const char* kHDMIRequiredOSD_ScreenName = "OSDHDMIRequired";
    static constexpr const char* kSettingRefresh_ScreenName = "SettingRefresh";
    static constexpr const char* kFourKContentOnNon4KTV_ScreenName = "4KContentOnNon4KTV";

    static constexpr const char* kStatusTrue = "Common.True";
    static constexpr const char* kStatusFalse = "Common.False";

    // How long a caller that needs a notice up waits for it to start.
    static constexpr int32_t kNoticeStartWaitMs = 4000;
    // How long the temperature notice may stay before low power.
    static constexpr unsigned kTempNoticeMs = 20000;

    explicit OSDProvider(LocalUI* localUI);   // borrowed: the local UI outlives us

    // An element that is none of the handles is taken as a screen name.
    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool isScreensaverDismissable(const std::string& element) override;

    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    void handleUPnPError(uint32_t code) override;

    void handleTempExceeded() override;
    void handleSafeTemp() override;
    void handleWarnTemp() override;
    void handleShutdownTemp() override;

    void providerPopped(const std::string& element) override;

    // The answers to the updater's offer; each closes the notice.
    bool doUpdate();
    bool delayUpdate();

    void enable4KContentOnNon4KTVOsd();
    void disable4KContentOnNon4KTVOsd();

    // What entering low power does: raise SIGUSR2, which the application
    // answers by asking the updater for low power and exiting. Tests put a
    // recorder in its place; set it before the first alarm.
    void setLowPowerAction(std::function<void()> action) { mLowPowerAction = std::move(action); }

protected:
    ~OSDProvider() override;

    void createScreens() override;

private:
    static std::string screenNameOf(const std::string& element);
    bool has4K() const { return m4KSupport; }
    bool stopCurrentElement();

    // The temperature alarm's wait, on the LUI thread: low power follows
    // when the notice closes or kTempNoticeMs after it came, whichever is
    // first, and at once when it never came.
    void watchTempNotice();
    void enterLowPower();
    void stopWatchingTempNotice();

    bool m4KSupport;
    bool mListening;        // to the status manager
    bool mWatchingTemp;     // LUI thread only
    bool mStackListener;    // LUI thread only: registered with the local UI
    std::function<void()> mLowPowerAction;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<OSDProvider>> mWatchTempEvent;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<OSDProvider>> mLowPowerEvent;   // timer and close share it
    Tolvane::SmartPtr<LocalUIScreen> mScreens[8];
};

} // namespace pavo_localui
