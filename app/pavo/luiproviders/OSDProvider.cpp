#include "OSDProvider.h"

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

OSDProvider::OSDProvider(LocalUI* localUI)
    : LocalUIProvider(localUI, "OSDProvider",
                      {kTooManyClientsActiveOSD_ProviderHandle, kHDMIRequiredOSD_ProviderHandle,
                       kUpdateAvailableOSD_ProviderHandle, kUrgentUpdateAvailableOSD_ProviderHandle}),
      mLocalUI(localUI),
      mListening(false)
{
    if (mStatusManager && mLuiThread && mLocalUI) {
        mStatusManager->registerListener(this, mLuiThread);
        mStatusManager->registerForEvent(
            this, EventKeys{pavo_status::kSettingsRefreshStartedEvent, pavo_status::kSettingsRefreshApplyEvent});
        mListening = true;
    }
}

OSDProvider::~OSDProvider()
{
    if (mListening)
        mStatusManager->unregisterListener(this);
}

void OSDProvider::notifyEventPosted(std::string name, std::string)
{
    if (name == pavo_status::kSettingsRefreshStartedEvent) {
        KZ_LOG(5, "OSDProvider: settings refresh notice up");
        mLocalUI->handleSettingsRefreshStarted();
    } else if (name == pavo_status::kSettingsRefreshApplyEvent) {
        mLocalUI->handleSettingsRefreshApply();
        mLocalUI->handleSettingsRefreshFinished();
        KZ_LOG(5, "OSDProvider: settings refresh notice gone");
    }
}

void OSDProvider::handleTempExceeded()
{
    KZ_LOG(2, "OSDProvider: alarm temperature reached");
}

void OSDProvider::handleSafeTemp()
{
    KZ_LOG(5, "OSDProvider: temperature safe again");
}

void OSDProvider::handleWarnTemp()
{
    KZ_LOG(2, "OSDProvider: temperature warning");
}

void OSDProvider::handleShutdownTemp()
{
    KZ_LOG(1, "OSDProvider: shutdown temperature reached");
}

void OSDProvider::handleUPnPError(uint32_t code)
{
    KZ_LOG(2, "OSDProvider: UPnP error %u from the server", code);
}

} // namespace pavo_localui
